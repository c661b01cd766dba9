#!/usr/bin/env python3
"""Checks the bridge's answers against its API description, docs/openapi.yaml.

Every answer must belong to a route and a status that the description declares,
with the declared content type, and its body must be valid against the
declared schema (JSON Schema 2020-12, as OpenAPI 3.1 uses it). An answer to a
path or method that no route serves may only be the HTTP library's own 404 with
an empty body, one of the front door's answers (401, 403), which precede
routing, or one of the connection layer's empty answers (400, 413, 414, 415,
431, 501), which precede both. Where such a path looks like an operation's path
but for its IDs (/case/abc, /case/-1/files), the operation must declare that
empty 404: a 404 without content, or one marked "x-empty-when-unmatched". An
empty answer of the connection layer to a served path must find its status
declared without content, or marked "x-empty-from-connection-layer". A HEAD
answer never has a body, and its status must be declared for the HEAD
operation.

Every response of the description must declare the version header, and every
answer of the demo workstation must carry it with the description's
info.version. Every response but the connection layer's declares the proof
header; every demo request carries a challenge, and a proof that an answer
carries must be the right one (once one answer carries a proof, every answer
of the routes and of the front door must).

Two sources of answers:
  --route-tests BIN  runs the route test binary with QUORVEL_ANSWER_LOG set, so
                     that its fixture records every answer that the tests get;
  --host-sim BIN     starts the host stand-in on its demo workstation and sends
                     the requests that the description's examples show; each
                     answer must equal its example, and every example must be
                     sent. Then HEAD requests and requests that the connection
                     layer refuses, and the requests of HOST_RECORD_REQUESTS
                     to a workstation whose host records hold keys of
                     unexpected JSON types (workstation-boolean-upload-status.json).
Both together must reach every operation of the description at least once.
  --answers FILE     checks answers recorded earlier (JSON lines with "method",
                     "target", "status", "contentType", "body").
"""

import argparse
import base64
import collections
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
import urllib.parse

import jsonschema
import yaml

METHODS = ("get", "put", "post", "delete", "options", "head", "patch", "trace")
# The longest path, percent-decoded and without the query, that the bridge
# routes; a longer one gets the answer of a path that no route serves.
ROUTE_PATH_LIMIT = 256
# The front door answers these before any route is matched, for every path:
# first the Host check, then the token.
FRONT_DOOR = {401: "Unauthorized", 403: "ForbiddenHost"}
# The connection layer answers these, empty, before the front door.
CONNECTION_LAYER = {
    400: "MalformedRequest",
    413: "BodyTooLarge",
    414: "TargetTooLong",
    415: "BodyEncoded",
    431: "RequestHeadTooLarge",
    501: "CodingNotImplemented",
}
# The storage folder that the description's examples show.
EXAMPLE_STORAGE = "/home/lab/medit-host-storage"
DEMO_TOKEN = "contract-test-token"
VERSION_HEADER = "Quorvel-Bridge-Version"
CHALLENGE_HEADER = "Quorvel-Challenge"
PROOF_HEADER = "Quorvel-Proof"
DEMO_CHALLENGE = "contract-test-challenge-0123456789"
HOST_RECORD_WORKSTATION = os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "workstation-boolean-upload-status.json"
)

