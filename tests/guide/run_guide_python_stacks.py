#!/usr/bin/env python3
"""Runs the guide's recipe for one Python HTTP stack (its block fenced as
"python requests" or "python httpx", after the standard-library blocks it
builds on) against the host stand-in and against programs that took the
bridge's port:
  - the bridge's token opens /health and a case's files; 12 requests on one
    client come over 3 connections (the bridge ends one after 5 requests, the
    proof being the first), each proved; after 4.5 idle seconds the next
    request goes on a new connection, proved too;
  - with http_proxy, HTTP_PROXY, ALL_PROXY pointing at a recording listener
    and a .netrc for 127.0.0.1 (NETRC), a request reaches the bridge's port
    directly, with the Bearer token as its only Authorization, and the
    listener receives nothing;
  - across the bridge's restart, with a program without the token on the port
    in between (one that gives no proof, one that proves another token), the
    client kept from before and a new one both fail with BridgeIdentityError
    and that program never receives the token; once the bridge is back the
    kept client works again;
  - a program that accepts and never answers: a connect time-out of the
    stack's own kind; one that closes at once: the stack's connection error.
Debian's python3-requests (urllib3) or python3-httpx.

  run_guide_python_stacks.py --stack requests|httpx --guide FILE --host-sim PATH
"""

import argparse
import os
import re
import socket
import struct
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_guide_python as guide  # noqa: E402 - the helpers of the standard-library test

TOKEN = "guide-stack-token-0123456789abcdef"
OTHER = "guide-stack-other-token-fedcba98"


def stack_block(path, stack):
    with open(path, encoding="utf-8") as file:
        text = file.read()
    blocks = re.findall(rf"^```python {stack}\n(.*?)^```$", text, flags=re.MULTILINE | re.DOTALL)
    if len(blocks) != 1:
        raise SystemExit(f"{path}: {len(blocks)} blocks fenced as python {stack}, expected one")
    return blocks[0]


class Stack:
    """What differs between requests and httpx: how a client is made and called, and the
    errors it raises for a connection that failed."""

    def __init__(self, name, namespace):
        self.name = name
        self.ns = namespace
        if name == "requests":
            import requests

            self.versions = f"requests {requests.__version__}, urllib3 {__import__('urllib3').__version__}"
            from urllib3.exceptions import NewConnectionError

            self.connect_timeout = requests.exceptions.ConnectTimeout
            self.connection_error = requests.exceptions.ConnectionError
            # urllib3's error of a connection that failed before a request was written on it
            # (not "Connection aborted", which a request that was sent gets as well)
            self.before_request = lambda error: isinstance(
                getattr(error.args[0] if error.args else None, "reason", None), NewConnectionError)
        else:
            import httpcore
            import httpx

            self.versions = f"httpx {httpx.__version__}, httpcore {httpcore.__version__}"
            self.connect_timeout = httpx.ConnectTimeout
            self.connection_error = httpx.ConnectError
            self.before_request = lambda error: True  # ConnectError: the connect phase's

    def client(self, token, port):
        if self.name == "requests":
            return self.ns["bridge_session"](token, port)
        return self.ns["bridge_httpx_client"](token, port)

    def call(self, client, method, path, timeout=(10, 30)):
        """(status, parsed body or None)."""
        if self.name == "requests":
            answer = client.request(method, client.bridge_url + path, json={} if method == "POST"
                                    else None, timeout=timeout)
        else:
            import httpx

            answer = client.request(method, path, json={} if method == "POST" else None,
                                    timeout=httpx.Timeout(timeout[1], connect=timeout[0]))
        return answer.status_code, (answer.json() if answer.content else None)

    def close(self, client):
        client.close()


class Recorder:
    """A listener that keeps what it receives and answers nothing: with `resets`, it resets
    each connection once the first bytes arrived (a close with SO_LINGER 0)."""

    def __init__(self, port=0, resets=False):
        self.server = socket.create_server(("127.0.0.1", port))
        self.port = self.server.getsockname()[1]
        self.resets = resets
        self.received = bytearray()
        self.connections = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            self.connections.append(connection)
            threading.Thread(target=self._keep, args=(connection,), daemon=True).start()

    def _keep(self, connection):
        while True:
            try:
                chunk = connection.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            self.received += chunk
            if self.resets:
                connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                connection.close()
                return

    def close(self):
        self.server.shutdown(socket.SHUT_RDWR)
        self.server.close()
        for connection in self.connections:
            connection.close()


