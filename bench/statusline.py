# Runs the program on a terminal of its own and prints one figure of its status line:
#
#   statusline.py cpu SECONDS STATE CMD...  CPU seconds (user + system, all threads) the program
#                                           spends over SECONDS while STATE: idle (nothing
#                                           loaded), playing (its song plays), paused (Pause
#                                           pressed once the song plays)
#   statusline.py key CMD...                seconds from VolumeDown (",") to the status line
#                                           showing the new volume; then to its answer line
#
# TERM in CMD's environment decides whether the program draws a status line (xterm) or not (dumb).
import os, pty, re, select, signal, sys, time

TIMEOUT = 120


def cpu_of(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Run:
    def __init__(self, cmd):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execvp(cmd[0], cmd)
        self.out = b""

    def pump(self, wait):
        r, _, _ = select.select([self.fd], [], [], wait)
        if r:
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                data = b""
            self.out += data
            return bool(data)
        return False

    def until(self, pattern, start=0):
        deadline = time.monotonic() + TIMEOUT
        rx = re.compile(pattern)
        while time.monotonic() < deadline:
            m = rx.search(self.out, start)
            if m:
                return m
            self.pump(0.05)
        sys.exit("statusline.py: no %r in %r" % (pattern, self.out[-400:]))

    def idle(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.pump(min(0.2, max(end - time.monotonic(), 0)))

    def quit(self):
        os.write(self.fd, b"Q")
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            self.pump(0.05)
            done, _ = os.waitpid(self.pid, os.WNOHANG)
            if done:
                return
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)


mode = sys.argv[1]
if mode == "cpu":
    seconds, state, cmd = float(sys.argv[2]), sys.argv[3], sys.argv[4:]
    run = Run(cmd)
    run.until(rb"Ready")
    if state in ("playing", "paused"):
        run.until(rb"Channels=|loading memory|\.wav")
        run.idle(1.0)
        if state == "paused":
            os.write(run.fd, b"c")
            run.until(rb"Pause on")
    run.idle(0.5)
    before = cpu_of(run.pid)
    run.idle(seconds)
    print("%.4f" % (cpu_of(run.pid) - before))
    run.quit()
elif mode == "key":
    cmd = sys.argv[2:]
    run = Run(cmd)
    run.until(rb"Ready")
    run.idle(1.0)
    mark = len(run.out)
    t0 = time.monotonic()
    os.write(run.fd, b",")
    run.until(rb"\x1b\[K[^\r\n]*vol 95%", mark)
    t1 = time.monotonic()
    run.until(rb"Volume 95%", mark)
    t2 = time.monotonic()
    print("%.4f %.4f" % (t1 - t0, t2 - t0))
    run.quit()
else:
    sys.exit("usage: statusline.py cpu SECONDS STATE CMD... | key CMD...")
