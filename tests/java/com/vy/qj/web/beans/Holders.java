package com.vy.qj.web.beans;

/** The single-value holders a host hands to the library. */
public class Holders {
    public static class QueryHandle {
        private String handle;
        public QueryHandle(String h) { handle = h; }
        public String getQueryHandle() { return handle; }
        public void setQueryHandle(String h) { handle = h; }
    }

    public static class User {
        private String id;
        public void setUserID(String s) { id = s; }
        public String getUserID() { return id; }
    }

    public static class IntHolder {
        private int v;
        public IntHolder(int v) { this.v = v; }
        public int getValue() { return v; }
        public void setValue(int x) { v = x; }
    }

    public static class LongHolder {
        private long v;
        public LongHolder(long v) { this.v = v; }
        public long getValue() { return v; }
        public void setValue(long x) { v = x; }
    }

    public static class ThrowingInt extends IntHolder {
        public ThrowingInt() { super(0); }
        @Override
        public int getValue() { throw new IllegalStateException("refused"); }
    }
}
