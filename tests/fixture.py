# usage: python3 tests/fixture.py FIXTURE [ARG...] -- COMMAND [ARG...]
# Runs COMMAND, the program under test, with its standard output (or, for
# seqpacket-err, its standard error) on the fixture named, and prints, as
# one line, what it wrote there and how it ended (and, for full, what it
# wrote once the pipe was emptied):
#
#     wrote b'2.223'; killed by SIGXFSZ
#
# "exit N" where it exited, "killed by SIGNAME" where a signal ended it:
# a caller that asks how a program ended (waitpid's WIFSIGNALED) tells the
# two apart, and so must a case.  Where the fixture is a pipe or a
# terminal, the file status flags that the program shares with its writers
# must be left as they were found; if not, the line says which changed.
# The fixtures:
#
#   gone default|ignored   a pipe whose reader has gone, before it starts,
#                          with SIGPIPE at its default action or ignored
#   fsize LIMIT default|ignored
#                          a file, under a file size limit of LIMIT bytes,
#                          with SIGXFSZ at its default action or ignored
#   full                   a non-blocking pipe, filled until it would block,
#                          and emptied once the program ends, or has tried
#                          a write and is seen waiting, whatever it waits
#                          in: one that writes again after the refusal is
#                          seen to
#   pipe blocking|nonblocking
#                          a pipe with room, its write end so
#   seqpacket              a socket that keeps each write apart
#                          (SOCK_SEQPACKET): each write is shown
#   seqpacket-err          the same on standard error, standard output on
#                          /dev/full
#   terminal out|err [LOCALE]
#                          a pseudo-terminal as a login shell leaves it
#                          (cooked: its line discipline adds the CR of
#                          each line end), on standard output, or on
#                          standard error with standard output on
#                          /dev/full, in the C locale or in LOCALE, as
#                          LANG, LC_ALL and LC_NUMERIC; its output is held
#                          stopped (as by Ctrl-S) until the program is
#                          seen blocked in its first write there, so the
#                          line says how many bytes that write held, and
#                          which of the terminal's settings it left changed
#   terminal in            a pseudo-terminal on standard input, with a line
#                          typed and waiting, and a pipe on standard
#                          output; the line says what was left unread
#   blocked SIGNAL [ignored]
#                          a pipe, filled full, that blocks the program's
#                          write until SIGNAL, SIGINT, SIGTERM or SIGHUP,
#                          is sent; where the program was started with
#                          SIGNAL ignored, the pipe is then emptied, and
#                          what it wrote is shown.  Natively, what the
#                          program catches while it blocks is read too
#                          (/proc/PID/status), and the line names each
#                          signal it catches but those a sanitizer's
#                          runtime catches to report a crash
#
# A signal the parent ignores stays ignored in the program it starts, so
# each signal's action is set here and passed on as it is.  No program
# runs unbounded: one that has not ended TEMP_TIMEOUT seconds after it was
# started (tests/temp.bash sets it) is killed, and the line says that it
# blocked.
import fcntl
import os
import pty
import resource
import signal
import socket
import subprocess
import sys
import termios
import time

sep = sys.argv.index("--")
fixture, args, command = sys.argv[1], sys.argv[2:sep], sys.argv[sep + 1:]
wrote = None
flags = None
limit = None
err = None
inp = None
env = None
term = None
count = None
typed = b"45\n"

timeout = float(os.environ["TEMP_TIMEOUT"])
sent = None

for sig in (signal.SIGPIPE, signal.SIGXFSZ, signal.SIGINT, signal.SIGTERM,
            signal.SIGHUP):
    signal.signal(sig, signal.SIG_DFL)

if fixture == "gone":
    r, out = os.pipe()
    os.close(r)
    if args[0] == "ignored":
        signal.signal(signal.SIGPIPE, signal.SIG_IGN)
