# Runs one command the way a bench figure needs it and prints "WALL CPU MAXRSS": wall seconds,
# CPU seconds (user + system of the command and the children it waited for, from wait4) and its
# peak resident memory in KiB. The peak comes from GNU time started in between: a child forked
# from this driver counts the driver's own pages before its exec, GNU time's are few.
#
#   drive.py run CMD...            stdin /dev/null, output discarded; wall = launch to exit
#   drive.py play CMD...           on a terminal of its own, Play ("x") pressed once the program
#                                  is ready (file output never starts by itself); launch to exit
#   drive.py ready CMD...          output through a pipe; SIGINT at the line "Ready"; launch to exit
#   drive.py startup MARK KEYS CMD...
#                                  on a terminal; wall = launch to MARK in the output, or with MARK
#                                  "" to the last byte of the first screen (output quiet for 0.5 s);
#                                  then KEYS (\r, \n escapes) quit it; CPU of the whole run
#   drive.py key SERVER CMD...     the program idle on a terminal, Play pressed 1-2 s after "Ready";
#                                  wall = key to the first non-silent sample at the sink monitor
#   drive.py launch SERVER CMD...  wall = launch to the first non-silent sample; then SIGTERM
#   drive.py idle SECONDS CMD...   on a terminal, after "Ready": prints "RSS_KIB WAKEUPS_PER_S" of
#                                  SECONDS idle (context switches of all its threads), then quits
#   drive.py paused SECONDS CMD... the same with a song playing and paused
# A key sent while the program still sets up its terminal may be discarded, so Play is sent again
# until the program answers ("key " in its status line).
import atexit, os, pty, random, select, signal, subprocess, sys, tempfile, termios, time

TIMEOUT = 600
mode, args = sys.argv[1], sys.argv[2:]
GNU_TIME = "/usr/bin/time"
rss_file = None
if os.access(GNU_TIME, os.X_OK):
    fd_, rss_file = tempfile.mkstemp(prefix="drive-rss-")
    os.close(fd_)
    atexit.register(lambda: os.path.exists(rss_file) and os.unlink(rss_file))


def timed(cmd):
    return [GNU_TIME, "-q", "-f", "%M", "-o", rss_file] + cmd if rss_file else cmd


def peak(ru):
    if rss_file:
        try:
            with open(rss_file) as f:
                lines = f.read().split()
            os.unlink(rss_file)
            return int(lines[-1])
        except (OSError, ValueError, IndexError):
            pass
    return ru.ru_maxrss


def stop(pid, sig):
    """Signals the command, not GNU time in between, which must live to report its peak."""
    targets = [pid]
    if rss_file:
        try:
            with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                targets = [int(c) for c in f.read().split()] or [pid]
        except OSError:
            pass
    for t in targets:
        try:
            os.kill(t, sig)
        except ProcessLookupError:
            pass


