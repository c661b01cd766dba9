// Runs the guide's fetch recipe (its js blocks and its "js fetch" block, as
// one module beside the pinned undici of package-lock.json) against
// medit-host-sim and programs that took the bridge's port:
//   - the bridge answers through fetchBridge, 12 calls on one dispatcher too
//     (the bridge ends a connection after 5 requests);
//   - one fetchBridge across the bridge's restart, with a program without the
//     token on the port in between (one that gives no proof, one that proves
//     another token): its GET and POST reject with BridgeIdentityError, a bare
//     fetch with the dispatcher (Node's, and undici's own) with "fetch failed"
//     and that error as cause,
//     and the program never receives the token; the bridge back, it works;
//   - a connection idle for 4.5 s is not used again: the next call proves a
//     new one;
//   - with http_proxy, HTTP_PROXY, ALL_PROXY set and undici's EnvHttpProxyAgent
//     as the global dispatcher, the call still goes to the port itself, and
//     the proxy (a recording listener) receives nothing;
//   - a listener that resets the connection during the proof: the call
//     rejects, the token unsent.
//
//   node run_guide_fetch.mjs --guide docs/integrators.md --host-sim PATH --work DIR
// (DIR holds node_modules with undici.)
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";
import { pathToFileURL } from "node:url";

import {
  challengeOf,
  freePort,
  proving,
  startHostSim as startHostSimIn,
  takePort,
  testArguments,
} from "./node-helpers.mjs";

const { guide, hostSim, work } = testArguments("run_guide_fetch.mjs");
const blocks = [...guide.matchAll(/^```js\n([\s\S]*?)^```$/gm)].map((match) => match[1]);
const fetchBlocks = [...guide.matchAll(/^```js fetch\n([\s\S]*?)^```$/gm)].map((match) => match[1]);
assert.ok(blocks.length > 0, "the guide has no js block");
assert.equal(fetchBlocks.length, 1, "the guide has no js fetch block, or more than one");
mkdirSync(work, { recursive: true });
const recipe = join(work, "guide-fetch.mjs");
writeFileSync(recipe, [...blocks, ...fetchBlocks].join("\n"));
const { BridgeIdentityError, bridgeFetch, provenDispatcher } = await import(pathToFileURL(recipe).href);
const undici = await import(pathToFileURL(join(work, "node_modules", "undici", "index.js")).href);
const undiciVersion = JSON.parse(readFileSync(join(work, "node_modules", "undici", "package.json"), "utf8")).version;
console.log(`# Node.js ${process.versions.node} (its fetch: undici ${process.versions.undici}), undici ${undiciVersion}`);

const TOKEN = "guide-fetch-token-0123456789abcdef";
const folder = mkdtempSync(join(tmpdir(), "quorvel-guide-fetch-"));
after(() => rmSync(folder, { recursive: true, force: true }));
mkdirSync(join(folder, "ProgramData", "Quorvel"), { recursive: true });
writeFileSync(join(folder, "ProgramData", "Quorvel", "medit-local-token"), `${TOKEN}\r\n`);
const startHostSim = (port) => startHostSimIn(hostSim, folder, port);

const challenges = (text) => text.match(/^quorvel-challenge: /gim)?.length ?? 0;
const isIdentityError = (reason) => (error) => {
  assert.ok(error instanceof BridgeIdentityError, String(error));
  assert.equal(error.reason, reason);
  return true;
};

