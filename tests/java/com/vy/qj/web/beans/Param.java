package com.vy.qj.web.beans;

/** A named parameter: its value as bytes, or as a string when the library set one. */
public class Param {
    private String name;
    private byte[] value;
    private String text;
    private String setter = "none";

    public Param() {}

    public Param(String name, byte[] value) {
        this.name = name;
        this.value = value;
    }

    public String getName() { return name; }
    public void setName(String name) { this.name = name; }
    public byte[] getValue() { return value; }
    public void setValue(byte[] value) { this.value = value; setter = "bytes"; }
    public void setValue(String value) { this.text = value; setter = "string"; }
    public String getText() { return text; }
    public String getSetter() { return setter; }
}
