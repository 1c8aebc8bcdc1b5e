package com.vy.qj.web.beans;

import java.nio.charset.StandardCharsets;

/**
 * One parameter of the Java entry. The library reads an input's getName
 * and getValue and makes each output with a no-argument allocation (no
 * constructor runs), then calls setName and one of the two setValue
 * methods: all five must be there with these signatures.
 */
public class Param {
    private String name;
    private byte[] value;
    private String text;

    public Param() {}

    /** An input: its value as the library's bytes (UTF-8 here). */
    public Param(String name, String value) {
        this.name = name;
        this.value = value.getBytes(StandardCharsets.UTF_8);
    }

    public String getName() { return name; }
    public void setName(String name) { this.name = name; }
    public byte[] getValue() { return value; }
    public void setValue(byte[] value) { this.value = value; }
    public void setValue(String value) { this.text = value; }

    /** An output's value: the string the library set, else its bytes as text. */
    public String text() {
        if (text != null) return text;
        return value == null ? "" : new String(value, StandardCharsets.UTF_8);
    }
}
