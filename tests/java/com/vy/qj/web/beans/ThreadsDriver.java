package com.vy.qj.web.beans;

import java.nio.charset.StandardCharsets;
import java.util.Vector;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * Two host threads on one folder through the library's native entry: the
 * holder's thread logs in and checks the folder out, then the other
 * member's thread logs in and checks it out while it is held, then the
 * holder checks it in. Writes per call "<who> <name> rc <code> out <i>
 * <value>..." and "threads done".
 * Usage: ThreadsDriver server port holderLogin holderPassword otherLogin
 * otherPassword folderServerID folderID.
 */
public class ThreadsDriver {
    static synchronized void print(String line) { System.out.println(line); }

    static String[] call(Dispatcher d, String who, String name, String... values) {
        Vector<Object> in = new Vector<>();
        for (int i = 0; i < values.length; i++)
            in.add(new Param("p" + i, values[i].getBytes(StandardCharsets.ISO_8859_1)));
        Vector<Object> out = new Vector<>();
        int rc = d.dispatch(name, Param.class, in, out);
        StringBuilder line = new StringBuilder(who + " " + name + " rc " + rc);
        String[] texts = new String[out.size()];
        for (int i = 0; i < out.size(); i++) {
            Param p = (Param) out.get(i);
            texts[i] = p.getSetter().equals("bytes")
                    ? (p.getValue() == null ? "" : new String(p.getValue(), StandardCharsets.ISO_8859_1))
                    : (p.getText() == null ? "" : p.getText());
            line.append(" out ").append(i).append(" ").append(texts[i].replace("\n", "\\n"));
        }
        print(line.toString());
        return texts;
    }

    public static void main(String[] a) throws Exception {
        final Dispatcher d = new Dispatcher();
        final CountDownLatch held = new CountDownLatch(1);
        final CountDownLatch tried = new CountDownLatch(1);
        Thread holder = new Thread(() -> {
            try {
                String[] login = call(d, "holder", "TavikLogin", a[0], a[1], a[2], a[3], "TRUE");
                call(d, "holder", "TavikCheckOutFolder", login[1], "F", a[6], a[7]);
                held.countDown();
                if (!tried.await(60, TimeUnit.SECONDS)) print("holder timed out");
                call(d, "holder", "TavikCheckInFolder", login[1], a[6], a[7]);
                call(d, "holder", "TavikLogout", login[1]);
            } catch (Exception e) {
                print("holder failed " + e);
                held.countDown();
            }
        });
        Thread other = new Thread(() -> {
            try {
                String[] login = call(d, "other", "TavikLogin", a[0], a[1], a[4], a[5], "TRUE");
                if (!held.await(60, TimeUnit.SECONDS)) print("other timed out");
                call(d, "other", "TavikCheckOutFolder", login[1], "F", a[6], a[7]);
                tried.countDown();
                call(d, "other", "TavikLogout", login[1]);
            } catch (Exception e) {
                print("other failed " + e);
                tried.countDown();
            }
        });
        holder.start();
        other.start();
        holder.join();
        other.join();
        print("threads done");
    }
}
