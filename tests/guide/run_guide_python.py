#!/usr/bin/env python3
"""Runs the Python blocks of docs/integrators.md against the host stand-in.

The blocks (fenced as python at the start of a line) are run in one namespace,
as an application would paste them, with the environment of a workstation:
PROGRAMDATA names a temporary folder whose token file the stand-in's add-in
reads too, MEDIT_LOCAL_PORT a free port, MEDIT_LOCAL_TOKEN is unset. Then:
  - read_token() over the add-in's table of token files and variables, each
    row against medit-host-sim started on that workstation: the row's token
    or its refusal; a token read passes verify_bridge and opens /health; and
    the bridge proves the token the table says the add-in took;
  - read_token()'s reasons for a file this account may not read, no
    PROGRAMDATA, a folder or a named pipe (without blocking) in the file's
    place, a file of more than 8192 bytes;
  - Bridge.call() of /health with the file's token (200) and another (401);
    verify_bridge with the bridge's token and with another;
  - one BridgeConnection for 12 requests: each of its connections proved;
    one to a program that never answers gives up after its proof_timeout;
  - download_all() on a case of 26 missing scans whose first 20 downloads fail
    every time: every scan is tried once, the 20 failures come back, and the
    6 scans after them are on disk;
  - one Bridge and one BridgeConnection across the bridge's restarts: a
    program without the token that took the port in between never receives
    it; after a restart with a rotated token the same Bridge goes on;
  - a 401 on a proven connection makes Bridge read the token file again.
Python's standard library only.
"""

import argparse
import base64
import hashlib
import hmac
import http.client
import json
import os
import queue
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

TOKEN = "guide-test-token-0123456789abcdef"
CASE = 1
FAILING = list(range(101, 121))  # the first 20 scans: their download fails with code 9
LATER = list(range(121, 127))  # the 6 scans after them


def python_blocks(guide):
    with open(guide, encoding="utf-8") as file:
        text = file.read()
    blocks = re.findall(r"^```python\n(.*?)^```$", text, flags=re.MULTILINE | re.DOTALL)
    if not blocks:
        raise SystemExit(f"{guide}: no python block")
    return blocks


def workstation():
    files = [
        {
            "id": file_id,
            "type": 1,
            "downloadTo": f"${{STORAGE}}/{CASE}/scan-{file_id}.stl",
            "info": {
                "CaseItemFileID": file_id,
                "CaseItemID": CASE,
                "FileName": f"scan-{file_id}.stl",
                "FileFullPath": "",
                "UploadStatus": 2,
                "FileSizeInByte": 1000,
            },
        }
        for file_id in FAILING + LATER
    ]
    files.append({"id": 200, "type": 3, "info": {"CaseItemFileID": 200, "FileName": "a.pdf"}})
    failures = [{"call": "downloadFile", "id": file_id, "code": 9} for file_id in FAILING]
    return {"cases": [{"id": CASE, "files": files}], "failures": failures}


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def start_host_sim(binary, folder, environment):
    ws = os.path.join(folder, "workstation.json")
    with open(ws, "w", encoding="utf-8") as file:
        json.dump(workstation(), file)
    process = subprocess.Popen(
        [binary, "--workstation", ws, "--storage", os.path.join(folder, "storage"),
         "--call-log", os.path.join(folder, "calls.jsonl")],
        cwd=folder,
        env=environment,
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        text=True,
    )
    events = queue.Queue()
    threading.Thread(target=lambda: [events.put(l) for l in process.stdout], daemon=True).start()
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            if json.loads(events.get(timeout=1)).get("event") == "ready":
                return process
        except queue.Empty:
            continue
    process.kill()
    raise SystemExit(f"{binary} did not get ready")


def write_token_file(program_data, content):
    folder = os.path.join(program_data, "Quorvel")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "medit-local-token")
    if content is None:
        if os.path.exists(path):
            os.remove(path)
        return
    with open(path, "wb") as file:
        file.write(content)
    os.chmod(path, 0o600)


PUBLIC_FALLBACK = "lab-passkey-swap-it"


def piece_bytes(pieces):
    """The bytes of a row of the token table (see its "about")."""
    data = b""
    for piece in pieces:
        if "text" in piece:
            data += piece["text"].encode("utf-8")
        elif "utf16le" in piece:
            data += b"\xff\xfe" + piece["utf16le"].encode("utf-16-le")
        elif "utf16be" in piece:
            data += b"\xfe\xff" + piece["utf16be"].encode("utf-16-be")
        elif "hex" in piece:
            data += bytes.fromhex(piece["hex"])
        else:
            data += PUBLIC_FALLBACK.encode("ascii")
    return data