def report(wall, pid):
    _, status, ru = os.wait4(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    print("%.4f %.4f %d" % (wall, ru.ru_utime + ru.ru_stime, peak(ru)))
    # A peer stopped by a signal on purpose is no failure.
    sys.exit(0 if code == 0 or mode in ("launch", "startup", "ready") else 3)


def spawn_pty(cmd):
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.execvp(GNU_TIME if rss_file else cmd[0], timed(cmd))
        finally:
            os._exit(127)
    return pid, fd


def read_some(fd, wait):
    r, _, _ = select.select([fd], [], [], wait)
    if not r:
        return b""
    try:
        data = os.read(fd, 65536)
    except OSError:
        return None
    return data if data else None


def wait_ready(fd):
    """Reads the program's output until its "Ready" line (at most a minute)."""
    seen = b""
    start = time.monotonic()
    while b"Ready" not in seen and time.monotonic() < start + 60:
        data = read_some(fd, 0.2)
        if data is None:
            return
        seen += data


def pump_until_exit(fd, deadline):
    while time.monotonic() < deadline:
        if read_some(fd, 0.2) is None:
            return


def monitor(server):
    rec = subprocess.Popen(["parec", "--server=" + server, "--device=orvane_bench.monitor", "--raw",
                            "--format=s16le", "--channels=2", "--rate=44100", "--latency-msec=5"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    os.set_blocking(rec.stdout.fileno(), False)
    return rec


def drain(rec):
    while True:
        try:
            if not os.read(rec.stdout.fileno(), 1 << 20):
                return
        except BlockingIOError:
            return


def wait_sound(rec, fd, limit):
    """Seconds until the monitor carries a non-silent sample (None on timeout)."""
    t0 = time.monotonic()
    fds = [rec.stdout.fileno()] + ([fd] if fd is not None else [])
    while time.monotonic() < t0 + limit:
        r, _, _ = select.select(fds, [], [], 0.05)
        if fd is not None and fd in r:
            try:
                os.read(fd, 65536)
            except OSError:
                fds.remove(fd)
        if rec.stdout.fileno() in r:
            try:
                data = os.read(rec.stdout.fileno(), 1 << 20)
            except BlockingIOError:
                data = b""
            if data.strip(b"\0"):
                return time.monotonic()
    return None


if mode == "run":
    t0 = time.monotonic()
    with open(os.devnull, "r+b") as null:
        p = subprocess.Popen(timed(args), stdin=null, stdout=null, stderr=null)
    # Popen's own wait would reap it; wait4 gives the rusage of this child alone.
    _, status, ru = os.wait4(p.pid, 0)
    p.returncode = 0
    wall = time.monotonic() - t0
    print("%.4f %.4f %d" % (wall, ru.ru_utime + ru.ru_stime, peak(ru)))
    sys.exit(0 if os.waitstatus_to_exitcode(status) == 0 else 3)

if mode == "play":
    t0 = time.monotonic()
    pid, fd = spawn_pty(args)
    seen, ready, answered, next_key = b"", False, False, 0.0
    deadline = t0 + TIMEOUT
    while time.monotonic() < deadline:
        data = read_some(fd, 0.01 if ready and not answered else 0.5)
        if data is None:
            break
        if data:
            seen = (seen + data)[-256:]
            ready = ready or b"Ready" in seen
            answered = answered or b"key " in seen
            if b"ovMessageBox" in seen:  # the program asks the user something: no figure
                stop(pid, signal.SIGKILL)
                os.wait4(pid, 0)
                sys.exit("drive.py: the program shows a message: " + seen.decode(errors="replace"))
        # Keys are read one by one once the terminal is raw; until answered, sent twice a second.
        now = time.monotonic()
        if ready and not answered and now >= next_key and not termios.tcgetattr(fd)[3] & termios.ICANON:
            os.write(fd, b"x")
            next_key = now + 0.5
    wall = time.monotonic() - t0
    if time.monotonic() >= deadline:
        stop(pid, signal.SIGKILL)
    report(wall, pid)

if mode == "ready":
    t0 = time.monotonic()
    with open(os.devnull, "rb") as null:
        p = subprocess.Popen(timed(args), stdin=null, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             start_new_session=True)
    for line in p.stdout:
        if line.startswith(b"Ready"):
            stop(p.pid, signal.SIGINT)
            break
    for line in p.stdout:
        pass
    wall = time.monotonic() - t0
    report(wall, p.pid)

if mode == "startup":
    mark, keys, cmd = args[0].encode(), args[1].encode().decode("unicode_escape").encode(), args[2:]
    t0 = time.monotonic()
    pid, fd = spawn_pty(cmd)
    seen, last, t_ready = b"", None, None
    while time.monotonic() < t0 + 60:
        data = read_some(fd, 0.5)
        if data is None:
            break
        if data:
            last = time.monotonic()
            seen += data
            if mark and mark in seen:
                t_ready = last
                break
        elif not mark and last is not None:
            t_ready = last
            break
    wall = (t_ready or time.monotonic()) - t0
    time.sleep(0.3)  # keys typed at once are sometimes taken before the screen reads them
    for k in keys.split(b"|"):
        os.write(fd, k)
        time.sleep(0.1)
    end = time.monotonic() + 20
    while time.monotonic() < end:
        if read_some(fd, 0.2) is None:
            break
    else:
        stop(pid, signal.SIGKILL)
    report(wall, pid)

if mode == "key":
    server, cmd = args[0], args[1:]
    rec = monitor(server)
    pid, fd = spawn_pty(cmd)
    wait_ready(fd)
    end = time.monotonic() + random.uniform(1.0, 2.0)  # the idle loop anywhere in its wait
    while time.monotonic() < end:
        read_some(fd, 0.02)
    drain(rec)
    t0 = time.monotonic()
    os.write(fd, b"x")
    t1 = wait_sound(rec, fd, 30)
    os.write(fd, b"v")
    end = time.monotonic() + 0.5
    while time.monotonic() < end:
        read_some(fd, 0.05)
    os.write(fd, b"Q")
    pump_until_exit(fd, time.monotonic() + 20)
    rec.kill()
    rec.wait()
    if t1 is None:
        stop(pid, signal.SIGKILL)
        os.wait4(pid, 0)
        sys.exit("no sound")
    report(t1 - t0, pid)

if mode == "launch":
    server, cmd = args[0], args[1:]
    rec = monitor(server)
    time.sleep(0.3)
    drain(rec)
    t0 = time.monotonic()
    with open(os.devnull, "r+b") as null:
        p = subprocess.Popen(timed(cmd), stdin=null, stdout=null, stderr=null, start_new_session=True)
    t1 = wait_sound(rec, None, 30)
    stop(p.pid, signal.SIGTERM)
    rec.kill()
    rec.wait()
    if t1 is None:
        stop(p.pid, signal.SIGKILL)
        os.wait4(p.pid, 0)
        sys.exit("no sound")
    report(t1 - t0, p.pid)

def program_pid(pid):
    """The program under GNU time, or the command itself."""
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            kids = [int(c) for c in f.read().split()]
        return kids[0] if rss_file and kids else pid
    except (OSError, IndexError):
        return pid


def switches(pid):
    """Context switches of every thread of a process: each is a wake-up or a preemption."""
    n = 0
    try:
        for t in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/status" % (pid, t)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        n += int(line.split()[1])
    except OSError:
        pass
    return n


def resident(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


if mode in ("idle", "paused"):
    # idle SECONDS CMD: ready, no song; paused SECONDS CMD: a song played, then paused. Prints
    # "RSS_KIB WAKEUPS_PER_S" over SECONDS of that state, then quits the program.
    seconds, cmd = float(args[0]), args[1:]
    pid, fd = spawn_pty(cmd)
    wait_ready(fd)
    if mode == "paused":
        end = time.monotonic() + 1.0
        while time.monotonic() < end:
            read_some(fd, 0.05)
        os.write(fd, b"c")
    end = time.monotonic() + 1.5
    while time.monotonic() < end:
        read_some(fd, 0.05)
    prog = program_pid(pid)
    before = switches(prog)
    t0 = time.monotonic()
    end = t0 + seconds
    while time.monotonic() < end:
        read_some(fd, end - time.monotonic())
    rate = (switches(prog) - before) / (time.monotonic() - t0)
    rss = resident(prog)
    os.write(fd, b"vQ" if mode == "paused" else b"Q")
    pump_until_exit(fd, time.monotonic() + 20)
    os.wait4(pid, 0)
    print("%d %.2f" % (rss, rate))
    sys.exit(0)

sys.exit("drive.py: unknown mode " + mode)
