// What the guide's Node tests share: their command line, free ports,
// medit-host-sim on a port of its own, and programs without the token that
// take the bridge's port.
// Node's standard library only.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHmac } from "node:crypto";
import { createServer } from "node:net";
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";

// The test's command line, --guide FILE --host-sim PATH --work DIR: the
// guide's text and the two paths, resolved. `script` names the test in the
// usage message.
export function testArguments(script) {
  const argument = (name) => {
    const at = process.argv.indexOf(name);
    if (at < 0 || !process.argv[at + 1]) {
      throw new Error(`usage: ${script} --guide FILE --host-sim PATH --work DIR`);
    }
    return process.argv[at + 1];
  };
  return {
    guide: readFileSync(argument("--guide"), "utf8"),
    hostSim: resolve(argument("--host-sim")),
    work: resolve(argument("--work")),
  };
}

export function freePort() {
  return new Promise((done, fail) => {
    const server = createServer().once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

// Starts medit-host-sim in `folder` with PROGRAMDATA `folder`/ProgramData on
// `port`; resolves to a function that unloads it and waits for its end.
export async function startHostSim(hostSim, folder, port) {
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

export const proof = (token, challenge) =>
  createHmac("sha256", token).update(`quorvel-bridge-proof-v1:${challenge}`).digest("base64url");

// A program on the port that answers every request head with answer(head) ->
// [status, extra header lines], and keeps every byte it receives.
export async function takePort(port, answer) {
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
    port: server.address().port,
    text: () => Buffer.concat(received).toString("latin1"),
    close: async () => {
      for (const socket of sockets) socket.destroy();
      await new Promise((done) => server.close(done));
    },
  };
}

export const challengeOf = (head) => /^quorvel-challenge:[ \t]*(\S+)/im.exec(head)?.[1];
export const proving = (token) => (head) => {
  const challenge = challengeOf(head);
  return [200, token && challenge ? [`Quorvel-Proof: ${proof(token, challenge)}`] : []];
};