def check_row(namespace, row, binary, folder):
    """read_token() on the workstation of one row, then that workstation's bridge."""
    problems = []
    expected = row["client"]
    try:
        token = namespace["read_token"]()
        if token != expected:
            problems.append(f"read_token(): {token!r}, expected {expected!r}")
    except namespace["TokenUnusable"] as error:
        token = None
        if not isinstance(expected, dict) or expected["refused"] not in str(error):
            problems.append(f"read_token() refused: {error}; expected {expected!r}")
    process = start_host_sim(binary, folder, dict(os.environ))
    try:
        port = int(os.environ["MEDIT_LOCAL_PORT"])
        addin = row["addin"] if row["addin"] is not None else PUBLIC_FALLBACK
        try:
            namespace["verify_bridge"](addin, port)
        except Exception as error:  # noqa: BLE001 - any failure is the finding
            problems.append(f"the add-in's token per the table, {addin!r}: {error}")
        if token is not None:
            try:
                bridge = namespace["Bridge"](lambda: token, port)
                status, _ = bridge.call("GET", "/health", kind="health")
                if status != 200:
                    problems.append(f"GET /health with {token!r}: {status}")
            except Exception as error:  # noqa: BLE001 - any failure is the finding
                problems.append(f"GET /health with {token!r}: {error}")
    finally:
        stop_host_sim(process)
    return [f"{row['name']}: {problem}" for problem in problems]


def check_token_table(namespace, table_path, binary, folder, program_data):
    with open(table_path, encoding="utf-8") as file:
        table = json.load(file)
    problems = []
    for row in table["files"]:
        content = None if row["content"] is None else piece_bytes(row["content"])
        write_token_file(program_data, content)
        os.environ["MEDIT_LOCAL_PORT"] = str(free_port())
        problems += check_row(namespace, row, binary, folder)
    write_token_file(program_data, table["environmentFile"].encode("utf-8"))
    for row in table["environment"]:
        os.environ["MEDIT_LOCAL_TOKEN"] = piece_bytes(row["variable"]).decode("utf-8")
        os.environ["MEDIT_LOCAL_PORT"] = str(free_port())
        problems += check_row(namespace, row, binary, folder)
    del os.environ["MEDIT_LOCAL_TOKEN"]
    if not table["files"] or not table["environment"]:
        problems.append("the token table has no rows")
    return problems


class PortTaker:
    """A program without the token on the bridge's port: answers every request head with
    `answer(head)` -> (status, extra header lines), and keeps every byte it was sent."""

    def __init__(self, port, answer):
        self.answer = answer
        self.received = bytearray()
        self.lock = threading.Lock()
        self.server = socket.create_server(("127.0.0.1", port))
        self.connections = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            self.connections.append(connection)
            threading.Thread(target=self._serve, args=(connection,), daemon=True).start()

    def _serve(self, connection):
        pending = b""
        while True:
            try:
                chunk = connection.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                self.received += chunk
            pending += chunk
            while b"\r\n\r\n" in pending:
                head, pending = pending.split(b"\r\n\r\n", 1)
                status, lines = self.answer(head.decode("latin-1"))
                body = b'{"ok":true,"service":"medit-quorvel-addin"}'
                extra = "".join(line + "\r\n" for line in lines)
                connection.sendall(
                    f"HTTP/1.1 {status} X\r\nContent-Type: application/json\r\n{extra}"
                    f"Content-Length: {len(body)}\r\n\r\n".encode("latin-1") + body
                )

    def text(self):
        with self.lock:
            return self.received.decode("latin-1")

    def close(self):
        # A listening socket closed while accept() waits on it stays open on Linux: shut it
        # down first, which ends the wait.
        self.server.shutdown(socket.SHUT_RDWR)
        self.server.close()
        for connection in self.connections:
            connection.close()


def challenge_of(head):
    found = re.search(r"^quorvel-challenge:[ \t]*(\S+)", head, flags=re.IGNORECASE | re.MULTILINE)
    return found.group(1) if found else None


