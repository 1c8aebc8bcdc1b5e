package com.vy.qj.web.beans;

/** The methods of a parameter class on an interface, of which no object can be made. */
public interface ParamShape {
    String getName();
    void setName(String name);
    byte[] getValue();
    void setValue(byte[] value);
    void setValue(String value);
}
