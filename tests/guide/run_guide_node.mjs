// Runs the Node recipe of docs/integrators.md (its js blocks, as one module,
// as an application would paste it) against medit-host-sim: one bridgeClient
// call function across the bridge's restarts. The bridge answers, then stops;
// a program without the token takes the port (one that gives no proof, one
// that gives the proof of another token), and every byte it receives is kept;
// the same function's calls reject with BridgeIdentityError and that program
// never receives the token; the bridge comes back and the function works
// again, also after a restart with a rotated token file. And a 401 on a proven
// connection makes it read the token again. Node's standard library only.
//
//   node run_guide_node.mjs --guide docs/integrators.md --host-sim PATH --work DIR
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHmac } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, test } from "node:test";
import { pathToFileURL } from "node:url";

function argument(name) {
  const at = process.argv.indexOf(name);
  if (at < 0 || !process.argv[at + 1]) {
    throw new Error("usage: run_guide_node.mjs --guide FILE --host-sim PATH --work DIR");
  }
  return process.argv[at + 1];
}

const guide = readFileSync(argument("--guide"), "utf8");
const hostSim = resolve(argument("--host-sim"));
const work = resolve(argument("--work"));
const blocks = [...guide.matchAll(/^```js\n([\s\S]*?)^```$/gm)].map((match) => match[1]);
assert.ok(blocks.length > 0, "the guide has no js block");
mkdirSync(work, { recursive: true });
const recipe = join(work, "guide-bridge.mjs");
writeFileSync(recipe, blocks.join("\n"));
const { BridgeIdentityError, bridgeClient } = await import(pathToFileURL(recipe).href);

const TOKEN = "guide-node-token-0123456789abcdef";
const ROTATED = "guide-node-rotated-token-fedcba98";
const folder = mkdtempSync(join(tmpdir(), "quorvel-guide-node-"));
after(() => rmSync(folder, { recursive: true, force: true }));
const tokenFile = join(folder, "ProgramData", "Quorvel", "medit-local-token");
mkdirSync(join(folder, "ProgramData", "Quorvel"), { recursive: true });
// The token file as the test writes it: one line. The guide points to the
// typed client's readToken for the add-in's rules, tested on their own.
const readToken = () => readFileSync(tokenFile, "latin1").trim();

function freePort() {
  return new Promise((done, fail) => {
    const server = createServer().once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

async function startHostSim(port) {
  const env = { ...process.env, PROGRAMDATA: join(folder, "ProgramData"), MEDIT_LOCAL_PORT: String(port) };
  delete env.MEDIT_LOCAL_TOKEN;
  const child = spawn(hostSim, ["--storage", join(folder, "storage")], {
    cwd: folder,
    env,
    stdio: ["pipe", "pipe", "inherit"],
  });
  const exit = new Promise((done) => child.once("exit", (code) => done(code)));
  await new Promise((done, fail) => {
    let seen = "";
    child.stdout.on("data", (chunk) => {
      seen += chunk;
      if (seen.includes('"event":"ready"')) done();
    });
    exit.then(() => fail(new Error(`medit-host-sim ended early: ${seen}`)));
  });
  return async () => {
    child.stdin.end("quit\n");
    assert.equal(await exit, 0);
  };
}

const proof = (token, challenge) =>
  createHmac("sha256", token).update(`quorvel-bridge-proof-v1:${challenge}`).digest("base64url");

// A program on the port that answers every request head with answer(head) ->
// [status, extra header lines], and keeps every byte it receives.
async function takePort(port, answer) {
  const received = [];
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    let pending = "";
    socket.on("data", (chunk) => {
      received.push(chunk);
      pending += chunk.toString("latin1");
      for (let end = pending.indexOf("\r\n\r\n"); end >= 0; end = pending.indexOf("\r\n\r\n")) {
        const [status, lines] = answer(pending.slice(0, end));
        pending = pending.slice(end + 4);
        const body = '{"ok":true,"service":"medit-quorvel-addin"}';
        const extra = lines.map((line) => `${line}\r\n`).join("");
        socket.write(
          `HTTP/1.1 ${status} X\r\nContent-Type: application/json\r\n${extra}` +
            `Content-Length: ${body.length}\r\n\r\n${body}`,
        );
      }
    });
  });
  await new Promise((done, fail) => server.once("error", fail).listen(port, "127.0.0.1", done));
  return {
    text: () => Buffer.concat(received).toString("latin1"),
    close: async () => {
      for (const socket of sockets) socket.destroy();
      await new Promise((done) => server.close(done));
    },
  };
}

const challengeOf = (head) => /^quorvel-challenge:[ \t]*(\S+)/im.exec(head)?.[1];
const proving = (token) => (head) => {
  const challenge = challengeOf(head);
  return [200, token && challenge ? [`Quorvel-Proof: ${proof(token, challenge)}`] : []];
};

test("one bridgeClient across restarts: a program without the token on the port never gets it", async () => {
  const port = await freePort();
  writeFileSync(tokenFile, `${TOKEN}\r\n`);
  const call = bridgeClient({ port, readToken });
  let stop = await startHostSim(port);
  assert.equal((await call("GET", "/health")).status, 200);
  assert.equal((await call("GET", "/case/current")).status, 200);
  await stop();

  for (const [token, reason] of [
    [undefined, "no proof"],
    ["lab-passkey-swap-it", "wrong proof"],
  ]) {
    const taker = await takePort(port, proving(token));
    try {
      const calls = [() => call("GET", "/health"), () => call("POST", "/case/1202/download", {})];
      for (const attempt of calls) {
        await assert.rejects(attempt(), (error) => {
          assert.ok(error instanceof BridgeIdentityError, String(error));
          assert.equal(error.reason, reason);
          return true;
        });
      }
      const received = taker.text();
      assert.equal(received.match(/^quorvel-challenge: /gim)?.length, calls.length, received);
      assert.doesNotMatch(received, /authorization/i);
      assert.ok(!received.includes(TOKEN), "the token reached the program");
    } finally {
      await taker.close();
    }
  }

  stop = await startHostSim(port);
  try {
    assert.equal((await call("GET", "/health")).status, 200);
    assert.deepEqual((await call("POST", "/case/1202/download", { fileIds: [2147483647] })).body, {
      caseItemID: 1202,
      remaining: 0,
      results: [],
    });
  } finally {
    await stop();
  }

  writeFileSync(tokenFile, `${ROTATED}\r\n`);
  stop = await startHostSim(port);
  try {
    assert.equal((await call("GET", "/health")).status, 200);
  } finally {
    await stop();
  }
});

test("a 401 on a proven connection: the token is read again and the call repeated once", async () => {
  const port = await freePort();
  writeFileSync(tokenFile, `${TOKEN}\r\n`);
  let holds = TOKEN;
  const taker = await takePort(port, (head) => {
    if (challengeOf(head)) return proving(holds)(head);
    if (head.includes(`Authorization: Bearer ${ROTATED}\r`)) return [200, []];
    holds = ROTATED;
    writeFileSync(tokenFile, `${ROTATED}\r\n`);
    return [401, []];
  });
  try {
    const call = bridgeClient({ port, readToken });
    assert.equal((await call("GET", "/health")).status, 200);
    const sent = taker.text().match(/^(authorization: [^\r]*|quorvel-challenge)/gim);
    assert.deepEqual(sent, [
      "Quorvel-Challenge",
      `Authorization: Bearer ${TOKEN}`,
      "Quorvel-Challenge",
      `Authorization: Bearer ${ROTATED}`,
    ]);
  } finally {
    await taker.close();
  }
});