def proving(token):
    """An answer() for PortTaker that proves `token` (None: gives no proof)."""

    def answer(head):
        challenge = challenge_of(head)
        if token is None or challenge is None:
            return 200, []
        proof = hmac.new(token.encode(), b"quorvel-bridge-proof-v1:" + challenge.encode(),
                         hashlib.sha256).digest()
        return 200, ["Quorvel-Proof: " + base64.urlsafe_b64encode(proof).rstrip(b"=").decode()]

    return answer


def check_download_all(namespace, bridge, folder):
    problems = []
    plain_call = bridge.call
    posts = []

    def bounded_call(*args, **kwargs):
        # A loop that asks again for the same files would never end.
        if args[0] == "POST":
            posts.append(args[1])
            if len(posts) > 10:
                raise RuntimeError("download_all: more than 10 download requests")
        return plain_call(*args, **kwargs)

    bridge.call = bounded_call
    try:
        failed = namespace["download_all"](bridge, CASE)
    except RuntimeError as error:
        return [str(error)]
    finally:
        bridge.call = plain_call
    if sorted(r["fileId"] for r in failed) != FAILING or any(r["errorCode"] != 9 for r in failed):
        problems.append(f"download_all: failures {failed}")
    for file_id in LATER:
        if not os.path.exists(os.path.join(folder, "storage", str(CASE), f"scan-{file_id}.stl")):
            problems.append(f"download_all: scan {file_id} is not on disk")
    with open(os.path.join(folder, "calls.jsonl"), encoding="utf-8") as file:
        calls = [json.loads(line) for line in file if line.strip()]
    tried = sorted(c["args"][0] for c in calls if c.get("call") == "downloadFile")
    if tried != FAILING + LATER:
        problems.append(f"download_all: downloads asked of the host {tried}")
    return problems


def check_verify_bridge(namespace, token, port):
    """The impostor check passes with the bridge's token and refuses another."""
    problems = []
    try:
        namespace["verify_bridge"](token, port)
    except Exception as error:  # noqa: BLE001 - any failure is the finding
        problems.append(f"verify_bridge with the bridge's token: {error}")
    try:
        namespace["verify_bridge"]("not-" + token, port)
        problems.append("verify_bridge with another token: no error")
    except namespace["BridgeIdentityError"] as error:
        if error.reason != "wrong proof" or "wrong proof" not in str(error):
            problems.append(f"verify_bridge with another token: {error}")
    return problems


def check_proof_timeout(namespace):
    """A program on the port that accepts and never answers: BridgeConnection's proof gives up
    after its proof_timeout, not after the request's far longer time-out."""
    server = socket.create_server(("127.0.0.1", 0))
    try:
        connection = namespace["BridgeConnection"](TOKEN, server.getsockname()[1], timeout=15,
                                                   proof_timeout=1)
        started = time.monotonic()
        try:
            connection.request("GET", "/health")
            return ["a silent program on the port: the request went out"]
        except TimeoutError:
            waited = time.monotonic() - started
            return [] if waited < 5 else [f"a silent program on the port: {waited:.1f} s"]
        finally:
            connection.close()
    finally:
        server.close()


def check_reconnects(namespace, token, port):
    """One BridgeConnection for 12 requests: the bridge closes a connection after 5 requests
    (the proof is the first), so http.client reconnects twice, and each time proves first."""
    connection_class = namespace["BridgeConnection"]
    connects = []

    class Counted(connection_class):
        def connect(self):
            connects.append(1)
            super().connect()

    connection = Counted(token, port, timeout=10)
    statuses = []
    try:
        for _ in range(12):
            connection.request("GET", "/health")
            reply = connection.getresponse()
            reply.read()
            statuses.append(reply.status)
    finally:
        connection.close()
    if statuses != [200] * 12 or len(connects) != 3:
        return [f"one BridgeConnection, 12 requests: {statuses}, {len(connects)} connections"]
    return []


def request_on(connection, path="/health"):
    """A GET on a kept connection, repeated once on a new one after a connection error (a
    connection the other side closed), as the guide says."""
    for attempt in (1, 2):
        try:
            connection.request("GET", path)
            reply = connection.getresponse()
            reply.read()
            return reply.status
        except (ConnectionError, http.client.RemoteDisconnected):
            connection.close()
            if attempt == 2:
                raise
    return None


