package com.vy.qj.web.beans;

import java.util.Vector;

/** Test natives over the library's vector wrappers. */
public class TestNatives {
    static {
        System.loadLibrary("qzsajnitest");
    }

    /** Reads the inputs and appends, per input, its name and its value ("<null>" when absent). */
    public static native int echo(Class<?> paramClass, Vector<?> in, Vector<?> out);

    /** Appends one output holding the bytes, in the form the API name chooses. */
    public static native int fixed(String name, Class<?> paramClass, Vector<?> out, byte[] value);
}
