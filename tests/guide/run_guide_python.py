#!/usr/bin/env python3
"""Runs the Python blocks of docs/integrators.md against the host stand-in.

The blocks (fenced as python at the start of a line) are run in one namespace,
as an application would paste them, with the environment of a workstation:
PROGRAMDATA names a temporary folder whose token file the stand-in's add-in
reads too, MEDIT_LOCAL_PORT a free port, MEDIT_LOCAL_TOKEN is unset. Then:
  - read_token() over a table of token files, by the add-in's rules;
  - call() of /health with the token read from the file: 200;
  - download_all() on a case of 26 missing scans whose first 20 downloads fail
    every time: every scan is tried once, the 20 failures come back, and the
    6 scans after them are on disk.
Python's standard library only.
"""

import argparse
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


# (what the file holds, None: no file; what read_token gives)
TOKEN_FILES = [
    (TOKEN.encode() + b"\r\n", TOKEN),
    (b" \t" + TOKEN.encode() + b" \t\n\n", TOKEN),
    (b"8-bytes!", "8-bytes!"),
    (b"seven77\n", None),  # shorter than 8 bytes: the add-in takes its fallback token
    (None, None),  # no file: likewise
    (b"\n" + TOKEN.encode(), None),  # a leading line break stays part of the token
    (b"guide-test\ntoken", None),  # so does one inside
]


def check_read_token(namespace, program_data):
    problems = []
    for content, expected in TOKEN_FILES:
        write_token_file(program_data, content)
        got = namespace["read_token"]()
        if got != expected:
            problems.append(f"read_token() of {content!r}: {got!r}, expected {expected!r}")
    write_token_file(program_data, b"from-the-file")
    os.environ["MEDIT_LOCAL_TOKEN"] = "from-the-environment"
    if namespace["read_token"]() != "from-the-environment":
        problems.append("read_token(): MEDIT_LOCAL_TOKEN does not override the file")
    del os.environ["MEDIT_LOCAL_TOKEN"]
    return problems


def check_download_all(namespace, token, folder):
    problems = []
    plain_call = namespace["call"]
    posts = []

    def bounded_call(*args, **kwargs):
        # A loop that asks again for the same files would never end.
        if args[1] == "POST":
            posts.append(args[2])
            if len(posts) > 10:
                raise RuntimeError("download_all: more than 10 download requests")
        return plain_call(*args, **kwargs)

    namespace["call"] = bounded_call
    try:
        failed = namespace["download_all"](token, CASE)
    except RuntimeError as error:
        return [str(error)]
    finally:
        namespace["call"] = plain_call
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


def check_verify_bridge(namespace, token):
    """The impostor check passes with the bridge's token and refuses another."""
    port = int(os.environ["MEDIT_LOCAL_PORT"])
    problems = []
    try:
        namespace["verify_bridge"](token, port)
    except Exception as error:  # noqa: BLE001 - any failure is the finding
        problems.append(f"verify_bridge with the bridge's token: {error}")
    try:
        namespace["verify_bridge"]("not-" + token, port)
        problems.append("verify_bridge with another token: no error")
    except RuntimeError as error:
        if "wrong proof" not in str(error):
            problems.append(f"verify_bridge with another token: {error}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--guide", required=True)
    parser.add_argument("--host-sim", required=True)
    args = parser.parse_args()

    namespace = {"__name__": "guide"}
    for number, block in enumerate(python_blocks(args.guide), 1):
        exec(compile(block, f"{args.guide} python block {number}", "exec"), namespace)

    with tempfile.TemporaryDirectory(prefix="quorvel-guide-") as folder:
        program_data = os.path.join(folder, "ProgramData")
        os.environ.pop("MEDIT_LOCAL_TOKEN", None)
        os.environ["PROGRAMDATA"] = program_data
        os.environ["MEDIT_LOCAL_PORT"] = str(free_port())
        problems = check_read_token(namespace, program_data)

        write_token_file(program_data, TOKEN.encode() + b"\r\n")
        process = start_host_sim(args.host_sim, folder, dict(os.environ))
        try:
            token = namespace["read_token"]()
            health = namespace["call"](token, "GET", "/health", kind="health")
            if health != (200, {"ok": True, "service": "medit-quorvel-addin"}):
                problems.append(f"call(GET /health) with the file's token: {health}")
            wrong = namespace["call"]("not-" + TOKEN, "GET", "/health", kind="health")
            if wrong != (401, {"error": "unauthorized"}):
                problems.append(f"call(GET /health) with another token: {wrong}")
            problems += check_verify_bridge(namespace, token)
            problems += check_download_all(namespace, token, folder)
        finally:
            try:
                process.communicate("quit\n", timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()

    for problem in problems:
        print(f"PROBLEM: {problem}")
    print(f"guide: {len(problems)} problems" if problems else "guide: the Python blocks work")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
