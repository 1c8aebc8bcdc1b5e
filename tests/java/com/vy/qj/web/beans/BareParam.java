package com.vy.qj.web.beans;

/** A parameter class with the two getters alone: the library also needs the setters. */
public class BareParam {
    public String getName() { return "bare"; }
    public byte[] getValue() { return new byte[] {'v'}; }
}