test("one fetchBridge across the bridge's restart: a program without the token on the port never gets it", async () => {
  const port = await freePort();
  const fetchBridge = bridgeFetch({ port, token: TOKEN });
  let stop = await startHostSim(port);
  try {
    const health = await fetchBridge("/health");
    assert.equal(health.status, 200);
    assert.deepEqual(await health.json(), { ok: true, service: "medit-quorvel-addin" });
    for (let i = 0; i < 12; i++) {
      const answer = await fetchBridge("/case/current");
      assert.equal(answer.status, 200);
      await answer.arrayBuffer();
    }
  } finally {
    await stop();
  }

  for (const [token, reason] of [
    [undefined, "no proof"],
    ["lab-passkey-swap-it", "wrong proof"],
  ]) {
    const taker = await takePort(port, proving(token));
    try {
      await assert.rejects(fetchBridge("/case/current"), isIdentityError(reason));
      await assert.rejects(
        fetchBridge("/case/1202/download", { method: "POST", body: "{}", headers: { "Content-Type": "application/json" } }),
        isIdentityError(reason),
      );
      // fetch itself, Node's and the package's, as the guide says it fails.
      for (const fetchOf of [fetch, undici.fetch]) {
        const dispatcher = provenDispatcher(TOKEN, port);
        await assert.rejects(
          fetchOf(`http://127.0.0.1:${port}/health`, { dispatcher, headers: { Authorization: `Bearer ${TOKEN}` } }),
          (error) => {
            assert.ok(error instanceof TypeError && error.message === "fetch failed", String(error));
            return isIdentityError(reason)(error.cause);
          },
        );
        await dispatcher.close();
      }
      const received = taker.text();
      assert.equal(challenges(received), 4, received);
      assert.doesNotMatch(received, /authorization/i);
      assert.ok(!received.includes(TOKEN), "the token reached the program");
    } finally {
      await taker.close();
    }
  }

  stop = await startHostSim(port);
  try {
    const answer = await fetchBridge("/case/1202/download", {
      method: "POST",
      body: JSON.stringify({ fileIds: [2147483647] }),
      headers: { "Content-Type": "application/json" },
    });
    assert.deepEqual(await answer.json(), { caseItemID: 1202, remaining: 0, results: [] });
  } finally {
    await stop();
  }
});

test("a connection idle for 4.5 s is not used again: the next call proves a new one", async () => {
  const taker = await takePort(0, proving(TOKEN));
  try {
    const fetchBridge = bridgeFetch({ port: taker.port, token: TOKEN });
    await (await fetchBridge("/health")).arrayBuffer();
    await (await fetchBridge("/health")).arrayBuffer();
    const before = challenges(taker.text());
    await new Promise((done) => setTimeout(done, 4_500));
    await (await fetchBridge("/health")).arrayBuffer();
    assert.equal(challenges(taker.text()), before + 1, "a connection idle for 4.5 s was used again");
  } finally {
    await taker.close();
  }
});

test("a proxy in the environment and as the global dispatcher never sees the call", async () => {
  const proxied = [];
  const proxy = createServer((socket) => socket.on("data", (chunk) => proxied.push(chunk)));
  await new Promise((done) => proxy.listen(0, "127.0.0.1", done));
  const proxyUrl = `http://127.0.0.1:${proxy.address().port}`;
  const names = ["http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"];
  const saved = Object.fromEntries(names.map((name) => [name, process.env[name]]));
  for (const name of names.slice(0, 4)) process.env[name] = proxyUrl;
  delete process.env.no_proxy;
  delete process.env.NO_PROXY;
  const global = undici.getGlobalDispatcher();
  undici.setGlobalDispatcher(new undici.EnvHttpProxyAgent());
  const taker = await takePort(0, proving(TOKEN));
  try {
    const answer = await bridgeFetch({ port: taker.port, token: TOKEN })("/health", { timeoutMs: 5_000 });
    assert.equal(answer.status, 200);
    await answer.arrayBuffer();
    assert.deepEqual(taker.text().match(/^authorization:[^\r]*/gim), [`Authorization: Bearer ${TOKEN}`]);
    assert.equal(Buffer.concat(proxied).length, 0, Buffer.concat(proxied).toString("latin1"));
  } finally {
    undici.setGlobalDispatcher(global);
    for (const [name, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
    await taker.close();
    await new Promise((done) => proxy.close(done));
  }
});

test("a listener that resets the connection during the proof: the call fails, the token unsent", async () => {
  const received = [];
  const listener = createServer((socket) =>
    socket.once("data", (chunk) => {
      received.push(chunk);
      socket.resetAndDestroy();
    }),
  );
  await new Promise((done) => listener.listen(0, "127.0.0.1", done));
  try {
    const fetchBridge = bridgeFetch({ port: listener.address().port, token: TOKEN });
    await assert.rejects(fetchBridge("/health"), (error) => {
      assert.ok(!(error instanceof BridgeIdentityError), String(error));
      return true;
    });
    const text = Buffer.concat(received).toString("latin1");
    assert.equal(challengeOf(text) !== undefined, true, text);
    assert.ok(!text.includes(TOKEN));
  } finally {
    await new Promise((done) => listener.close(done));
  }
});
