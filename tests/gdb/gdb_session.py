#!/usr/bin/env python3
"""Runs one GDB session against `probehost gdbserver` and checks GDB's output.

Usage: gdb_session.py PROBEHOST GDB BOARD ELF SESSION_FILE

The session file holds steps: "> COMMAND" sends a command to GDB (typed on
its standard input, so GDB's event loop runs between commands, as at a
terminal, and stops of "continue &" arrive), "< REGEX" waits until GDB's
output shows a line matching it (in order: each search starts after the
previous match), "server< REGEX" does the same on the server's output,
"connect" starts a new connection to the same server. Lines starting with
"#" are comments. @PORT@ in a command is the server's port. "server-option
WORD" lines add words to the server's command line.

Raw steps speak the protocol without GDB: "rawconnect" opens a connection,
"raw> BYTES" sends bytes (Python escapes), "raw$ PAYLOAD" sends a packet with
its checksum, "raw$= EXPRESSION" one whose payload a Python expression makes,
"raw< REGEX" waits for the server's bytes, "rawclose" closes the connection.

"mode mi" (before the first connect) runs GDB with its machine interface, as
IDE front-ends do: commands are MI commands and the connection is made
asynchronous first, so that -exec-interrupt reaches a running target.
"second" runs another GDB in batch mode that connects while the first is
served; "second< REGEX" waits for its output. "rttconnect" connects to the
server's RTT port (server-option --rtt-port N), "rtt> TEXT" sends a line to
it and "rtt< REGEX" waits for what it sends. "signal TERM|INT" sends the
server a signal; "server-status N" names the exit status the server must end
with (default 0). "sleep S" waits.

The server runs as `probehost --sim BOARD gdbserver --port 0 --once`
(`--once` dropped when the session connects twice); the session fails on a
missing pattern, on the server's exit status, or when the server is left
running at the end.
"""
import os
import signal
import re
import socket
import subprocess
import sys
import threading
import time

STEP_TIMEOUT_S = 60
PROMPT = "(gdb) "


class Output:
    """Collects a process's output on a thread; waits for patterns in it."""

    def __init__(self, name, stream):
        self.name = name
        self.text = ""
        self.pos = 0
        self.lock = threading.Condition()
        self.closed = False
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in iter(stream.readline, ""):
            # GDB's prompts come before the output of the next command.
            while line.startswith(PROMPT):
                line = line[len(PROMPT):]
            with self.lock:
                self.text += line
                self.lock.notify_all()
        with self.lock:
            self.closed = True
            self.lock.notify_all()

    def wait_for(self, pattern, timeout=STEP_TIMEOUT_S):
        regex = re.compile(pattern, re.MULTILINE)
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                m = regex.search(self.text, self.pos)
                if m:
                    self.pos = m.end()
                    return m
                left = deadline - time.monotonic()
                if left <= 0 or self.closed:
                    return None
                self.lock.wait(min(left, 0.2))


class _Lines:
    """A finished program's output as a stream of lines."""

    def __init__(self, text):
        self.lines = text.splitlines(keepends=True)

    def readline(self):
        return self.lines.pop(0) if self.lines else ""


class RawOutput(Output):
    """The server's bytes on a raw connection, as Latin-1 text."""

    def __init__(self, sock):
        self.sock = sock
        reader = sock.makefile("r", encoding="latin-1", newline="")
        super().__init__("raw", reader)

    def _read(self, stream):
        while True:
            chunk = stream.read(1)
            if not chunk:
                break
            with self.lock:
                self.text += chunk
                self.lock.notify_all()
        with self.lock:
            self.closed = True
            self.lock.notify_all()


def frame(payload):
    return "$%s#%02x" % (payload, sum(payload.encode("latin-1")) % 256)


def fail(message, gdb_out, server_out):
    print("FAIL:", message)
    print("---- GDB output ----")
    print(gdb_out.text if gdb_out else "(none)")
    print("---- server output ----")
    print(server_out.text)
    sys.exit(1)


def start_gdb(gdb_path, elf, mi=False):
    args = [gdb_path, "-q", "-nx", "-ex", "set pagination off", "-ex", "set confirm off",
            "-ex", "set width 0"]
    if mi:
        args += ["--interpreter=mi2"]
    proc = subprocess.Popen(args + [elf], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, bufsize=1)
    return proc, Output("gdb", proc.stdout)


