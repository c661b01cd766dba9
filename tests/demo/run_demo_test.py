#!/usr/bin/env python3
"""scripts/demo from a script: with its input closed or at its end it keeps
the bridge running until a signal, "quit" from a pipe stops it, Ctrl-C and
Ctrl-D on a terminal stop it with the add-in unloaded, and the
bridge's address is printed only once the bridge answers; when the port is
taken (by a listening program, or by a connection of another program) it
says so, names the holder where ss can tell, and ends with status 1.

Each run has its own free port and its own demo folder (DEMO_DIR), and runs
what the build holds (--no-build)."""

import argparse
import os
import pty
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

TIMEOUT = 20


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


class Demo:
    """scripts/demo as a child; its output lines gathered by threads."""

    def __init__(self, args, port, stdin, close_stdin=False, earlier_token=None):
        self.folder = tempfile.mkdtemp(prefix="demo-test-")
        self.token_file = os.path.join(self.folder, "ProgramData", "Quorvel", "medit-local-token")
        self.header_file = os.path.join(self.folder, "authorization-header")
        if earlier_token:
            os.makedirs(os.path.dirname(self.token_file))
            for path, text in ((self.token_file, earlier_token),
                               (self.header_file, f"Authorization: Bearer {earlier_token}\n")):
                with open(os.open(path, os.O_WRONLY | os.O_CREAT, 0o600), "w") as file:
                    file.write(text)
        env = dict(os.environ, BUILD_DIR=args.build_dir, DEMO_DIR=self.folder,
                   MEDIT_LOCAL_PORT=str(port),
                   # A stale token in the environment must not reach the bridge.
                   MEDIT_LOCAL_TOKEN="stale-token-of-the-caller")
        self.port = port
        self.lines = {"out": [], "err": []}
        self.cond = threading.Condition()
        self.proc = subprocess.Popen(
            ["bash", os.path.join(args.source_dir, "scripts", "demo"), "--no-build"],
            stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
            preexec_fn=(lambda: os.close(0)) if close_stdin else None)
        self.readers = [threading.Thread(target=self._read, args=(stream, name), daemon=True)
                        for stream, name in ((self.proc.stdout, "out"), (self.proc.stderr, "err"))]
        for reader in self.readers:
            reader.start()

    def _read(self, stream, name):
        for raw in stream:
            with self.cond:
                self.lines[name].append(raw.decode("utf-8", "replace").rstrip("\n"))
                self.cond.notify_all()

    def text(self, name="out"):
        with self.cond:
            return "\n".join(self.lines[name])

    def wait_for_line(self, prefix):
        deadline = time.monotonic() + TIMEOUT
        with self.cond:
            while True:
                for line in self.lines["out"]:
                    if line.startswith(prefix):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None and not self.cond.wait(0.2):
                    raise AssertionError(f"no line starting with {prefix!r}; stdout:\n"
                                         f"{self.text()}\nstderr:\n{self.text('err')}")
                self.cond.wait(min(left, 0.2))

    def finish(self):
        status = self.proc.wait(TIMEOUT)
        for reader in self.readers:
            reader.join(TIMEOUT)
        return status

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


def check(condition, message, demo=None):
    if not condition:
        if demo:
            message += f"\nstdout:\n{demo.text()}\nstderr:\n{demo.text('err')}"
        raise AssertionError(message)


def read_token_files(demo, name):
    """The token of the demo's token file, checked against its header file
    and the mode of both."""
    for path in (demo.token_file, demo.header_file):
        mode = stat.S_IMODE(os.stat(path).st_mode)
        check(mode == 0o600, f"{name}: {path} has mode {mode:o}")
    with open(demo.token_file) as file:
        token = file.read().strip()
    with open(demo.header_file) as file:
        check(file.read() == f"Authorization: Bearer {token}\n", f"{name}: header file")
    return token


def get_health(port, token):
    request = urllib.request.Request(f"http://127.0.0.1:{port}/health",
                                     headers={"Authorization": f"Bearer {token}"})
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(request, timeout=5) as answer:
            return answer.status, answer.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode()


def runs_until_a_signal(args):
    """Input closed, or /dev/null: the bridge answers and keeps answering
    after the input's end; SIGTERM or SIGINT unloads the add-in, status 0."""
    for name, stdin, close_stdin, stop in (
            ("input /dev/null, SIGTERM", subprocess.DEVNULL, False, signal.SIGTERM),
            ("input closed, SIGINT", None, True, signal.SIGINT)):
        port = free_port()
        demo = Demo(args, port, stdin, close_stdin, earlier_token="earlier-token-0123")
        try:
            demo.wait_for_line(f"Bridge:     http://127.0.0.1:{port} ")
            own = demo.wait_for_line("Own client: PROGRAMDATA=")
            program_data = own.split("=", 1)[1].split(" ", 1)[0]
            check(program_data == os.path.join(demo.folder, "ProgramData"),
                  f"{name}: the client's folder is {program_data}", demo)
            token_file = os.path.join(program_data, "Quorvel", "medit-local-token")
            token = read_token_files(demo, name)
            check(token_file == demo.token_file and token != "earlier-token-0123",
                  f"{name}: no fresh token in {token_file}", demo)
            time.sleep(1.0)  # well past the end of the input
            check(demo.proc.poll() is None, f"{name}: the demo ended with its input", demo)
            check(get_health(port, token) == (200, '{"ok":true,"service":"medit-quorvel-addin"}'),
                  f"{name}: /health with the token file's token", demo)
            check(get_health(port, "stale-token-of-the-caller")[0] == 401,
                  f"{name}: the environment's token reached the bridge", demo)
            check('"unloaded"' not in demo.text(), f"{name}: unloaded early", demo)
            demo.proc.send_signal(stop)
            status = demo.finish()
            check(status == 0, f"{name}: status {status} after {stop.name}", demo)
            check(demo.text().splitlines()[-1] == '{"event":"unloaded"}',
                  f"{name}: the last line is not the unload", demo)
        finally:
            demo.close()
        print(f"ok: {name}")


