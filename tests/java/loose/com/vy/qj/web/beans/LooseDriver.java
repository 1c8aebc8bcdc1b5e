package com.vy.qj.web.beans;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Vector;

/**
 * Each argument of the native entry of a wrong class or null: the entry
 * answers its error code and names the object in its log, and the JVM
 * goes on. Usage: LooseDriver <log directory>. Exits 0 when every check
 * holds.
 */
public class LooseDriver {
    public static void main(String[] args) throws Exception {
        Dispatcher d = new Dispatcher();
        int failures = 0;
        Vector<Object> path = new Vector<>();
        path.add(new Param("path", args[0].getBytes(StandardCharsets.ISO_8859_1)));
        if (d.dispatch("TavikSetSALogPath", Param.class, path, new Vector<>()) != 0) {
            System.err.println("FAILED: log path");
            failures++;
        }
        Vector<Object> one = new Vector<>();
        one.add(new Param("p", new byte[] {'v'}));
        String name = "TavikCheckOutFolders";
        // label, name, parameter class, input vector, output vector, the
        // result, a text the log line holds.
        Object[][] cases = {
            {"name an Integer", 5, Param.class, one, new Vector<>(), 19993, "java.lang.Integer"},
            {"name a byte array", new byte[] {'T'}, Param.class, one, new Vector<>(), 19993, "[B"},
            {"class a String", name, "Param", one, new Vector<>(), 19993, "java.lang.String"},
            {"class null", name, null, one, new Vector<>(), 19993, "parameter class is null"},
            {"class of a primitive", name, int.class, one, new Vector<>(), 19993, "the parameter class int is a primitive type"},
            {"class of the elements' superclass", name, Object.class, one, new Vector<>(), 19993,
             "class java.lang.Object has no method getName"},
            {"input an ArrayList", name, Param.class, new ArrayList<>(), new Vector<>(), 19993,
             "java.util.ArrayList, has no method elementAt"},
            {"input a String", name, Param.class, "p", new Vector<>(), 19993, "java.lang.String, has no method size"},
            {"output an array", name, Param.class, one, new Object[0], 19993, "has no method size"},
            {"output null", name, Param.class, one, null, 19993, "output vector is null"},
            {"all of the right class", name, Param.class, one, new Vector<>(), 19992, null},
            {"name null", null, Param.class, one, new Vector<>(), 19850, null},
        };
        for (Object[] c : cases) {
            int rc = d.dispatch(c[1], c[2], c[3], c[4]);
            if (rc != (Integer) c[5]) {
                System.err.println("FAILED: " + c[0] + ": " + rc);
                failures++;
            }
        }
        String log = new String(Files.readAllBytes(Paths.get(args[0], "qzsa.log")), StandardCharsets.ISO_8859_1);
        for (Object[] c : cases) {
            if (c[6] != null && !log.contains((String) c[6])) {
                System.err.println("FAILED: " + c[0] + ": the log has no line with " + c[6]);
                failures++;
            }
        }
        if (failures != 0) {
            System.err.println(failures + " checks failed");
            System.exit(1);
        }
        System.out.println("all checks passed");
    }
}