# Requests to the demo workstation, in this order (downloads and exports change
# it). "example" names the response example that the answer must equal;
# "bodyExample" takes the request body from the request body example of that
# name; "token": False sends no Authorization header; "host" sends that Host
# header instead of the bridge's address. "status" names the status of an
# answer that no example shows (HEAD, the connection layer's refusals), and
# "raw" sends those bytes as they are, for the answer of method and target of
# "request".
DEMO_REQUESTS = [
    {"request": "GET /health", "example": "healthy"},
    {"request": "GET /health", "token": False, "example": "missingToken"},
    {"request": "GET /health", "host": "lab.example:38420", "example": "foreignHost"},
    {"request": "GET /medit/info", "example": "demo"},
    {"request": "GET /case/current", "example": "demo"},
    {"request": "GET /cases?limit=2", "example": "lastTwo"},
    {"request": "GET /cases?limit=0", "example": "limitZero"},
    {"request": "GET /case/1201", "example": "demo"},
    {"request": "GET /case/9999", "example": "unknownCase"},
    {"request": "GET /case/1201/files", "example": "demo"},
    {"request": "GET /case/1201/form", "example": "demo"},
    {"request": "GET /case/1205/bridges", "example": "demo"},
    {"request": "GET /patient/7001", "example": "demo"},
    {"request": "GET /patient/9999", "example": "unknownPatient"},
    {"request": "POST /case/1202/export-scans", "bodyExample": "selection", "example": "selection"},
    {"request": "POST /case/1201/export-scans", "bodyExample": "wholeCase", "example": "wholeCase"},
    {
        "request": "POST /case/1202/export-scans",
        "bodyExample": "checkedSelection",
        "example": "checkedSelection",
    },
    {
        "request": "POST /case/1201/export-scans",
        "body": '{"dir":"export/1201","format":"stl"}',
        "example": "formatLowerCase",
    },
    {"request": "POST /case/1201/download", "bodyExample": "everything", "example": "everything"},
    {"request": "POST /case/1201/download", "body": "{}", "example": "nothingLeft"},
    {
        "request": "POST /case/1201/download",
        "body": '{"fileIds":"120104"}',
        "example": "fileIdsNotArray",
    },
    # IDs that are not digits: the library's empty 404 ("example": None).
    {"request": "GET /case/abc", "example": None},
    {"request": "GET /case/-1/files", "example": None},
    {"request": "POST /case/x/download", "example": None},
    # HEAD answers as GET without the body; on a POST route it matches no route.
    {"request": "HEAD /health", "status": 200},
    {"request": "HEAD /health", "token": False, "status": 401},
    {"request": "HEAD /health", "host": "lab.example:38420", "status": 403},
    {"request": "HEAD /medit/info", "status": 200},
    {"request": "HEAD /case/current", "status": 200},
    {"request": "HEAD /cases?limit=2", "status": 200},
    {"request": "HEAD /cases?limit=0", "status": 400},
    {"request": "HEAD /case/1201", "status": 200},
    {"request": "HEAD /case/9999", "status": 404},
    {"request": "HEAD /case/1201/files", "status": 200},
    {"request": "HEAD /case/1201/form", "status": 200},
    {"request": "HEAD /case/1205/bridges", "status": 200},
    {"request": "HEAD /patient/7001", "status": 200},
    {"request": "HEAD /case/abc", "status": 404},
    {"request": "HEAD /case/1201/download", "status": 404},
    # The connection layer's refusals, before the token is looked at.
    {"request": "GET /" + "a" * 9000, "token": False, "status": 414, "connectionLayer": True},
    {
        "request": "GET /health",
        "raw": b"NOT HTTP AT ALL\r\n\r\n",
        "status": 400,
        "connectionLayer": True,
    },
]

# Requests to a workstation whose file information holds the keys that the
# bridge reads with JSON types other than Medit Link's usual ones: the bridge
# passes them on, so its answers must still be declared.
HOST_RECORD_REQUESTS = [
    {"request": "GET /case/current", "status": 200},
    {"request": "GET /case/31/files", "status": 200},
    {"request": "HEAD /case/31/files", "status": 200},
    {
        "request": "POST /case/31/export-scans",
        "body": '{"dir":"export/31","selection":{"maxillaBase":true},"fileIds":[3101]}',
        "status": 422,
    },
    {
        "request": "POST /case/31/export-scans",
        "body": '{"dir":"export/31-all","selection":{"maxillaBase":true}}',
        "status": 200,
    },
    {"request": "POST /case/31/download", "body": "{}", "status": 200},
]


def json_pointer(*parts):
    return "#" + "".join("/" + str(p).replace("~", "~0").replace("/", "~1") for p in parts)


