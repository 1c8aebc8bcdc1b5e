package com.vy.qj.web.beans;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Vector;

/**
 * The web tier's calls through the library's native entry, as a web tier
 * makes them: each line of the script file is an API name and its inputs
 * separated by tabs; an input "@k.i" is output i of the script's call k
 * (from 0). Writes per call "call k name rc" and per output
 * "out k i form value" (form "string" or "bytes", the value as text).
 * Usage: RoadDriver <script file>.
 */
public class RoadDriver {
    public static void main(String[] args) throws Exception {
        Dispatcher d = new Dispatcher();
        List<String> lines = Files.readAllLines(Paths.get(args[0]), StandardCharsets.ISO_8859_1);
        List<List<String>> outputs = new ArrayList<>();
        int k = 0;
        for (String line : lines) {
            if (line.isEmpty()) continue;
            String[] f = line.split("\t", -1);
            Vector<Object> in = new Vector<>();
            for (int i = 1; i < f.length; i++) {
                String v = f[i];
                if (v.startsWith("@")) {
                    String[] ref = v.substring(1).split("\\.");
                    v = outputs.get(Integer.parseInt(ref[0])).get(Integer.parseInt(ref[1]));
                }
                in.add(new Param("p" + i, v.getBytes(StandardCharsets.ISO_8859_1)));
            }
            Vector<Object> out = new Vector<>();
            int rc = d.dispatch(f[0], Param.class, in, out);
            System.out.println("call " + k + " " + f[0] + " " + rc);
            List<String> mine = new ArrayList<>();
            for (int i = 0; i < out.size(); i++) {
                Param p = (Param) out.get(i);
                String form = p.getSetter();
                String v = form.equals("bytes")
                        ? (p.getValue() == null ? "" : new String(p.getValue(), StandardCharsets.ISO_8859_1))
                        : (p.getText() == null ? "" : p.getText());
                mine.add(v);
                System.out.println("out " + k + " " + i + " " + form + " " + v.replace("\n", "\\n"));
            }
            outputs.add(mine);
            k++;
        }
        System.out.println("road done");
    }
}