elif fixture == "fsize":
    path = os.environ["BATS_TEST_TMPDIR"] + "/fsize"
    out = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    limit = int(args[0])
    # The limit holds for every file the program writes, so its standard
    # error comes through a pipe.
    err = subprocess.PIPE
    if args[1] == "ignored":
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
elif fixture in ("full", "blocked"):
    r, out = os.pipe()
    os.set_blocking(out, False)
    filled = 0
    try:
        while True:
            filled += os.write(out, b"x" * 4096)
    except BlockingIOError:
        pass
    # The last bytes that fit, one at a time, so that not one more does.
    try:
        while True:
            filled += os.write(out, b"x")
    except BlockingIOError:
        pass
    if fixture == "blocked":
        os.set_blocking(out, True)
        sent = signal.Signals[args[0]]
        if args[1:] == ["ignored"]:
            signal.signal(sent, signal.SIG_IGN)
    flags = fcntl.fcntl(out, fcntl.F_GETFL)
elif fixture == "pipe":
    r, out = os.pipe()
    os.set_blocking(out, args[0] == "blocking")
    flags = fcntl.fcntl(out, fcntl.F_GETFL)
elif fixture in ("seqpacket", "seqpacket-err"):
    r, out = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    if fixture == "seqpacket-err":
        err, out = out, os.open("/dev/full", os.O_WRONLY)
elif fixture == "terminal":
    master, term = pty.openpty()
    if args[0] == "in":
        inp = term
        r, out = os.pipe()
        os.write(master, typed)
    elif args[0] == "err":
        err, out = term, os.open("/dev/full", os.O_WRONLY)
    else:
        out = term
    if args[1:]:
        env = dict(os.environ, LANG=args[1], LC_ALL=args[1],
                   LC_NUMERIC=args[1])
    settings = termios.tcgetattr(term)
    flags = fcntl.fcntl(term, fcntl.F_GETFL)
    if args[0] != "in":
        termios.tcflow(term, termios.TCOOFF)
else:
    sys.exit("fixture.py: no fixture %s" % fixture)


def limited():
    if limit is not None:
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))


def writes(pid):
    """How many writes the program (or the emulator running it) has
    tried, refused ones too, as the kernel counts them; 0 where it does
    not say."""
    try:
        with open("/proc/%d/io" % pid) as f:
            for field in f:
                if field.startswith("syscw:"):
                    return int(field.split()[1])
    except (OSError, ValueError):
        pass
    return 0


