# The CPU seconds (user + system) of one command alone, all its threads and what it waited for,
# written to FILE: a harness around it (a terminal recorder, a namespace, the key feeder) is not
# counted. With --stop SECONDS the command gets SIGINT after that long (for a peer that records
# until interrupted).
#   cpu_of.py FILE [--stop SECONDS] CMD...
import os, signal, sys, time

out, args = sys.argv[1], sys.argv[2:]
stop = None
if args[:1] == ["--stop"]:
    stop, args = float(args[1]), args[2:]
pid = os.fork()
if pid == 0:
    try:
        os.execvp(args[0], args)
    finally:
        os._exit(127)
if stop is not None:
    time.sleep(stop)
    try:
        os.kill(pid, signal.SIGINT)
    except ProcessLookupError:
        pass
_, status, ru = os.wait4(pid, 0)
with open(out, "w") as f:
    f.write("%.4f\n" % (ru.ru_utime + ru.ru_stime))
code = os.waitstatus_to_exitcode(status)
sys.exit(code if code >= 0 else 0)  # a peer ended by the signal asked for has done its job