class Description:
    """The API description: its operations, responses and schemas."""

    def __init__(self, path):
        with open(path, encoding="utf-8") as file:
            self.doc = yaml.safe_load(file)
        self.path = path
        self.operations = []  # (method, template, compiled path pattern, operation)
        self.lookalikes = []  # (method, template, pattern with any text for an ID, operation)
        for template, item in self.doc.get("paths", {}).items():
            for method in METHODS:
                if method in item:
                    operation = item[method]
                    pattern = self._path_pattern(template, item, operation)
                    self.operations.append((method.upper(), template, pattern, operation))
                    if "{" in template:
                        lookalike = re.sub(r"\\\{[^}]+\\\}", "[^/]+", re.escape(template))
                        self.lookalikes.append(
                            (method.upper(), template, re.compile(lookalike + r"\Z"), operation)
                        )
        self._validators = {}

    def resolve(self, node):
        """Follows a $ref to its target; returns (target, pointer of the target)."""
        pointer = None
        seen = set()
        while isinstance(node, dict) and "$ref" in node:
            pointer = node["$ref"]
            if pointer in seen or not pointer.startswith("#/"):
                raise ValueError(f"{self.path}: cannot follow $ref {pointer}")
            seen.add(pointer)
            node = self.doc
            for part in pointer[2:].split("/"):
                node = node[part.replace("~1", "/").replace("~0", "~")]
        return node, pointer

    def _path_pattern(self, template, item, operation):
        parameters = {}
        for parameter in item.get("parameters", []) + operation.get("parameters", []):
            parameter, _ = self.resolve(parameter)
            if parameter.get("in") == "path":
                parameters[parameter["name"]] = parameter
        pattern = ""
        for piece in re.split(r"(\{[^}]+\})", template):
            if piece.startswith("{"):
                name = piece[1:-1]
                schema, _ = self.resolve(parameters[name].get("schema", {}))
                # The routes capture path IDs as decimal digits.
                if schema.get("type") != "integer" or schema.get("minimum", -1) < 0:
                    raise ValueError(f"{template}: path parameter {name} is not a digit ID")
                pattern += "[0-9]+"
            else:
                pattern += re.escape(piece)
        return re.compile(pattern + r"\Z")

    def operation_for(self, method, path):
        for op_method, template, pattern, operation in self.operations:
            if op_method == method and pattern.match(path):
                return template, operation
        return None, None

    def lookalike_for(self, method, path):
        """The operation whose path this one has but for its IDs, if any."""
        for op_method, template, pattern, operation in self.lookalikes:
            if op_method == method and pattern.match(path):
                return template, operation
        return None, None

    def responses(self):
        """Every declared response: (where, response), inline and in components."""
        for method, template, _, operation in self.operations:
            for status, response in operation.get("responses", {}).items():
                if "$ref" not in response:
                    yield f"{method} {template} {status}", response
        for name, response in self.doc.get("components", {}).get("responses", {}).items():
            yield f"components.responses.{name}", response

    def inline(self, node, trail=()):
        """A copy of a schema with every $ref replaced by its target."""
        if isinstance(node, list):
            return [self.inline(item, trail) for item in node]
        if not isinstance(node, dict):
            return node
        if "$ref" in node:
            target, pointer = self.resolve({"$ref": node["$ref"]})
            if pointer in trail:
                raise ValueError(f"{self.path}: recursive schema {pointer}")
            inlined = self.inline(target, trail + (pointer,))
            rest = {k: v for k, v in node.items() if k != "$ref"}
            return {"allOf": [inlined, self.inline(rest, trail)]} if rest else inlined
        return {key: self.inline(value, trail) for key, value in node.items()}

    def validator(self, key, schema):
        if key not in self._validators:
            inlined = self.inline(schema)
            jsonschema.Draft202012Validator.check_schema(inlined)
            self._validators[key] = jsonschema.Draft202012Validator(inlined)
        return self._validators[key]


class Answer:
    def __init__(self, method, target, status, content_type, body, source, proof=None):
        self.method = method
        self.target = target
        self.status = status
        self.content_type = content_type
        self.body = body
        self.source = source
        self.proof = proof
        self.connection_layer = False  # a refusal that the demo provoked on purpose

    def __str__(self):
        return f"{self.method} {self.target} -> {self.status} ({self.source})"


