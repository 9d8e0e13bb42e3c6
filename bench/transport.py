# Next, Pause and Stop at the device: the program plays a quiet song A then a loud song B on a
# terminal of its own; at the sink's monitor it measures the seconds from Next (typed while A
# plays) to B's first loud sample, then from Pause (typed while B plays) and from Stop (after
# resuming) to the first stretch of silence. Prints "NEXT PAUSE STOP" in seconds.
#   transport.py SERVER CMD... SONG_A SONG_B
import array, os, pty, select, subprocess, sys, time

server, cmd = sys.argv[1], sys.argv[2:]
WINDOW = 441  # frames, 10 ms
TIMEOUT = 30


def monitor():
    rec = subprocess.Popen(["parec", "--server=" + server, "--device=orvane_bench.monitor", "--raw",
                            "--format=s16le", "--channels=2", "--rate=44100", "--latency-msec=5"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    os.set_blocking(rec.stdout.fileno(), False)
    return rec


class Capture:
    def __init__(self, rec, fd):
        self.rec, self.fd, self.pending = rec, fd, b""

    def windows(self):
        """Yields (arrival time, peak) of each 10 ms window as it comes."""
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            r, _, _ = select.select([self.rec.stdout.fileno(), self.fd], [], [], 0.05)
            if self.fd in r:
                try:
                    os.read(self.fd, 65536)
                except OSError:
                    pass
            if self.rec.stdout.fileno() not in r:
                continue
            try:
                data = os.read(self.rec.stdout.fileno(), 1 << 20)
            except BlockingIOError:
                continue
            now = time.monotonic()
            self.pending += data
            step = WINDOW * 4
            while len(self.pending) >= step:
                a = array.array("h", self.pending[:step])
                self.pending = self.pending[step:]
                yield now, max(abs(min(a)), abs(max(a)))

    def wait(self, pred):
        for t, peak in self.windows():
            if pred(peak):
                return t
        raise SystemExit("transport: timed out")


pid, fd = pty.fork()
if pid == 0:
    os.execvp(cmd[0], cmd)
rec = monitor()
cap = Capture(rec, fd)
try:
    cap.wait(lambda p: 1000 < p < 8000)          # A plays
    t_a = time.monotonic()
    for _ in cap.windows():                          # for a second
        if time.monotonic() - t_a > 1.0:
            break
    os.write(fd, b"b")
    t0 = time.monotonic()
    nxt = cap.wait(lambda p: p > 16000) - t0         # B's first loud window
    t_b = time.monotonic()
    for _ in cap.windows():
        if time.monotonic() - t_b > 1.0:
            break
    os.write(fd, b"c")
    t0 = time.monotonic()
    pause = cap.wait(lambda p: p == 0) - t0
    os.write(fd, b"c")
    cap.wait(lambda p: p > 16000)
    t_b = time.monotonic()
    for _ in cap.windows():
        if time.monotonic() - t_b > 0.5:
            break
    os.write(fd, b"v")
    t0 = time.monotonic()
    stop = cap.wait(lambda p: p == 0) - t0
    print("%.4f %.4f %.4f" % (nxt, pause, stop))
finally:
    try:
        os.write(fd, b"Q")
    except OSError:
        pass
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if os.waitpid(pid, os.WNOHANG)[0]:
            break
        time.sleep(0.05)
    else:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
    rec.kill()
    rec.wait()
