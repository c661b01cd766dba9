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
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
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

const { guide, hostSim, work } = testArguments("run_guide_node.mjs");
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

const startHostSim = (port) => startHostSimIn(hostSim, folder, port);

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
