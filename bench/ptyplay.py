# Runs a command on a pseudo-terminal of its own, presses Play ("x") once it is ready, and
# returns its exit status: the program reads its keys from a terminal only. A key sent while the
# program still sets up its terminal may be discarded, so it is sent again until answered.
import os, pty, select, sys

pid, fd = pty.fork()
if pid == 0:
    os.execvp(sys.argv[1], sys.argv[1:])
seen, ready, answered = b"", False, False
while True:
    r, _, _ = select.select([fd], [], [], 0.5)
    if r:
        try:
            data = os.read(fd, 4096)
        except OSError:
            break
        if not data:
            break
        if not answered:
            seen = (seen + data)[-256:]
            ready = ready or b"Ready" in seen
            answered = b"key " in seen
    if ready and not answered and not r:
        os.write(fd, b"x")
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
