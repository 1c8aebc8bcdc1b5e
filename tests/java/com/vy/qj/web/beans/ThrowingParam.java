package com.vy.qj.web.beans;

/** A parameter whose value cannot be read. */
public class ThrowingParam extends Param {
    public ThrowingParam() { super("bad", new byte[] {1}); }

    @Override
    public byte[] getValue() { throw new IllegalStateException("value refused"); }
}
