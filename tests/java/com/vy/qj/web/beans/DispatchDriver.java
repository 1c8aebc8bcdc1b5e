package com.vy.qj.web.beans;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Vector;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Calls the library's native entry for real: vectors read into parameters,
 * outputs appended after the host's elements, the three output forms chosen
 * by name, a parameter whose method throws, and many threads at once.
 * Usage: DispatchDriver <log directory>. Exits 0 when every check holds.
 */
public class DispatchDriver {
    private static int failures = 0;

    private static void check(boolean ok, String what) {
        if (!ok) {
            failures++;
            System.err.println("FAILED: " + what);
        }
    }

    private static byte[] b(String s) { return s.getBytes(StandardCharsets.ISO_8859_1); }

    private static String text(Object o) {
        Param p = (Param) o;
        return p.getSetter().equals("bytes") ? new String(p.getValue(), StandardCharsets.ISO_8859_1) : p.getText();
    }

    public static void main(String[] args) throws Exception {
        Dispatcher d = new Dispatcher();
        Vector<Object> none = new Vector<>();

        // The log directory; the first call of this name is not logged.
        Vector<Object> path = new Vector<>();
        path.add(new Param("path", b(args[0])));
        check(d.dispatch("TavikSetSALogPath", Param.class, path, new Vector<>()) == 0, "log path");

        // Inputs: a zero byte cuts the value, a null array is absent, a null name is absent.
        Vector<Object> in = new Vector<>();
        in.add(new Param("a", new byte[] {'x', 'y', 0, 'z'}));
        in.add(new Param("b", null));
        in.add(new Param(null, b("v3")));
        in.add(new Param("d", new byte[0]));
        Vector<Object> out = new Vector<>();
        Param host = new Param("host", b("first"));
        out.add(host);
        check(TestNatives.echo(Param.class, in, out) == 0, "echo result");
        String[] expected = {"a", "xy", "b", "<null>", "<null>", "v3", "d", ""};
        check(out.size() == 1 + expected.length, "echo count " + out.size());
        check(out.get(0) == host, "host element stays first");
        for (int i = 0; i < expected.length && i + 1 < out.size(); i++) {
            Param p = (Param) out.get(i + 1);
            check("".equals(p.getName()), "output name empty");
            check(p.getSetter().equals("bytes"), "form 0 is bytes");
            check(expected[i].equals(text(p)), "echo " + i + " = " + text(p));
        }

        // A call without outputs leaves the vector as it was.
        Vector<Object> kept = new Vector<>();
        kept.add(host);
        check(d.dispatch("TavikCheckOutFolders", Param.class, in, kept) == 19992, "stand-in answer");
        check(kept.size() == 1 && kept.get(0) == host, "no outputs, vector unchanged");
        check(d.dispatch("TavikNoSuchName", Param.class, none, kept) == 19850, "unknown name");
        check(kept.size() == 1, "unknown name, vector unchanged");

        // A null name is no name; a null vector is refused.
        check(d.dispatch(null, Param.class, none, kept) == 19850, "null name");
        check(d.dispatch("TavikCheckOutFolders", Param.class, null, kept) == 19993, "null input vector");
        check(kept.size() == 1, "refused calls, vector unchanged");

        // A long vector: local references are freed element by element
        // (-Xcheck:jni warns, and the test fails, when they pile up).
        Vector<Object> many = new Vector<>();
        for (int i = 0; i < 5000; i++) many.add(new Param("p" + i, b("v" + i)));
        Vector<Object> manyOut = new Vector<>();
        check(TestNatives.echo(Param.class, many, manyOut) == 0, "long vector");
        check(manyOut.size() == 10000 && "v4999".equals(text(manyOut.get(9999))), "long vector outputs");

        // The three forms, chosen by name in any case.
        Object[][] forms = {
            {"TavikLogin", "string", "plain"},
            {"taviklogInAndCreateProcess", "string", "plain"},
            {"TavikGetWorkitemContext", "string", "plain"},
            {"TavikGetServerVersion", "bytes", "plain"},
        };
        for (Object[] f : forms) {
            Vector<Object> o = new Vector<>();
            check(TestNatives.fixed((String) f[0], Param.class, o, b("plain")) == 0, "fixed " + f[0]);
            check(o.size() == 1 && ((Param) o.get(0)).getSetter().equals(f[1]), "form of " + f[0]);
            check(o.size() == 1 && f[2].equals(text(o.get(0))), "value of " + f[0]);
        }
        // Form 2 reads modified UTF-8: an encoded zero and a two-byte letter
        // pass, each bad byte becomes U+FFFD.
        Vector<Object> o2 = new Vector<>();
        byte[] mixed = {'a', (byte) 0xC0, (byte) 0x80, (byte) 0xC3, (byte) 0xA9, (byte) 0xFF, (byte) 0xF0, 'b'};
        check(TestNatives.fixed("TavikGetWorkitemContext", Param.class, o2, mixed) == 0, "form 2 call");
        check(o2.size() == 1 && "a\u0000\u00e9\ufffd\ufffdb".equals(((Param) o2.get(0)).getText()),
              "form 2 value");

        // A parameter object whose method throws: 19993, no exception left, JVM intact.
        Vector<Object> bad = new Vector<>();
        bad.add(new ThrowingParam());
        Vector<Object> badOut = new Vector<>();
        check(d.dispatch("TavikCheckOutFolders", ThrowingParam.class, bad, badOut) == 19993, "throwing parameter");
        check(badOut.isEmpty(), "throwing parameter, no outputs");
        check(TestNatives.echo(ThrowingParam.class, bad, badOut) == 19993, "echo of a throwing parameter");
        check(d.dispatch("TavikCheckInFolders", Param.class, none, new Vector<>()) == 19992, "after a throw");

        // Elements of the wrong class and a class without the setters:
        // 19993, no method called on them, a log line naming each, the host's
        // elements left as they were. label, parameter class, the element, a
        // text its log line holds.
        Object[][] wrongClass = {
            {"a String element", Param.class, "text, not a parameter", "element 1 of the input vector is a java.lang.String"},
            {"an element of the superclass", ThrowingParam.class, new Param("p", b("v")),
             "is a com.vy.qj.web.beans.Param, not a com.vy.qj.web.beans.ThrowingParam"},
            {"a class with the getters alone", BareParam.class, new BareParam(),
             "class com.vy.qj.web.beans.BareParam has no method setName (Ljava/lang/String;)V"},
        };
        for (Object[] w : wrongClass) {
            Vector<Object> wi = new Vector<>();
            wi.add(new Param("first", b("ok")));
            wi.add(w[2]);
            Vector<Object> wo = new Vector<>();
            wo.add(host);
            check(d.dispatch("TavikGetClientTempPathRoot", (Class<?>) w[1], wi, wo) == 19993, w[0] + " refused");
            check(wo.size() == 1 && wo.get(0) == host, w[0] + ": outputs untouched");
        }
        // An interface as the class: no output object can be made.
        Vector<Object> shapeOut = new Vector<>();
        check(d.dispatch("TavikGetClientTempPathRoot", ParamShape.class, none, shapeOut) == 19993, "interface class");
        check(shapeOut.isEmpty(), "interface class: no outputs");
        // A null element is an absent parameter; what the host put in the
        // output vector beforehand is never read, whatever its class.
        Vector<Object> withNull = new Vector<>();
        withNull.add(null);
        Vector<Object> nullOut = new Vector<>();
        check(TestNatives.echo(Param.class, withNull, nullOut) == 0, "null element");
        check(nullOut.size() == 2 && "<null>".equals(text(nullOut.get(0))) && "<null>".equals(text(nullOut.get(1))),
              "null element absent");
        Vector<Object> mixedOut = new Vector<>();
        mixedOut.add("the host's own text");
        mixedOut.add(new ThrowingParam());
        check(d.dispatch("TavikGetClientTempPathRoot", Param.class, none, mixedOut) == 0, "output vector not read");
        check(mixedOut.size() == 3 && text(mixedOut.get(2)).endsWith("/qzserver/ctmp/"), "output after the host's");
        String log = new String(java.nio.file.Files.readAllBytes(java.nio.file.Paths.get(args[0], "qzsa.log")),
                                StandardCharsets.ISO_8859_1);
        for (Object[] w : wrongClass) check(log.contains((String) w[3]), w[0] + ": no log line with " + w[3]);
        check(log.contains("getValue of element 0 of the input vector threw java.lang.IllegalStateException"),
              "no log line of the throwing parameter");
        check(log.contains("the new parameter object of output 0 threw java.lang.InstantiationException"),
              "no log line of the interface class");

        // The holders: read, changed and written back; a throwing one is refused.
        StringBuffer sb = new StringBuffer("buf");
        Holders.QueryHandle qh = new Holders.QueryHandle("h7");
        Holders.User user = new Holders.User();
        Holders.IntHolder ih = new Holders.IntHolder(41);
        Holders.LongHolder lh = new Holders.LongHolder(1L << 40);
        check(TestNatives.holders(sb, qh, user, ih, lh) == 0, "holders");
        check("buf+".equals(sb.toString()), "string buffer " + sb);
        check("h7-next".equals(qh.getQueryHandle()), "query handle " + qh.getQueryHandle());
        check("u1".equals(user.getUserID()), "user " + user.getUserID());
        check(ih.getValue() == 42, "integer " + ih.getValue());
        check(lh.getValue() == (1L << 41), "long " + lh.getValue());
        check(TestNatives.holders(sb, qh, user, new Holders.ThrowingInt(), lh) == 19993, "throwing holder");
        check("buf+".equals(sb.toString()), "refused holders left unchanged");

        // 32 threads x 1,000 calls.
        AtomicInteger wrong = new AtomicInteger();
        List<Thread> threads = new ArrayList<>();
        for (int t = 0; t < 32; t++) {
            final int id = t;
            Thread th = new Thread(() -> {
                for (int i = 0; i < 1000; i++) {
                    Vector<Object> ti = new Vector<>();
                    ti.add(new Param("n", b("t" + id + "-" + i)));
                    Vector<Object> to = new Vector<>();
                    if (i % 2 == 0) {
                        if (d.dispatch(i % 4 == 0 ? "TavikCheckOutFolders" : "tavikcheckinfolders", Param.class,
                                       ti, to) != 19992 || !to.isEmpty()) {
                            wrong.incrementAndGet();
                        }
                    } else if (TestNatives.echo(Param.class, ti, to) != 0 || to.size() != 2
                               || !("t" + id + "-" + i).equals(text(to.get(1)))) {
                        wrong.incrementAndGet();
                    }
                }
            });
            threads.add(th);
            th.start();
        }
        for (Thread th : threads) th.join();
        check(wrong.get() == 0, "threads: " + wrong.get() + " wrong calls");

        if (failures != 0) {
            System.err.println(failures + " checks failed");
            System.exit(1);
        }
        System.out.println("all checks passed");
    }
}