def check_body(description, answer, response, response_pointer):
    """Problems of an answer against one declared response."""
    content = response.get("content")
    if answer.method == "HEAD":
        if answer.body:
            return [f"{answer}: a HEAD answer with a body {answer.body[:80]!r}"]
        if content:
            return [f"{answer}: a HEAD answer is declared with content"]
        return []
    if response.get("x-empty-from-connection-layer") and not answer.body:
        if answer.content_type:
            return [f"{answer}: empty, but typed {answer.content_type!r}"]
        return []
    if not content:
        return (
            []
            if answer.body == ""
            else [f"{answer}: declared without a body, got {answer.body[:80]!r}"]
        )
    if answer.content_type not in content:
        return [f"{answer}: content type {answer.content_type!r}, declared {sorted(content)}"]
    try:
        instance = json.loads(answer.body)
    except ValueError as error:
        return [f"{answer}: body is not JSON ({error}): {answer.body[:80]!r}"]
    media = content[answer.content_type]
    if "schema" not in media:
        return [f"{answer}: the description gives no schema for this answer"]
    key = response_pointer + "/" + answer.content_type
    errors = sorted(
        description.validator(key, media["schema"]).iter_errors(instance),
        key=lambda e: list(e.path),
    )
    return [
        f"{answer}: at {'/'.join(map(str, e.absolute_path)) or 'the top'}: {e.message[:200]}"
        for e in errors[:3]
    ]


def check_answer(description, answer, reached):
    """Problems of one answer; records the operation and status it reached."""
    path = urllib.parse.urlsplit(answer.target).path
    template, operation = description.operation_for(answer.method, path)
    if len(urllib.parse.unquote_to_bytes(path)) > ROUTE_PATH_LIMIT:
        # The bridge answers a longer path before any route sees it, as one
        # that no route serves.
        template, operation = None, None
    if operation is None:
        if answer.status in CONNECTION_LAYER and answer.body == "":
            return check_connection_layer(description, answer)
        if answer.status == 404 and answer.body == "":
            # The HTTP library's answer for a path that no route serves; a path
            # that looks like an operation's must find it declared there.
            template, operation = description.lookalike_for(answer.method, path)
            if operation is None:
                return []
            return check_unmatched_declared(description, answer, template, operation)
        if answer.status in FRONT_DOOR and answer.method != "HEAD":
            name = FRONT_DOOR[answer.status]
            response = description.doc.get("components", {}).get("responses", {}).get(name)
            if response is None:
                return [f"{answer}: the description has no components.responses.{name}"]
            return check_body(
                description, answer, response, json_pointer("components", "responses", name)
            )
        return [f"{answer}: no route of the description serves {answer.method} {path}"]

    reached[(answer.method, template)][answer.status] += 1
    responses = operation.get("responses", {})
    if "default" in responses:
        return [f"{answer.method} {template}: declares a default response; list the statuses"]
    if str(answer.status) not in responses:
        return [f"{answer}: status {answer.status} is not declared for {answer.method} {template}"]
    response, pointer = description.resolve(responses[str(answer.status)])
    if pointer is None:
        pointer = json_pointer(
            "paths", template, answer.method.lower(), "responses", str(answer.status)
        )
    return check_body(description, answer, response, pointer)


def check_connection_layer(description, answer):
    """An empty answer of the connection layer to a path that no route serves."""
    name = CONNECTION_LAYER[answer.status]
    response = description.doc.get("components", {}).get("responses", {}).get(name)
    if response is None:
        return [f"{answer}: the description has no components.responses.{name}"]
    if response.get("content") or answer.content_type:
        return [f"{answer}: the connection layer's answers are declared and sent without content"]
    return []


def check_unmatched_declared(description, answer, template, operation):
    declared = operation.get("responses", {}).get("404")
    if declared is None:
        return [f"{answer}: {answer.method} {template} declares no 404 for an ID that is not digits"]
    response, _ = description.resolve(declared)
    if response.get("content") and not response.get("x-empty-when-unmatched"):
        return [
            f"{answer}: the 404 of {answer.method} {template} has content and is not marked "
            "x-empty-when-unmatched"
        ]
    if answer.content_type:
        return [f"{answer}: an empty 404 with content type {answer.content_type!r}"]
    return []


