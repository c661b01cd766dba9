// One client object across the bridge's restarts, against medit-host-sim:
// the bridge answers, then stops; a program without the token takes the port;
// the object's next calls reject with BridgeIdentityError and that program
// never receives the token; the bridge comes back and the same object works
// again, also after the lab rotated the token while the bridge was down.
//
//   node dist/reconnect-check.js --host-sim PATH
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { BridgeIdentityError, bridgeProof, createBridge } from "./bridge.js";
import { freePort, HostSim, PortTaker, writeTokenFile } from "./host-sim.js";
import { PUBLIC_FALLBACK_TOKEN, readToken } from "./token.js";

const at = process.argv.indexOf("--host-sim");
const hostSim = at > 0 ? process.argv[at + 1] : undefined;
if (!hostSim) throw new Error("usage: reconnect-check --host-sim PATH");

const FIRST_TOKEN = "reconnect-check-first-token-7c1e";
const ROTATED_TOKEN = "reconnect-check-rotated-token-42d9";
let folder = "";
let env: NodeJS.ProcessEnv = {};

before(async () => {
  folder = mkdtempSync(join(tmpdir(), "quorvel-reconnect-"));
  env = { ...process.env, PROGRAMDATA: join(folder, "ProgramData") };
  delete env.MEDIT_LOCAL_TOKEN;
  env.MEDIT_LOCAL_PORT = String(await freePort());
});
after(() => rmSync(folder, { recursive: true, force: true }));

function isIdentityError(reason: "no proof" | "wrong proof") {
  return (error: unknown) => {
    assert.ok(error instanceof BridgeIdentityError, String(error));
    assert.equal(error.reason, reason);
    assert.match(error.message, /the token was not sent/);
    return true;
  };
}

test("one client object: bridge, a program without the token, the bridge again", async () => {
  const port = Number(env.MEDIT_LOCAL_PORT);
  writeTokenFile(env.PROGRAMDATA as string, Buffer.from(`${FIRST_TOKEN}\r\n`));
  const bridge = createBridge({ port, token: () => readToken(env), timeoutMs: 10_000 });

  let host = await HostSim.start(hostSim, folder, env);
  assert.equal((await bridge.health()).status, 200);
  assert.equal((await bridge.currentCase()).status, 200);
  await host.quit();

  // Programs that took the port: one gives no proof, one the proof of the
  // public fallback token.
  const takers = [
    { prove: () => undefined, reason: "no proof" as const },
    {
      prove: (challenge: string) => bridgeProof(PUBLIC_FALLBACK_TOKEN, challenge),
      reason: "wrong proof" as const,
    },
  ];
  for (const { prove, reason } of takers) {
    const taker = await PortTaker.listen(port, prove);
    try {
      const calls = [
        () => bridge.health(),
        () => bridge.currentCase(),
        () => bridge.exportScans(1202, { dir: join(folder, "export") }),
        () => bridge.verify(),
      ];
      for (const call of calls) await assert.rejects(call(), isIdentityError(reason));
      const received = taker.text();
      assert.equal(received.match(/^quorvel-challenge: /gim)?.length, calls.length, received);
      assert.doesNotMatch(received, /authorization/i);
      assert.ok(!received.includes(FIRST_TOKEN), "the token reached the program");
    } finally {
      await taker.close();
    }
  }

  host = await HostSim.start(hostSim, folder, env);
  try {
    const health = await bridge.health();
    assert.equal(health.status, 200);
    assert.equal((await bridge.currentCase()).status, 200);
  } finally {
    await host.quit();
  }

  // The lab rotates the token while Medit Link is closed; the bridge comes
  // back with the new one. The same object reads the file again on the wrong
  // proof and goes on.
  writeTokenFile(env.PROGRAMDATA as string, Buffer.from(`${ROTATED_TOKEN}\r\n`));
  host = await HostSim.start(hostSim, folder, env);
  try {
    assert.equal((await bridge.health()).status, 200);
    await bridge.verify();
  } finally {
    await host.quit();
  }
  bridge.close();
});

test("a wrong proof with a token file that did not change still rejects", async () => {
  const port = Number(env.MEDIT_LOCAL_PORT);
  writeTokenFile(env.PROGRAMDATA as string, Buffer.from(`${ROTATED_TOKEN}\r\n`));
  const host = await HostSim.start(hostSim, folder, env);
  try {
    writeTokenFile(env.PROGRAMDATA as string, Buffer.from(`${FIRST_TOKEN}\r\n`));
    const bridge = createBridge({ port, token: () => readToken(env), timeoutMs: 10_000 });
    await assert.rejects(bridge.health(), isIdentityError("wrong proof"));
    // The file rewritten while Medit Link runs: only its restart helps; and
    // a file that became unusable says why.
    writeTokenFile(env.PROGRAMDATA as string, Buffer.from("short"));
    await assert.rejects(bridge.health(), /wrong proof.*token read again.*fewer than 8 bytes/);
    bridge.close();
  } finally {
    await host.quit();
  }
});