def quits_at_quit_from_a_pipe(args):
    """Lines from a pipe reach the stand-in after the bridge's check, and
    "quit" among them ends the demo with status 0."""
    port = free_port()
    demo = Demo(args, port, subprocess.PIPE)
    try:
        demo.proc.stdin.write(b"command ConnectQuorvel\nquit\n")
        demo.proc.stdin.close()
        status = demo.finish()
        lines = demo.text().splitlines()
        check(status == 0, f"quit from a pipe: status {status}", demo)
        bridge = next(i for i, line in enumerate(lines) if line.startswith("Bridge:"))
        command = lines.index('{"event":"command","name":"ConnectQuorvel","result":true}')
        check(bridge < command and lines[-1] == '{"event":"unloaded"}',
              "quit from a pipe: the order of the output", demo)
    finally:
        demo.close()
    print("ok: quit from a pipe")


def stops_at_ctrl_c_and_ctrl_d_on_a_terminal(args):
    """On a terminal Ctrl-C stops the demo, and Ctrl-D (the terminal's end of
    input) stops it like "quit": the add-in is unloaded, status 0."""
    for name, keys in (("Ctrl-C on a terminal", b"\x03"), ("Ctrl-D on a terminal", b"\x04")):
        port = free_port()
        folder = tempfile.mkdtemp(prefix="demo-test-")
        env = dict(os.environ, BUILD_DIR=args.build_dir, DEMO_DIR=folder,
                   MEDIT_LOCAL_PORT=str(port))
        pid, fd = pty.fork()
        if pid == 0:
            os.execvpe("bash", ["bash", os.path.join(args.source_dir, "scripts", "demo"),
                                "--no-build"], env)
        output = b""
        try:
            deadline = time.monotonic() + TIMEOUT
            sent = False
            while time.monotonic() < deadline:
                ready, _, _ = select.select([fd], [], [], 0.2)
                if ready:
                    try:
                        chunk = os.read(fd, 4096)
                    except OSError:
                        break
                    if not chunk:
                        break
                    output += chunk
                if not sent and b"Commands on this terminal" in output:
                    os.write(fd, keys)
                    sent = True
            status = None
            while status is None and time.monotonic() < deadline:
                done, wait_status = os.waitpid(pid, os.WNOHANG)
                if done:
                    pid = 0
                    status = os.waitstatus_to_exitcode(wait_status)
                else:
                    time.sleep(0.05)
            text = output.decode("utf-8", "replace")
            check(sent and status == 0 and '{"event":"unloaded"}' in text,
                  f"{name}: status {status}; output:\n{text}")
        finally:
            if pid:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            os.close(fd)
            shutil.rmtree(folder, ignore_errors=True)
        print(f"ok: {name}")


def says_when_the_port_is_taken(args):
    """A program that listens on the port, or a connection that holds it as
    its local port: no address is printed, the message says which and how to
    choose another port, status 1, the holder never gets a byte, and the
    token files hold the earlier run's token again (a demo that serves on the
    port keeps working)."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    taken_port = listener.getsockname()[1]
    received = []

    def record():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(2)
                try:
                    received.append(conn.recv(4096))
                except OSError:
                    received.append(b"")

    threading.Thread(target=record, daemon=True).start()

    # A client socket bound to the port, connected elsewhere: the bind fails
    # with nothing to answer on the port (Linux lends ports of its ephemeral
    # range to such sockets).
    peer = socket.socket()
    peer.bind(("127.0.0.1", 0))
    peer.listen(1)
    client = socket.socket()
    client.bind(("127.0.0.1", 0))
    client.connect(peer.getsockname())
    client_port = client.getsockname()[1]

    names = shutil.which("ss") is not None
    for name, port, says in (("a program listens", taken_port, "is taken"),
                             ("a connection holds it", client_port, "nothing answers")):
        demo = Demo(args, port, subprocess.DEVNULL, earlier_token="earlier-token-0123")
        try:
            status = demo.finish()
            err = demo.text("err")
            check(status == 1, f"{name}: status {status}", demo)
            check("Bridge:" not in demo.text(), f"{name}: an address was printed", demo)
            check(str(port) in err and says in err and "MEDIT_LOCAL_PORT=" in err,
                  f"{name}: the message", demo)
            if names:
                check(f"(pid {os.getpid()})" in err, f"{name}: the holder is not named", demo)
            else:
                check("iproute2" in err, f"{name}: no word on ss", demo)
            check(demo.text().splitlines()[-1] == '{"event":"unloaded"}',
                  f"{name}: the add-in was not unloaded", demo)
            check(read_token_files(demo, name) == "earlier-token-0123",
                  f"{name}: the earlier token was not put back", demo)
        finally:
            demo.close()
        print(f"ok: {name}")
    listener.close()
    client.close()
    peer.close()
    check(all(chunk == b"" for chunk in received),
          f"the program on the port received {received!r}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--build-dir", required=True)
    args = parser.parse_args()
    runs_until_a_signal(args)
    quits_at_quit_from_a_pipe(args)
    stops_at_ctrl_c_and_ctrl_d_on_a_terminal(args)
    says_when_the_port_is_taken(args)


if __name__ == "__main__":
    try:
        main()
    except AssertionError as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        sys.exit(1)