def check_version_declared(description):
    """Every response declares the version header, the same one."""
    wanted = {"$ref": "#/components/headers/BridgeVersion"}
    return [
        f"{where}: does not declare the header {VERSION_HEADER}"
        for where, response in description.responses()
        if response.get("headers", {}).get(VERSION_HEADER) != wanted
    ]


def check_proof_declared(description):
    """Every response but the connection layer's declares the proof header."""
    wanted = {"$ref": "#/components/headers/BridgeProof"}
    connection_layer = {f"components.responses.{name}" for name in CONNECTION_LAYER.values()}
    problems = []
    for where, response in description.responses():
        declared = response.get("headers", {}).get(PROOF_HEADER)
        if where in connection_layer and declared is not None:
            problems.append(f"{where}: the connection layer's answer declares {PROOF_HEADER}")
        elif where not in connection_layer and declared != wanted:
            problems.append(f"{where}: does not declare the header {PROOF_HEADER}")
    return problems


def check_challenge_declared(description):
    """Every operation accepts the challenge header."""
    wanted = {"$ref": "#/components/parameters/challenge"}
    return [
        f"{method} {template}: does not declare the request header {CHALLENGE_HEADER}"
        for method, template, _, operation in description.operations
        if wanted not in operation.get("parameters", [])
    ]


def expected_proof(token, challenge):
    digest = hmac.new(
        token.encode("utf-8"),
        ("quorvel-bridge-proof-v1:" + challenge).encode("utf-8"),
        hashlib.sha256,
    ).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


def check_proofs(answers):
    """A proof is the right one; once the bridge sends proofs, it sends one on
    every answer of the routes and of the front door."""
    wanted = expected_proof(DEMO_TOKEN, DEMO_CHALLENGE)
    problems = [
        f"{a}: {PROOF_HEADER} {a.proof!r}, expected {wanted}"
        for a in answers
        if a.proof not in (None, wanted)
    ]
    proven = [a for a in answers if a.proof is not None]
    if proven:
        problems += [
            f"{a}: no {PROOF_HEADER}, though other answers carry it"
            for a in answers
            if a.proof is None and not a.connection_layer
        ]
    return problems


def read_answers(path, source):
    answers = []
    with open(path, encoding="utf-8") as file:
        for number, line in enumerate(file, 1):
            if line.strip():
                entry = json.loads(line)
                answers.append(
                    Answer(
                        entry["method"],
                        entry["target"],
                        entry["status"],
                        entry["contentType"],
                        entry["body"],
                        f"{source}:{number}",
                    )
                )
    return answers


def run_route_tests(binary, folder):
    log = os.path.join(folder, "answers.jsonl")
    environment = dict(os.environ, QUORVEL_ANSWER_LOG=log)
    run = subprocess.run(
        [binary, "--gtest_brief=1"], env=environment, capture_output=True, text=True, timeout=600
    )
    problems = []
    if run.returncode != 0:
        problems.append(
            f"{binary} failed ({run.returncode}):\n{run.stdout[-3000:]}{run.stderr[-2000:]}"
        )
    answers = read_answers(log, "route tests") if os.path.exists(log) else []
    if not answers:
        problems.append(f"{binary} recorded no answer in QUORVEL_ANSWER_LOG")
    return answers, problems


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def request(port, method, target, body, token, host=None):
    """One request on a connection of its own: (status, content type, body,
    version header, proof header)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    headers = {"Authorization": f"Bearer {token}"} if token else {}
    headers[CHALLENGE_HEADER] = DEMO_CHALLENGE
    if host:
        headers["Host"] = host
    if body is not None:
        headers["Content-Type"] = "application/json"
    connection.request(
        method, target, body=body.encode("utf-8") if body is not None else None, headers=headers
    )
    reply = connection.getresponse()
    text = reply.read().decode("utf-8")
    connection.close()
    return (
        reply.status,
        reply.getheader("Content-Type", ""),
        text,
        reply.getheader(VERSION_HEADER),
        reply.getheader(PROOF_HEADER),
    )


def raw_request(port, data):
    """Sends bytes as they are and reads the answer's head and its body, which
    the connection layer's answers announce as empty; same result as request."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as sock:
        sock.sendall(data)
        received = b""
        while b"\r\n\r\n" not in received:
            chunk = sock.recv(65536)
            if not chunk:
                break
            received += chunk
    head, _, rest = received.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    length = int(fields.get("content-length", "0"))
    return (
        int(lines[0].split(" ")[1]),
        fields.get("content-type", ""),
        rest[:length].decode("utf-8"),
        fields.get(VERSION_HEADER.lower()),
        fields.get(PROOF_HEADER.lower()),
    )


