// The client's check of the bridge's proof against programs that took the
// bridge's port: a plain listener that answers /health like the bridge, one
// that sends a proof made with another token, and one that proves the token.
// The client must refuse the first two before it sends the token; and a 401
// on a proven connection makes it read the token again.
//
//   node dist/impostor-check.js
import assert from "node:assert/strict";
import { createServer, type IncomingHttpHeaders } from "node:http";
import type { AddressInfo } from "node:net";
import { test } from "node:test";

import { BridgeIdentityError, bridgeProof, createBridge } from "./bridge.js";

const TOKEN = "client-check-token-5f2a";
const HEALTH = JSON.stringify({ ok: true, service: "medit-quorvel-addin" });

type Prover = (challenge: string) => string | undefined;

// Listens on a free loopback port, answers every request with the bridge's
// health body and the proof `prove` gives (none for undefined), and records
// each request's headers.
async function withListener(
  prove: Prover,
  run: (port: number, seen: IncomingHttpHeaders[]) => Promise<void>,
) {
  const seen: IncomingHttpHeaders[] = [];
  const server = createServer((req, res) => {
    seen.push(req.headers);
    const challenge = req.headers["quorvel-challenge"];
    const proof = typeof challenge === "string" ? prove(challenge) : undefined;
    const headers: Record<string, string> = {
      "Content-Type": "application/json",
      "Content-Length": String(HEALTH.length),
    };
    if (proof !== undefined) headers["Quorvel-Proof"] = proof;
    res.writeHead(200, headers).end(HEALTH);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  try {
    await run((server.address() as AddressInfo).port, seen);
  } finally {
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  }
}

function assertNoToken(seen: IncomingHttpHeaders[]) {
  assert.ok(seen.length > 0, "the client asked nothing");
  for (const headers of seen) {
    assert.equal(headers.authorization, undefined, "the token was sent");
    assert.match(String(headers["quorvel-challenge"]), /^[A-Za-z0-9_-]{43}$/);
  }
}

const refusals: { name: string; prove: Prover; message: RegExp }[] = [
  { name: "no proof", prove: () => undefined, message: /not this bridge, or an older one/ },
  {
    name: "a proof of another token",
    prove: (challenge) => bridgeProof("lab-passkey-swap-it", challenge),
    message: /another program, or another token/,
  },
  {
    name: "the challenge sent back",
    prove: (challenge) => challenge,
    message: /another program, or another token/,
  },
  { name: "an empty proof", prove: () => "", message: /another program, or another token/ },
];

for (const row of refusals) {
  test(`refuses a listener that gives ${row.name}, before sending the token`, async () => {
    await withListener(row.prove, async (port, seen) => {
      const bridge = createBridge({ port, token: TOKEN, timeoutMs: 10_000 });
      const calls = [() => bridge.health(), () => bridge.currentCase(), () => bridge.verify()];
      for (const call of calls) {
        await assert.rejects(call(), (error: unknown) => {
          assert.ok(error instanceof BridgeIdentityError);
          assert.match(error.message, row.message);
          return true;
        });
      }
      // Each call asked afresh, with a challenge of its own.
      assert.equal(seen.length, 3);
      assert.equal(new Set(seen.map((h) => h["quorvel-challenge"])).size, 3);
      assertNoToken(seen);
    });
  });
}

test("sends the token once the listener proves it holds it, and checks once per connection", async () => {
  await withListener(
    (challenge) => bridgeProof(TOKEN, challenge),
    async (port, seen) => {
      const bridge = createBridge({ port, token: TOKEN, timeoutMs: 10_000 });
      const first = await bridge.health();
      assert.equal(first.ok, true);
      await bridge.currentCase();
      assert.equal(seen.length, 3);
      assertNoToken(seen.slice(0, 1));
      for (const headers of seen.slice(1)) {
        assert.equal(headers.authorization, `Bearer ${TOKEN}`);
      }
    },
  );
});

test("reads the token again on a 401 and repeats the call over connections that prove it", async () => {
  // A peer that proves the token the client holds but answers 401 to it: the
  // lab's token file now holds another one, which the peer accepts.
  const rotated = `${TOKEN}-rotated`;
  let fileToken = TOKEN;
  const seen: IncomingHttpHeaders[] = [];
  let connections = 0;
  const server = createServer((req, res) => {
    seen.push(req.headers);
    const challenge = req.headers["quorvel-challenge"];
    const accepted = req.headers.authorization === `Bearer ${rotated}`;
    const headers: Record<string, string> = { "Content-Type": "application/json" };
    if (typeof challenge === "string") {
      headers["Quorvel-Proof"] = bridgeProof(connections === 1 ? TOKEN : rotated, challenge);
    }
    const body = accepted || typeof challenge === "string" ? HEALTH : '{"error":"unauthorized"}';
    headers["Content-Length"] = String(body.length);
    res.writeHead(accepted || typeof challenge === "string" ? 200 : 401, headers).end(body);
    if (req.headers.authorization === `Bearer ${TOKEN}`) fileToken = rotated;
  });
  server.on("connection", () => connections++);
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  try {
    const port = (server.address() as AddressInfo).port;
    const bridge = createBridge({ port, token: () => fileToken, timeoutMs: 10_000 });
    const answer = await bridge.currentCase();
    assert.equal(answer.status, 200);
    assert.equal(connections, 2);
    assert.deepEqual(
      seen.map((headers) => headers.authorization ?? "challenge"),
      ["challenge", `Bearer ${TOKEN}`, "challenge", `Bearer ${rotated}`],
    );
    bridge.close();
  } finally {
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  }
});
