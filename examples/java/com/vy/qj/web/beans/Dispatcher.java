package com.vy.qj.web.beans;

import java.util.Vector;

/**
 * The host side of the client library's Java entry. The library binds its
 * native function to this class and method by name, so the package, the
 * class name and the method name are fixed; the library is loaded from
 * java.library.path (-Djava.library.path=/opt/qz/lib).
 */
public class Dispatcher {
    static {
        System.loadLibrary("qzsa");
    }

    /**
     * Calls the API function of that name with the input parameters in
     * order; appends one object of paramClass per output to outParams.
     * Returns the function's result code (0 for success).
     */
    public native int dispatch(String name, Class<?> paramClass, Vector<?> inParams, Vector<?> outParams);
}