def check_restarts(namespace, binary, folder, program_data):
    """The bridge answers, then stops; a program without the token takes the port; the same
    objects' calls fail and that program never receives the token; the bridge comes back and
    they work again; after a restart with a rotated token the same Bridge goes on."""
    problems = []
    identity_error = namespace["BridgeIdentityError"]
    port = int(os.environ["MEDIT_LOCAL_PORT"])
    write_token_file(program_data, TOKEN.encode() + b"\r\n")
    process = start_host_sim(binary, folder, dict(os.environ))
    bridge = namespace["Bridge"]()
    kept = namespace["BridgeConnection"](TOKEN, port, timeout=10)
    try:
        if bridge.call("GET", "/case/1/files")[0] != 200 or request_on(kept) != 200:
            problems.append("before the restart: the bridge did not answer")
    finally:
        stop_host_sim(process)
    # The kept connection is now closed at the bridge's end: its next request fails on it and
    # is repeated once on a new connection, which must prove the program on the port first.
    for proof_of, reason in ((None, "no proof"), (PUBLIC_FALLBACK, "wrong proof")):
        taker = PortTaker(port, proving(proof_of))
        try:
            for name, attempt in (
                ("Bridge.call GET", lambda: bridge.call("GET", "/case/1/files")),
                ("Bridge.call POST", lambda: bridge.call("POST", f"/case/{CASE}/download", {})),
                ("the kept BridgeConnection", lambda: request_on(kept)),
            ):
                try:
                    attempt()
                    problems.append(f"{name} to a program that gives {reason}: no error")
                except identity_error as error:
                    if error.reason != reason:
                        problems.append(f"{name} to a program that gives {reason}: {error}")
            received = taker.text()
            if "authorization" in received.lower() or TOKEN in received:
                problems.append(f"the program that gives {reason} received the token: {received!r}")
            if len(re.findall(r"^quorvel-challenge:", received, re.I | re.M)) < 3:
                problems.append(f"the program that gives {reason} was not asked: {received!r}")
        finally:
            taker.close()
    process = start_host_sim(binary, folder, dict(os.environ))
    try:
        if bridge.call("GET", "/case/1/files")[0] != 200 or request_on(kept) != 200:
            problems.append("after the restart: the same objects do not work again")
    finally:
        kept.close()
        stop_host_sim(process)
    rotated = "guide-test-rotated-token-fedcba98"
    write_token_file(program_data, rotated.encode() + b"\r\n")
    process = start_host_sim(binary, folder, dict(os.environ))
    try:
        status = bridge.call("GET", "/case/1/files")[0]
        if status != 200 or bridge.token != rotated:
            problems.append(f"after a restart with a rotated token: {status}, {bridge.token!r}")
    finally:
        stop_host_sim(process)
    write_token_file(program_data, TOKEN.encode() + b"\r\n")
    return problems


def check_unauthorized_rotation(namespace, program_data):
    """A peer that proves the token Bridge holds but answers it 401, while the token file
    now holds another token, which the peer proves and accepts afterwards."""
    rotated = "guide-test-token-after-a-401"
    write_token_file(program_data, TOKEN.encode())
    holder = [TOKEN]
    port = free_port()

    def answer(head):
        if challenge_of(head) is not None:
            return proving(holder[0])(head)
        if f"Authorization: Bearer {rotated}" in head:
            return 200, []
        holder[0] = rotated
        write_token_file(program_data, rotated.encode())
        return 401, []

    taker = PortTaker(port, answer)
    try:
        bridge = namespace["Bridge"](port=port)
        status, _ = bridge.call("GET", "/health", kind="health")
        sent = re.findall(r"^(Authorization: [^\r]*|Quorvel-Challenge)", taker.text(), re.M)
        expected = ["Quorvel-Challenge", f"Authorization: Bearer {TOKEN}",
                    "Quorvel-Challenge", f"Authorization: Bearer {rotated}"]
        if status != 200 or sent != expected:
            return [f"a 401, then the rotated token: {status}, {sent}"]
        return []
    finally:
        taker.close()


class DeniedOpen:
    """The os module, except that os.open of `path` fails as for a file of another account."""

    def __init__(self, denied):
        self.denied = denied

    def __getattr__(self, name):
        return getattr(os, name)

    def open(self, path, *args, **kwargs):
        if os.fspath(path) == self.denied:
            raise PermissionError(13, "Permission denied", path)
        return os.open(path, *args, **kwargs)