def counting_proofs(namespace):
    """Wraps the guide's check_proof, which the recipes call on each new connection; returns
    the list that grows by one per proof that passed."""
    proofs = []
    plain = namespace["check_proof"]

    def counted(*args, **kwargs):
        plain(*args, **kwargs)
        proofs.append(1)

    namespace["check_proof"] = counted
    return proofs


def check_connections(stack, proofs, port):
    problems = []
    client = stack.client(TOKEN, port)
    try:
        health = stack.call(client, "GET", "/health")
        if health != (200, {"ok": True, "service": "medit-quorvel-addin"}):
            problems.append(f"GET /health: {health}")
        status, files = stack.call(client, "GET", f"/case/{guide.CASE}/files")
        if status != 200 or len(files) != len(guide.FAILING) + len(guide.LATER) + 1:
            problems.append(f"GET /case/{guide.CASE}/files: {status}")
        stack.close(client)
        client = stack.client(TOKEN, port)
        proofs.clear()
        statuses = [stack.call(client, "GET", "/health")[0] for _ in range(12)]
        if statuses != [200] * 12 or len(proofs) != 3:
            problems.append(f"12 requests on one client: {statuses}, {len(proofs)} proved connections")
        # A connection with requests left (the proof and one request of its 5), then idle.
        stack.close(client)
        client = stack.client(TOKEN, port)
        proofs.clear()
        stack.call(client, "GET", "/health")
        time.sleep(4.5)
        status = stack.call(client, "GET", "/health")[0]
        if status != 200 or len(proofs) != 2:
            problems.append(f"a request after 4.5 idle seconds: {status}, went on a kept connection"
                            if len(proofs) == 1 else f"after 4.5 idle seconds: {status}, {len(proofs)}")
        try:
            stack.ns["bridge_session" if stack.name == "requests" else "bridge_httpx_client"]
            other = stack.client(OTHER, port)
            try:
                stack.call(other, "GET", "/health")
                problems.append("another token: no error")
            except stack.ns["BridgeIdentityError"] as error:
                if error.reason != "wrong proof":
                    problems.append(f"another token: {error}")
            finally:
                stack.close(other)
        except Exception as error:  # noqa: BLE001 - any failure is the finding
            problems.append(f"another token: {type(error).__name__}: {error}")
    finally:
        stack.close(client)
    return problems


def check_proxy_and_netrc(stack, folder):
    """The environment of a lab network: a proxy for every scheme, and a .netrc that names the
    loopback address. The request goes to the port itself, with the token as its only
    Authorization; the proxy receives nothing."""
    proxy = Recorder()
    netrc = os.path.join(folder, "netrc")
    with open(netrc, "w", encoding="ascii") as file:
        file.write("machine 127.0.0.1 login lab password netrc-secret\n")
    os.chmod(netrc, 0o600)
    names = ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "NETRC")
    saved = {name: os.environ.get(name) for name in names}
    for name in names[:4]:
        os.environ[name] = f"http://127.0.0.1:{proxy.port}"
    os.environ["NETRC"] = netrc
    for name in ("no_proxy", "NO_PROXY"):
        saved[name] = os.environ.pop(name, None)
    port = guide.free_port()
    taker = guide.PortTaker(port, guide.proving(TOKEN))
    problems = []
    try:
        client = stack.client(TOKEN, port)
        try:
            status = stack.call(client, "GET", "/health", timeout=(5, 5))[0]
            if status != 200:
                problems.append(f"with a proxy and a .netrc set: {status}")
        except Exception as error:  # noqa: BLE001 - any failure is the finding
            problems.append(f"with a proxy and a .netrc set: {type(error).__name__}: {error}")
        finally:
            stack.close(client)
        time.sleep(0.2)
        if proxy.received:
            problems.append(f"the proxy received {bytes(proxy.received)[:300]!r}")
        sent = re.findall(r"^authorization:[^\r]*", taker.text(), flags=re.I | re.M)
        if sent != [f"Authorization: Bearer {TOKEN}"]:
            problems.append(f"the request's Authorization headers: {sent}")
    finally:
        taker.close()
        proxy.close()
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
    return problems


