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
    /**
     * Reads each holder, then writes back: the buffer with "+" appended, the
     * handle with "-next", the user "u1", the integer plus one, the long
     * doubled. 19993 when a holder's method threw.
     */
    public static native int holders(StringBuffer sb, Holders.QueryHandle qh, Holders.User u,
                                     Holders.IntHolder i, Holders.LongHolder l);

    public static native int fixed(String name, Class<?> paramClass, Vector<?> out, byte[] value);
}