def check_token_reasons(namespace, program_data):
    """What read_token says where the table cannot show it: a file this account may not read
    (the add-in, as another account, may), no PROGRAMDATA outside Windows, a folder or a named
    pipe in the file's place (read without blocking), a file longer than a few KiB."""
    problems = []
    path = os.path.join(program_data, "Quorvel", "medit-local-token")

    def reason(expected, unexpected=None):
        try:
            token = namespace["read_token"]()
            return [f"{expected}: read {token!r}"]
        except namespace["TokenUnusable"] as error:
            text = str(error)
            if expected not in text or (unexpected and unexpected in text):
                return [f"expected {expected!r}: {text}"]
            return []

    write_token_file(program_data, TOKEN.encode())
    namespace["os"] = DeniedOpen(path)
    try:
        problems += reason("unreadable to this account", "fallback")
    finally:
        namespace["os"] = os
    saved = os.environ.pop("PROGRAMDATA")
    try:
        problems += reason("PROGRAMDATA is not set", "C:\\ProgramData/")
    finally:
        os.environ["PROGRAMDATA"] = saved
    write_token_file(program_data, None)
    os.mkdir(path)
    problems += reason("not a regular file")
    os.rmdir(path)
    os.mkfifo(path)
    outcome = []
    reader = threading.Thread(target=lambda: outcome.extend(reason("not a regular file")),
                              daemon=True)
    reader.start()
    reader.join(5)
    if reader.is_alive():
        problems.append("read_token waits on a named pipe in the token file's place")
        with open(path, "wb"):  # lets the waiting open() go on
            pass
        reader.join(5)
    problems += outcome
    os.remove(path)
    write_token_file(program_data, b"a" * 8193)
    problems += reason("longer than 8192 bytes")
    write_token_file(program_data, b"a" * 8192)
    try:
        if namespace["read_token"]() != "a" * 8192:
            problems.append("a token of 8192 bytes: not read whole")
    except namespace["TokenUnusable"] as error:
        problems.append(f"a token of 8192 bytes: {error}")
    write_token_file(program_data, TOKEN.encode())
    return [f"read_token: {problem}" for problem in problems]


def stop_host_sim(process):
    try:
        process.communicate("quit\n", timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--guide", required=True)
    parser.add_argument("--host-sim", required=True)
    parser.add_argument("--token-table", required=True)
    args = parser.parse_args()
    args.host_sim = os.path.abspath(args.host_sim)

    namespace = {"__name__": "guide"}
    for number, block in enumerate(python_blocks(args.guide), 1):
        exec(compile(block, f"{args.guide} python block {number}", "exec"), namespace)

    with tempfile.TemporaryDirectory(prefix="quorvel-guide-") as folder:
        program_data = os.path.join(folder, "ProgramData")
        os.environ.pop("MEDIT_LOCAL_TOKEN", None)
        os.environ["PROGRAMDATA"] = program_data
        problems = check_token_table(namespace, args.token_table, args.host_sim, folder,
                                     program_data)
        problems += check_token_reasons(namespace, program_data)

        os.environ["MEDIT_LOCAL_PORT"] = str(free_port())
        port = int(os.environ["MEDIT_LOCAL_PORT"])
        write_token_file(program_data, TOKEN.encode() + b"\r\n")
        process = start_host_sim(args.host_sim, folder, dict(os.environ))
        try:
            bridge = namespace["Bridge"]()
            health = bridge.call("GET", "/health", kind="health")
            if health != (200, {"ok": True, "service": "medit-quorvel-addin"}):
                problems.append(f"Bridge.call(GET /health) with the file's token: {health}")
            wrong = namespace["Bridge"](lambda: "not-" + TOKEN)
            try:
                wrong.call("GET", "/health", kind="health")
                problems.append("Bridge.call(GET /health) with another token: no error")
            except namespace["BridgeIdentityError"] as error:
                if error.reason != "wrong proof":
                    problems.append(f"Bridge.call(GET /health) with another token: {error}")
            problems += check_verify_bridge(namespace, bridge.token, port)
            problems += check_reconnects(namespace, bridge.token, port)
            problems += check_download_all(namespace, bridge, folder)
        finally:
            stop_host_sim(process)
        problems += check_proof_timeout(namespace)
        problems += check_restarts(namespace, args.host_sim, folder, program_data)
        problems += check_unauthorized_rotation(namespace, program_data)

    for problem in problems:
        print(f"PROBLEM: {problem}")
    print(f"guide: {len(problems)} problems" if problems else "guide: the Python blocks work")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