def sleeps(pid):
    """Whether the program (or the emulator running it) waits for
    something, whatever it waits in, as the kernel's state of its process
    says (S); a program that runs, or has ended, does not."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rpartition(")")[2].split()[0] == "S"
    except (OSError, IndexError):
        return False


# What a sanitizer's runtime catches, to report a crash: no choice of the
# program's.
crashes = {signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE, signal.SIGILL,
           signal.SIGTRAP, signal.SIGABRT}


def caught(pid):
    """The signals the program catches, but for crashes; None where the
    kernel does not say, or an emulator, which catches all, runs it."""
    if os.environ.get("EMULATOR"):
        return None
    try:
        with open("/proc/%d/status" % pid) as f:
            for field in f:
                if field.startswith("SigCgt:"):
                    mask = int(field.split()[1], 16)
                    return [s for s in signal.Signals if s not in crashes
                            and mask >> (s - 1) & 1]
    except OSError:
        pass
    return None


def first_write(pid, path):
    """How many bytes the program (or the emulator running it) asks to
    write to the terminal at path, as the kernel shows the call it is
    blocked in, where that is a call on a descriptor of that terminal,
    whichever: a write to a terminal whose output is stopped waits, whole,
    for it to start again.  None where it is not so blocked, or the kernel
    does not say."""
    try:
        with open("/proc/%d/syscall" % pid) as f:
            call = f.read().split()
        if len(call) < 4 or call[0] == "running" or not sleeps(pid):
            return None
        fd = os.readlink("/proc/%d/fd/%d" % (pid, int(call[1], 16)))
    except (OSError, ValueError):
        return None
    return int(call[3], 16) if fd == path else None


def emptied():
    """Reads the fill back from the pipe, and no more."""
    left = filled
    while left:
        left -= len(os.read(r, left))


def waits_in(pid):
    """Where the program (or the emulator running it) sleeps, as the kernel
    names it: pipe_write (anon_pipe_write in newer kernels) in its write to
    the pipe; "" where the kernel does not say."""
    try:
        with open("/proc/%d/wchan" % pid) as f:
            wchan = f.read()
    except OSError:
        return ""
    return "" if wchan == "0" else wchan


child = subprocess.Popen(command, stdin=inp, stdout=out, stderr=err, env=env,
                         restore_signals=False, preexec_fn=limited)
started = time.monotonic()
code = None
# The signal must find the program blocked in its write, as the kernel
# shows it: one still starting, or waiting elsewhere, proves nothing, and
# where the kernel does not say, no guess is made.  A program refused by a
# full pipe has no reason to wait at all: one seen waiting, for the pipe,
# a time or a child, once it has tried a write (not before: an emulator
# waits as it starts, and a sanitizer's runtime writes), finds it
# emptied, and what it writes then shows.
waited = None
catches = None
try:
    if fixture == "full":
        while child.poll() is None and time.monotonic() - started < timeout:
            if writes(child.pid) and sleeps(child.pid):
                break
            time.sleep(0.001)
        emptied()
        wrote = [b""]
    if sent is not None:
        while child.poll() is None and time.monotonic() - started < timeout:
            waited = waits_in(child.pid)
            if "pipe_write" in waited:
                catches = caught(child.pid)
                child.send_signal(sent)
                if args[1:] == ["ignored"]:
                    emptied()
                    wrote = [b""]
                break
            time.sleep(0.01)
    if term is not None and args[0] != "in":
        while child.poll() is None and time.monotonic() - started < timeout:
            count = first_write(child.pid, os.ttyname(term))
            if count is not None:
                break
            time.sleep(0.001)
        termios.tcflow(term, termios.TCOON)
    if err == subprocess.PIPE:
        said = child.communicate(timeout=timeout)[1]
        sys.stderr.buffer.write(said)
        sys.stderr.flush()
    code = child.wait(timeout=max(0, timeout - (time.monotonic() - started)))
except subprocess.TimeoutExpired:
    child.kill()
    child.wait()
left = None
if flags is not None:
    left = fcntl.fcntl(out if term is None else term, fcntl.F_GETFL)
changed = []
if term is not None:
    # tcgetattr's fields, in its order; the special characters are one.
    names = ("iflag", "oflag", "cflag", "lflag", "ispeed", "ospeed", "cc")
    changed = ["%s %r to %r" % (n, a, b) for n, a, b in
               zip(names, settings, termios.tcgetattr(term)) if a != b]
if wrote is not None:
    os.close(out)
    with os.fdopen(r, "rb") as reader:
        wrote = [reader.read()]
elif fixture == "pipe":
    os.close(out)
    with os.fdopen(r, "rb") as reader:
        wrote = [reader.read()]
elif fixture.startswith("seqpacket"):
    (err or out).close()
    wrote = list(iter(lambda: r.recv(1 << 16), b""))
elif fixture == "fsize":
    with open(path, "rb") as f:
        wrote = [f.read()]
elif fixture == "terminal" and args[0] == "in":
    os.close(out)
    with os.fdopen(r, "rb") as reader:
        wrote = [reader.read()]
    # What was typed and not read waits for the terminal's next reader.
    os.set_blocking(term, False)
    try:
        unread = os.read(term, 1 << 16)
    except BlockingIOError:
        unread = b""
elif fixture == "terminal":
    os.close(term)
    wrote = [b""]
    # The terminal ends its output with EIO once its other end is closed.
    try:
        while True:
            got = os.read(master, 1 << 16)
            if not got:
                break
            wrote[0] += got
    except OSError:
        pass

said = []
if sent is not None and "pipe_write" not in (waited or ""):
    said.append("never seen blocked in its write (it waited in %s)"
                % (waited or "what the kernel does not say"))
if catches:
    said.append("catches " + ", ".join(s.name for s in catches))
if wrote is not None:
    said.append("wrote " + ", then ".join(repr(w) for w in wrote or [b""]))
if term is not None and args[0] != "in":
    said.append("never seen writing there" if count is None else
                "its first write there %d bytes" % count)
if code is None:
    said.append("blocked: still running after %g s, and killed" % timeout)
elif code < 0:
    said.append("killed by " + signal.Signals(-code).name)
else:
    said.append("exit %d" % code)
if left is not None and left != flags:
    said.append("its file status flags went from %#o to %#o" % (flags, left))
if changed:
    said.append("the terminal's settings changed: " + ", ".join(changed))
if fixture == "terminal" and args[0] == "in":
    said.append("left %r unread" % unread)
print("; ".join(said))
