package com.vy.qj.web.beans;

/**
 * A host whose native method takes any objects: the library's entry binds
 * to it by name, so every argument of the wrong class reaches the library.
 */
public class Dispatcher {
    static {
        System.loadLibrary("qzsa");
    }

    public native int dispatch(Object name, Object paramClass, Object inParams, Object outParams);
}
