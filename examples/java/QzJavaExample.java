import com.vy.qj.web.beans.Dispatcher;
import com.vy.qj.web.beans.Param;
import java.util.Vector;

/**
 * A Java host of the client library: logs in to a server, asks for its
 * version and time, logs out. The library's log goes to qzsa.log in the
 * working directory.
 *
 *   java -Djava.library.path=/opt/qz/lib -cp classes QzJavaExample SERVER PORT LOGIN PASSWORD
 *
 * Exit status 0 when every call answered 0, 1 when one failed, 2 for a
 * wrong command line.
 */
public class QzJavaExample {
    private static final Dispatcher DISPATCHER = new Dispatcher();

    /** One API call: its result code; its outputs appended to out. */
    static int call(String name, Vector<Param> out, String... inputs) {
        Vector<Param> in = new Vector<>();
        for (int i = 0; i < inputs.length; i++) in.add(new Param("p" + i, inputs[i]));
        int rc = DISPATCHER.dispatch(name, Param.class, in, out);
        System.out.println(name + " = " + rc);
        return rc;
    }

    public static void main(String[] args) {
        if (args.length != 4) {
            System.err.println("usage: QzJavaExample SERVER PORT LOGIN PASSWORD");
            System.exit(2);
        }
        // The first call names the log directory (and is not logged itself).
        call("TavikSetSALogPath", new Vector<>(), System.getProperty("user.dir"));

        // Outputs: the login's own code (0, or 3108/3112 for a password
        // that has expired or must be changed) and the session text that
        // every later call takes first.
        Vector<Param> login = new Vector<>();
        if (call("TavikLogin", login, args[0], args[1], args[2], args[3], "FALSE") != 0) System.exit(1);
        System.out.println("login code " + login.get(0).text());
        String session = login.get(1).text();

        Vector<Param> version = new Vector<>();
        int rc = call("TavikGetServerVersion", version, session);
        if (rc == 0) System.out.println("server version " + version.get(0).text());

        Vector<Param> time = new Vector<>();
        int rcTime = call("TavikGetCurrentServerTime", time, session);
        if (rcTime == 0) System.out.println("server time (UTC) " + time.get(0).text());

        int rcOut = call("TavikLogout", new Vector<>(), session);
        System.exit(rc == 0 && rcTime == 0 && rcOut == 0 ? 0 : 1);
    }
}
