#!/usr/bin/env python3
"""The parent of `make run`'s script (scripts/rundaemons.sh): a child
subreaper, so that the daemons the script starts, which detach from it,
become this process's children when their launchers end, and how each one
ends is known.

    run_reaper.py ENDED_FILE COMMAND [ARG...]

Runs COMMAND as its child and ends as it ends (its exit status, or 128 + the
signal that ended it). Every other process that ends as its child (a
daemon's watchdog, the cluster's server) gets one line in ENDED_FILE,
written whole as it is reaped:

    <process id> exited with status <N>
    <process id> killed by signal <N> (SIG<NAME>)[, core dumped]

The command dies with this process (SIGKILL on its parent's death), so a
kill -9 of this process is a kill -9 of the run. TERM, HUP and QUIT are
passed on to the command; Ctrl-C's INT reaches the command from the
terminal itself (the same process group) and is ignored here.
"""
import ctypes
import os
import signal
import sys

PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36


def how(status):
    if os.WIFEXITED(status):
        return "exited with status %d" % os.WEXITSTATUS(status)
    if os.WIFSIGNALED(status):
        sig = os.WTERMSIG(status)
        try:
            name = " (%s)" % signal.Signals(sig).name
        except ValueError:
            name = ""
        core = ", core dumped" if os.WCOREDUMP(status) else ""
        return "killed by signal %d%s%s" % (sig, name, core)
    return "ended with wait status %d" % status


def main():
    if len(sys.argv) < 3:
        sys.stderr.write("usage: run_reaper.py ENDED_FILE COMMAND [ARG...]\n")
        return 2
    ended_file, command = sys.argv[1], sys.argv[2:]
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.stderr.write("run_reaper.py: cannot become a subreaper: %s\n" % os.strerror(ctypes.get_errno()))
        return 1
    # Set before the fork: a signal that comes before the handlers below
    # would otherwise end this process and leave the command alone. The
    # command gets INT as this process got it (ignored in a background job
    # of a shell without job control).
    int_ignored = signal.getsignal(signal.SIGINT) == signal.SIG_IGN
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    me = os.getpid()
    child = os.fork()
    if child == 0:
        signal.signal(signal.SIGINT, signal.SIG_IGN if int_ignored else signal.SIG_DFL)
        libc.prctl(PR_SET_PDEATHSIG, int(signal.SIGKILL), 0, 0, 0)
        if os.getppid() != me:
            os._exit(1)
        try:
            os.execvp(command[0], command)
        except OSError as e:
            sys.stderr.write("run_reaper.py: cannot run %s: %s\n" % (command[0], e))
            os._exit(127)

    def pass_on(sig, _frame):
        try:
            os.kill(child, sig)
        except ProcessLookupError:
            pass

    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        signal.signal(sig, pass_on)
    while True:
        try:
            pid, status = os.wait()
        except ChildProcessError:
            return 1
        if pid == child:
            break
        with open(ended_file, "a") as f:
            f.write("%d %s\n" % (pid, how(status)))
    if os.WIFSIGNALED(status):
        return 128 + os.WTERMSIG(status)
    return os.WEXITSTATUS(status)


if __name__ == "__main__":
    sys.exit(main())