def find_example(description, operation, template, method, name):
    """The response example `name` of an operation: (status, value, location)."""
    found = []
    for status, response in operation.get("responses", {}).items():
        response, pointer = description.resolve(response)
        pointer = pointer or json_pointer("paths", template, method.lower(), "responses", status)
        for media_type, media in response.get("content", {}).items():
            if name in media.get("examples", {}):
                example, _ = description.resolve(media["examples"][name])
                found.append(
                    (
                        int(status),
                        example["value"],
                        f"{pointer}/content/{media_type}/examples/{name}",
                    )
                )
    if len(found) != 1:
        raise ValueError(f"{method} {template}: {len(found)} response examples named {name!r}")
    return found[0]


def all_examples(description):
    """Where every response and request body example of the description is."""
    locations = set()
    for method, template, _, operation in description.operations:
        for status, response in operation.get("responses", {}).items():
            response, pointer = description.resolve(response)
            pointer = pointer or json_pointer(
                "paths", template, method.lower(), "responses", status
            )
            for media_type, media in response.get("content", {}).items():
                for name in media.get("examples", {}):
                    locations.add(f"{pointer}/content/{media_type}/examples/{name}")
        body, _ = description.resolve(operation.get("requestBody", {}))
        for media_type, media in body.get("content", {}).items():
            for name in media.get("examples", {}):
                locations.add(f"{method} {template} request body {media_type} example {name}")
    return locations


