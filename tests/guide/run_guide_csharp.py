#!/usr/bin/env python3
"""Runs the guide's C# sample for .NET Framework and Mono (the csharp block of
docs/integrators.md that holds LegacyBridge) under Mono against the host
stand-in: one LegacyBridge object across the bridge's restarts. The bridge
answers, then stops; a program without the token takes the port (one that
gives no proof, one that gives the proof of another token), keeping every
byte it receives; the object's calls fail with BridgeIdentityException and
that program never receives the token; the bridge comes back and the object
works again, also after a restart with a rotated token; a 401 on a proven
connection makes it read the token again. Needs mcs and mono.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_guide_python as common  # noqa: E402 - the stand-in's helpers

TOKEN = "guide-csharp-token-0123456789abcdef"
ROTATED = "guide-csharp-rotated-token-fedcba98"


def legacy_block(guide):
    with open(guide, encoding="utf-8") as file:
        blocks = re.findall(r"^```csharp\n(.*?)^```$", file.read(), flags=re.M | re.S)
    found = [block for block in blocks if "class LegacyBridge" in block]
    if len(found) != 1:
        raise SystemExit(f"{guide}: {len(found)} csharp blocks hold LegacyBridge")
    return found[0]


class Check:
    """The compiled check program, one LegacyBridge object for its lifetime."""

    def __init__(self, exe, port, token_file):
        self.process = subprocess.Popen(["mono", exe, str(port), token_file], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, encoding="utf-8")

    def ask(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().rstrip("\n")

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--guide", required=True)
    parser.add_argument("--host-sim", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    binary = os.path.abspath(args.host_sim)
    os.makedirs(args.work, exist_ok=True)
    source = os.path.join(args.work, "guide.cs")
    with open(source, "w", encoding="utf-8") as file:
        file.write(legacy_block(args.guide))
    exe = os.path.join(args.work, "check.exe")
    here = os.path.dirname(os.path.abspath(__file__))
    compiled = subprocess.run(["mcs", "-langversion:5", f"-out:{exe}", source,
                               os.path.join(here, "LegacyBridgeCheck.cs")],
                              capture_output=True, text=True)
    if compiled.returncode != 0:
        print(compiled.stdout + compiled.stderr)
        print("guide: the C# sample does not compile")
        return 1

    problems = []

    def expect(what, got, pattern):
        if not re.match(pattern, got):
            problems.append(f"{what}: {got!r}")

    with tempfile.TemporaryDirectory(prefix="quorvel-guide-csharp-") as folder:
        program_data = os.path.join(folder, "ProgramData")
        os.environ.pop("MEDIT_LOCAL_TOKEN", None)
        os.environ["PROGRAMDATA"] = program_data
        port = common.free_port()
        os.environ["MEDIT_LOCAL_PORT"] = str(port)
        common.write_token_file(program_data, TOKEN.encode() + b"\r\n")
        token_file = os.path.join(program_data, "Quorvel", "medit-local-token")
        check = Check(exe, port, token_file)
        try:
            process = common.start_host_sim(binary, folder, dict(os.environ))
            try:
                expect("health", check.ask("GET /health"), r'answer 200 \{"ok":true')
                expect("files", check.ask("GET /case/1/files"), r"answer 200 \[")
                expect("download", check.ask('POST /case/1/download {"fileIds":[2147483647]}'),
                       r'answer 200 \{"caseItemID":1,"remaining":0,"results":\[\]\}')
            finally:
                common.stop_host_sim(process)
            for proof_of, outcome in ((None, "no-proof"), (common.PUBLIC_FALLBACK, "wrong-proof")):
                taker = common.PortTaker(port, common.proving(proof_of))
                try:
                    expect(f"{outcome}: GET", check.ask("GET /health"), outcome + " ")
                    expect(f"{outcome}: POST", check.ask("POST /case/1/download {}"), outcome + " ")
                    received = taker.text()
                    if "authorization" in received.lower() or TOKEN in received:
                        problems.append(f"{outcome}: the program received the token: {received!r}")
                    if len(re.findall(r"^quorvel-challenge:", received, re.I | re.M)) != 2:
                        problems.append(f"{outcome}: the program was not asked: {received!r}")
                finally:
                    taker.close()
            process = common.start_host_sim(binary, folder, dict(os.environ))
            try:
                expect("after the restart", check.ask("GET /health"), r"answer 200 ")
            finally:
                common.stop_host_sim(process)
            common.write_token_file(program_data, ROTATED.encode() + b"\r\n")
            process = common.start_host_sim(binary, folder, dict(os.environ))
            try:
                expect("after a rotation", check.ask("GET /case/1/files"), r"answer 200 \[")
            finally:
                common.stop_host_sim(process)
        finally:
            check.close()

        # A 401 on a proven connection while the file holds another token.
        common.write_token_file(program_data, TOKEN.encode())
        port = common.free_port()
        holder = [TOKEN]

        def answer(head):
            if common.challenge_of(head) is not None:
                return common.proving(holder[0])(head)
            if f"Authorization: Bearer {ROTATED}\r" in head + "\r":
                return 200, []
            holder[0] = ROTATED
            common.write_token_file(program_data, ROTATED.encode())
            return 401, []

        taker = common.PortTaker(port, answer)
        check = Check(exe, port, token_file)
        try:
            expect("a 401, then the rotated token", check.ask("GET /health"), r"answer 200 ")
            sent = re.findall(r"^(Authorization: [^\r]*|Quorvel-Challenge)", taker.text(), re.M)
            if sent != ["Quorvel-Challenge", f"Authorization: Bearer {TOKEN}",
                        "Quorvel-Challenge", f"Authorization: Bearer {ROTATED}"]:
                problems.append(f"a 401, then the rotated token: {sent}")
        finally:
            check.close()
            taker.close()

    for problem in problems:
        print(f"PROBLEM: {problem}")
    print(f"guide: {len(problems)} problems" if problems else "guide: the C# sample works")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