def main():
    probehost, gdb_path, board, elf, session_file = sys.argv[1:6]
    steps = []
    with open(session_file) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            steps.append(line)
    connections = sum(1 for s in steps if s in ("connect", "rawconnect"))
    server_args = [probehost, "--sim", board, "gdbserver", "--port", "0"]
    server_args += [s.split(" ", 1)[1] for s in steps if s.startswith("server-option ")]
    mi = "mode mi" in steps
    expected_status = 0
    for s in steps:
        if s.startswith("server-status "):
            expected_status = int(s.split(" ", 1)[1])
    steps = [s for s in steps if not s.startswith(("server-option ", "server-status ", "mode "))]
    if connections <= 1:
        server_args.append("--once")
    server = subprocess.Popen(server_args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, bufsize=1)
    server_out = Output("server", server.stdout)
    m = server_out.wait_for(r"^gdbserver: listening on [0-9.]+:(\d+)$")
    if not m:
        server.kill()
        fail("the server printed no listening line", None, server_out)
    port = m.group(1)
    # The session's own server steps look from the start.
    server_out.pos = 0

    gdb = None
    gdb_out = None
    raw = None
    second_out = None
    rtt = None
    rtt_port = None
    try:
        for step in steps:
            if step == "rawconnect":
                sock = socket.create_connection(("127.0.0.1", int(port)))
                raw = RawOutput(sock)
            elif step == "rawclose":
                # The reader's file holds the socket open: shut it down.
                raw.sock.shutdown(socket.SHUT_RDWR)
                raw.sock.close()
            elif step.startswith("raw> "):
                raw.sock.sendall(step[5:].encode("latin-1").decode("unicode_escape")
                                 .encode("latin-1"))
            elif step.startswith("raw$ "):
                raw.sock.sendall(frame(step[5:]).encode("latin-1"))
            elif step.startswith("raw$= "):
                raw.sock.sendall(frame(eval(step[6:])).encode("latin-1"))
            elif step.startswith("raw< "):
                if not raw.wait_for(step[5:]):
                    fail("the raw connection never showed /%s/" % step[5:], raw, server_out)
            elif step == "connect":
                if gdb:
                    gdb.stdin.write("disconnect\n")
                    gdb.stdin.close()
                    gdb.wait(timeout=STEP_TIMEOUT_S)
                gdb, gdb_out = start_gdb(gdb_path, elf, mi)
                if mi:
                    gdb.stdin.write("-gdb-set mi-async on\n"
                                    "-target-select extended-remote 127.0.0.1:%s\n" % port)
                else:
                    gdb.stdin.write("target extended-remote 127.0.0.1:%s\n" % port)
                gdb.stdin.flush()
            elif step == "second":
                second = subprocess.run(
                    [gdb_path, "-q", "-nx", "-batch", "-ex",
                     "target extended-remote 127.0.0.1:%s" % port, elf],
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                    timeout=STEP_TIMEOUT_S, stdin=subprocess.DEVNULL)
                second_out = Output("second", _Lines(second.stdout))
            elif step.startswith("second< "):
                if not second_out or not second_out.wait_for(step[8:], timeout=1):
                    fail("the second GDB never showed /%s/" % step[8:], second_out, server_out)
            elif step == "rttconnect":
                if rtt_port is None:
                    m = server_out.wait_for(r"^gdbserver: RTT on [0-9.]+:(\d+)")
                    if not m:
                        fail("the server named no RTT port", gdb_out, server_out)
                    rtt_port = m.group(1)
                sock = socket.create_connection(("127.0.0.1", int(rtt_port)))
                rtt = RawOutput(sock)
            elif step.startswith("rtt> "):
                rtt.sock.sendall((step[5:] + "\n").encode("latin-1"))
            elif step.startswith("rtt< "):
                if not rtt.wait_for(step[5:]):
                    fail("the RTT port never showed /%s/" % step[5:], rtt, server_out)
            elif step.startswith("signal "):
                server.send_signal(getattr(signal, "SIG" + step[7:]))
            elif step.startswith("sleep "):
                time.sleep(float(step[6:]))
            elif step.startswith("> "):
                gdb.stdin.write(step[2:].replace("@PORT@", port) + "\n")
                gdb.stdin.flush()
            elif step.startswith("< "):
                if not gdb_out.wait_for(step[2:]):
                    fail("GDB never showed /%s/" % step[2:], gdb_out, server_out)
            elif step.startswith("server< "):
                if not server_out.wait_for(step[8:]):
                    fail("the server never showed /%s/" % step[8:], gdb_out, server_out)
            else:
                fail("bad step %r in %s" % (step, session_file), gdb_out, server_out)
        if gdb:
            gdb.stdin.write("-gdb-exit\n" if mi else "quit\n")
            gdb.stdin.close()
            gdb.wait(timeout=STEP_TIMEOUT_S)
        try:
            status = server.wait(timeout=STEP_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            server.kill()
            fail("the server did not end after the last client", gdb_out, server_out)
        time.sleep(0.1)
        if status != expected_status:
            fail("the server exited with status %d, not %d" % (status, expected_status),
                 gdb_out, server_out)
    finally:
        if gdb and gdb.poll() is None:
            gdb.kill()
        if server.poll() is None:
            server.kill()
    print("PASS: %s on %s" % (session_file, board))


if __name__ == "__main__":
    main()