def start_host_sim(binary, folder, port, workstation=None):
    os.makedirs(folder, exist_ok=True)
    storage = os.path.join(folder, "storage")
    environment = dict(
        os.environ,
        MEDIT_LOCAL_PORT=str(port),
        MEDIT_LOCAL_TOKEN=DEMO_TOKEN,
        PROGRAMDATA=os.path.join(folder, "ProgramData"),
    )
    process = subprocess.Popen(
        [binary, "--storage", storage] + (["--workstation", workstation] if workstation else []),
        cwd=folder,
        env=environment,
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    # Standard output carries one JSON event per line; "ready" comes once the
    # add-in has had its chance to bind the port.
    events = queue.Queue()
    threading.Thread(
        target=lambda: [events.put(line) for line in process.stdout], daemon=True
    ).start()
    seen = ""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            line = events.get(timeout=1)
        except queue.Empty:
            continue
        seen += line
        if json.loads(line).get("event") == "ready":
            return process, storage
    process.kill()
    raise RuntimeError(f"{binary} did not get ready: {seen}{process.stderr.read()}")


def send_demo_request(description, port, storage, entry, checked):
    """Sends one of DEMO_REQUESTS; returns its answer and its problems."""
    name = entry["request"]
    method, target = name.split(" ", 1)
    template, operation = description.operation_for(method, urllib.parse.urlsplit(target).path)
    if operation is None and (entry.get("example", "") is None or "status" in entry):
        template, operation = "unmatched", {}
    elif operation is None:
        return None, [f"demo {name}: no route of the description"]
    body = entry.get("body")
    if "bodyExample" in entry:
        media = description.resolve(operation["requestBody"])[0]["content"]["application/json"]
        body = json.dumps(media["examples"][entry["bodyExample"]]["value"], ensure_ascii=False)
        checked.add(
            f"{method} {template} request body application/json example {entry['bodyExample']}"
        )
    if body is None and method == "POST":
        body = "{}"
    token = DEMO_TOKEN if entry.get("token", True) else None
    if "raw" in entry:
        status, content_type, text, version, proof = raw_request(port, entry["raw"])
    else:
        status, content_type, text, version, proof = request(
            port, method, target, body, token, entry.get("host")
        )
    # The examples show the storage folder as a lab's would be.
    text = text.replace(storage, EXAMPLE_STORAGE)
    answer = Answer(method, target, status, content_type, text, f"demo {name[:60]}", proof)
    answer.connection_layer = entry.get("connectionLayer", False)
    declared_version = description.doc["info"]["version"]
    if version != declared_version:
        return answer, [f"{answer}: {VERSION_HEADER} {version!r}, info.version {declared_version}"]
    if "status" in entry:
        if status != entry["status"]:
            return answer, [f"{answer}: expected {entry['status']}: {text[:200]!r}"]
        return answer, []
    if entry["example"] is None:
        if template != "unmatched":
            return answer, [f"demo {name}: served by {method} {template}, not unmatched"]
        if status != 404 or text:
            return answer, [f"demo {name}: {status} {text[:80]!r}, expected an empty 404"]
        return answer, []
    try:
        shown_status, value, location = find_example(
            description, operation, template, method, entry["example"]
        )
    except ValueError as error:
        return answer, [f"demo {name}: {error}"]
    checked.add(location)
    if status != shown_status:
        return answer, [
            f"demo {name}: status {status}, example {entry['example']} shows {shown_status}"
        ]
    if content_type == "application/json" and json.loads(text) != value:
        shown = json.dumps(value, ensure_ascii=False)
        return answer, [
            f"demo {name}: the answer differs from example {entry['example']}:\n"
            f"  answer:  {text[:400]}\n  example: {shown[:400]}"
        ]
    return answer, []


def replay(description, binary, folder, requests, workstation=None):
    """Sends the requests to the host stand-in on the workstation (the demo's
    without one); returns the answers, the problems and the examples checked."""
    answers, problems, checked = [], [], set()
    port = free_port()
    process, storage = start_host_sim(binary, folder, port, workstation)
    try:
        for entry in requests:
            answer, trouble = send_demo_request(description, port, storage, entry, checked)
            if answer:
                answers.append(answer)
            problems += trouble
    finally:
        try:
            process.communicate("quit\n", timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
    return answers, problems, checked


def replay_demo(description, binary, folder):
    answers, problems, checked = replay(
        description, binary, os.path.join(folder, "demo"), DEMO_REQUESTS
    )
    for location in sorted(all_examples(description) - checked):
        problems.append(f"example {location} is not checked against the demo workstation")
    more, trouble, _ = replay(
        description,
        binary,
        os.path.join(folder, "host-records"),
        HOST_RECORD_REQUESTS,
        HOST_RECORD_WORKSTATION,
    )
    return answers + more, problems + trouble


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--description", required=True)
    parser.add_argument("--route-tests")
    parser.add_argument("--host-sim")
    parser.add_argument("--answers", action="append", default=[])
    args = parser.parse_args()

    description = Description(args.description)
    answers = []
    problems = (
        check_version_declared(description)
        + check_proof_declared(description)
        + check_challenge_declared(description)
    )
    with tempfile.TemporaryDirectory(prefix="quorvel-contract-") as folder:
        if args.route_tests:
            got, trouble = run_route_tests(args.route_tests, folder)
            answers += got
            problems += trouble
        if args.host_sim:
            got, trouble = replay_demo(description, args.host_sim, folder)
            answers += got
            problems += trouble
    for path in args.answers:
        answers += read_answers(path, path)

    reached = collections.defaultdict(collections.Counter)
    for answer in answers:
        problems += check_answer(description, answer, reached)
    problems += check_proofs([a for a in answers if a.source.startswith("demo")])
    if args.route_tests and args.host_sim:
        for method, template, _, _ in description.operations:
            if (method, template) not in reached:
                problems.append(f"{method} {template}: no answer reached it")

    for method, template, _, _ in description.operations:
        statuses = " ".join(
            f"{status}x{count}" for status, count in sorted(reached[(method, template)].items())
        )
        print(f"  {method:4} {template:28} {statuses or '-'}")
    print(f"{len(answers)} answers checked against {args.description}")
    if problems:
        for problem in problems[:60]:
            print(f"PROBLEM: {problem}")
        if len(problems) > 60:
            print(f"... and {len(problems) - 60} more")
        print(f"contract: {len(problems)} problems")
        return 1
    print("contract: every answer is declared")
    return 0


if __name__ == "__main__":
    sys.exit(main())