def check_restart(stack, binary, folder, port):
    """A client kept from before the bridge stopped, and a new one, against a program without
    the token on the port: BridgeIdentityError, and the token never reaches that program."""
    problems = []
    identity_error = stack.ns["BridgeIdentityError"]
    process = guide.start_host_sim(binary, folder, dict(os.environ))
    kept = stack.client(TOKEN, port)
    try:
        if stack.call(kept, "GET", "/health")[0] != 200:
            problems.append("before the restart: the bridge did not answer")
    finally:
        guide.stop_host_sim(process)
    for proof_of, reason in ((None, "no proof"), (guide.PUBLIC_FALLBACK, "wrong proof")):
        taker = guide.PortTaker(port, guide.proving(proof_of))
        fresh = stack.client(TOKEN, port)
        try:
            for name, client, method in (("the kept client's GET", kept, "GET"),
                                         ("the kept client's POST", kept, "POST"),
                                         ("a new client's GET", fresh, "GET")):
                try:
                    stack.call(client, method, "/case/1/files" if method == "GET"
                               else f"/case/{guide.CASE}/download")
                    problems.append(f"{name} to a program that gives {reason}: no error")
                except identity_error as error:
                    if error.reason != reason:
                        problems.append(f"{name} to a program that gives {reason}: {error}")
                except Exception as error:  # noqa: BLE001 - any failure is the finding
                    problems.append(f"{name} to a program that gives {reason}: "
                                    f"{type(error).__name__}: {error}")
            received = taker.text()
            if "authorization" in received.lower() or TOKEN in received:
                problems.append(f"the program that gives {reason} received the token: {received!r}")
            if len(re.findall(r"^quorvel-challenge:", received, re.I | re.M)) < 3:
                problems.append(f"the program that gives {reason} was not asked: {received!r}")
        finally:
            stack.close(fresh)
            taker.close()
    process = guide.start_host_sim(binary, folder, dict(os.environ))
    try:
        status = stack.call(kept, "GET", "/case/1/files")[0]
        if status != 200:
            problems.append(f"after the restart: the kept client: {status}")
    except Exception as error:  # noqa: BLE001 - any failure is the finding
        problems.append(f"after the restart: the kept client: {type(error).__name__}: {error}")
    finally:
        stack.close(kept)
        guide.stop_host_sim(process)
    return problems


def check_failed_connections(stack):
    """A listener that never answers the proof, and one that resets the connection: the
    stack's own time-out and connection error, the token unsent."""
    problems = []
    for resets, expected in ((False, stack.connect_timeout), (True, stack.connection_error)):
        what = "resets" if resets else "is silent"
        listener = Recorder(resets=resets)
        client = stack.client(TOKEN, listener.port)
        started = time.monotonic()
        try:
            stack.call(client, "GET", "/health", timeout=(1, 1))
            problems.append(f"a listener that {what}: no error")
        except expected as error:
            if resets and not stack.before_request(error):
                problems.append(f"a listener that resets: {error!r}, not the error of a "
                                "connection that failed before the request was written")
            if time.monotonic() - started > 5:
                problems.append(f"a silent listener: the error came after {time.monotonic() - started:.1f} s")
        except Exception as error:  # noqa: BLE001 - any failure is the finding
            problems.append(f"a listener that {what}: "
                            f"{type(error).__name__}: {error}, expected {expected.__name__}")
        finally:
            stack.close(client)
            listener.close()
        if TOKEN.encode() in listener.received:
            problems.append("a listener without the proof received the token")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--stack", required=True, choices=("requests", "httpx"))
    parser.add_argument("--guide", required=True)
    parser.add_argument("--host-sim", required=True)
    args = parser.parse_args()
    binary = os.path.abspath(args.host_sim)

    namespace = {"__name__": "guide"}
    blocks = guide.python_blocks(args.guide) + [stack_block(args.guide, args.stack)]
    for number, block in enumerate(blocks, 1):
        exec(compile(block, f"{args.guide} python block {number}", "exec"), namespace)
    stack = Stack(args.stack, namespace)
    print(f"guide: {stack.versions}, Python {sys.version.split()[0]}")
    proofs = counting_proofs(namespace)

    with tempfile.TemporaryDirectory(prefix=f"quorvel-guide-{args.stack}-") as folder:
        program_data = os.path.join(folder, "ProgramData")
        os.environ.pop("MEDIT_LOCAL_TOKEN", None)
        os.environ["PROGRAMDATA"] = program_data
        port = guide.free_port()
        os.environ["MEDIT_LOCAL_PORT"] = str(port)
        guide.write_token_file(program_data, TOKEN.encode() + b"\r\n")
        problems = []
        process = guide.start_host_sim(binary, folder, dict(os.environ))
        try:
            problems += check_connections(stack, proofs, port)
        finally:
            guide.stop_host_sim(process)
        problems += check_proxy_and_netrc(stack, folder)
        problems += check_restart(stack, binary, folder, port)
        problems += check_failed_connections(stack)

    for problem in problems:
        print(f"PROBLEM: {problem}")
    print(f"guide: {len(problems)} problems" if problems else f"guide: the {args.stack} recipe works")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
