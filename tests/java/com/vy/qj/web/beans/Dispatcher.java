package com.vy.qj.web.beans;

import java.util.Vector;

/** The host side of the client library's one native entry. */
public class Dispatcher {
    static {
        System.loadLibrary("qzsa");
    }

    public native int dispatch(String name, Class<?> paramClass, Vector<?> inParams, Vector<?> outParams);
}
