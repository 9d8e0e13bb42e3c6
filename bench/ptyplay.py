# Runs a command on a pseudo-terminal of its own, presses Play ("x") once it is ready, and
# returns its exit status: the program reads its keys from a terminal only.
import os, pty, sys
pid, fd = pty.fork()
if pid == 0:
    os.execvp(sys.argv[1], sys.argv[1:])
seen, sent = b"", False
while True:
    try:
        data = os.read(fd, 4096)
    except OSError:
        break
    if not data:
        break
    if not sent:
        seen = (seen + data)[-64:]
        if b"Ready" in seen:
            os.write(fd, b"x")
            sent = True
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
