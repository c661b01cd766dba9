// The client's readToken over the table of token shapes that the add-in's
// own tests use (token-files.json), each row against medit-host-sim started
// on that workstation: readToken gives the row's token or refuses it with its
// reason; a token it gives is proved by the bridge and opens /health; and the
// bridge proves the token the table says the add-in took. And readToken's
// reasons that the table cannot show: a file this account may not read (the
// add-in may), no PROGRAMDATA outside Windows, a folder or a named pipe in the
// file's place (read without blocking), a file longer than 8192 bytes.
//
//   node dist/token-check.js --host-sim PATH --table token-files.json
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs, { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { syncBuiltinESMExports } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";

import { createBridge, verifyBridge } from "./bridge.js";
import { freePort, HostSim, writeTokenFile } from "./host-sim.js";
import { MAXIMUM_TOKEN_FILE_BYTES, PUBLIC_FALLBACK_TOKEN, readToken, TokenError, tokenFilePath } from "./token.js";

function argument(name: string): string {
  const at = process.argv.indexOf(name);
  const value = at > 0 ? process.argv[at + 1] : undefined;
  if (!value) throw new Error("usage: token-check --host-sim PATH --table FILE");
  return value;
}

type Piece = { text?: string; utf16le?: string; utf16be?: string; hex?: string; fallbackToken?: true };
interface Row {
  name: string;
  content?: Piece[] | null;
  variable?: Piece[];
  addin: string | null;
  client: string | { refused: string };
}
interface Table {
  files: Row[];
  environment: Row[];
  environmentFile: string;
}

const hostSim = argument("--host-sim");
const table = JSON.parse(readFileSync(argument("--table"), "utf8")) as Table;
const folder = mkdtempSync(join(tmpdir(), "quorvel-tokens-"));
after(() => rmSync(folder, { recursive: true, force: true }));

function utf16(text: string, bigEndian: boolean): Buffer {
  const bytes = Buffer.from(text, "utf16le");
  if (bigEndian) bytes.swap16();
  return Buffer.concat([Buffer.from(bigEndian ? [0xfe, 0xff] : [0xff, 0xfe]), bytes]);
}

function bytesOf(pieces: Piece[]): Buffer {
  return Buffer.concat(
    pieces.map((piece) => {
      if (piece.text !== undefined) return Buffer.from(piece.text, "utf8");
      if (piece.utf16le !== undefined) return utf16(piece.utf16le, false);
      if (piece.utf16be !== undefined) return utf16(piece.utf16be, true);
      if (piece.hex !== undefined) return Buffer.from(piece.hex, "hex");
      return Buffer.from(PUBLIC_FALLBACK_TOKEN, "utf8");
    }),
  );
}

async function checkRow(row: Row, env: NodeJS.ProcessEnv) {
  const port = Number(env.MEDIT_LOCAL_PORT);
  let token: string | undefined;
  try {
    token = readToken(env);
  } catch (error) {
    assert.ok(error instanceof TokenError, String(error));
    assert.ok(typeof row.client === "object", `refused: ${error.message}`);
    assert.ok(error.message.includes(row.client.refused), error.message);
  }
  if (typeof row.client === "string") assert.equal(token, row.client);
  const host = await HostSim.start(hostSim, folder, env);
  try {
    // The add-in's token as the table has it (null: the fallback token).
    await verifyBridge(port, row.addin ?? PUBLIC_FALLBACK_TOKEN, 10_000);
    if (token !== undefined) {
      const bridge = createBridge({ port, token, timeoutMs: 10_000 });
      const health = await bridge.health();
      assert.equal(health.status, 200);
      bridge.close();
    }
  } finally {
    await host.quit();
  }
}

const programData = join(folder, "ProgramData");
const base: NodeJS.ProcessEnv = { ...process.env, PROGRAMDATA: programData };
delete base.MEDIT_LOCAL_TOKEN;

test("the token files of the add-in's table", async (t) => {
  assert.ok(table.files.length > 0);
  for (const row of table.files) {
    await t.test(row.name, async () => {
      writeTokenFile(programData, row.content ? bytesOf(row.content) : undefined);
      await checkRow(row, { ...base, MEDIT_LOCAL_PORT: String(await freePort()) });
    });
  }
});

test("MEDIT_LOCAL_TOKEN as the add-in's table has it", async (t) => {
  assert.ok(table.environment.length > 0);
  for (const row of table.environment) {
    await t.test(row.name, async () => {
      writeTokenFile(programData, Buffer.from(table.environmentFile, "utf8"));
      const variable = bytesOf(row.variable ?? []).toString("utf8");
      const port = String(await freePort());
      await checkRow(row, { ...base, MEDIT_LOCAL_TOKEN: variable, MEDIT_LOCAL_PORT: port });
    });
  }
});

test("readToken's reasons beyond the table", async (t) => {
  const env = { ...base };
  const path = tokenFilePath(env);
  const refused = (expected: string, unexpected?: string) => {
    assert.throws(
      () => readToken(env),
      (error: unknown) => {
        assert.ok(error instanceof TokenError, String(error));
        assert.ok(error.message.includes(expected), error.message);
        if (unexpected) assert.ok(!error.message.includes(unexpected), error.message);
        return true;
      },
    );
  };
  await t.test("a file this account may not read", () => {
    writeTokenFile(programData, Buffer.from("a-token-of-this-workstation"));
    // As for a file of another account, whichever account runs the test.
    const plain = fs.openSync;
    fs.openSync = ((file: fs.PathLike, ...rest: unknown[]) => {
      if (String(file) === path) throw Object.assign(new Error("EACCES: permission denied"), { code: "EACCES" });
      return (plain as (...args: unknown[]) => number)(file, ...rest);
    }) as typeof fs.openSync;
    syncBuiltinESMExports();
    try {
      refused("unreadable to this account", "fallback");
    } finally {
      fs.openSync = plain;
      syncBuiltinESMExports();
    }
  });
  await t.test("no PROGRAMDATA outside Windows", { skip: process.platform === "win32" }, () => {
    const without = { ...env };
    delete without.PROGRAMDATA;
    assert.throws(() => readToken(without), /PROGRAMDATA is not set/);
    assert.throws(() => readToken(without), (error: Error) => !error.message.includes("C:\\ProgramData/"));
  });
  await t.test("a folder in the file's place", () => {
    writeTokenFile(programData, undefined);
    mkdirSync(path);
    try {
      refused("not a regular file");
    } finally {
      rmSync(path, { recursive: true });
    }
  });
  await t.test("a named pipe in the file's place, read without blocking", { skip: process.platform === "win32" }, () => {
    writeTokenFile(programData, undefined);
    assert.equal(spawnSync("mkfifo", [path]).status, 0);
    try {
      // In a process of its own: a reader that blocks on the pipe would hold this one.
      const script = `import(${JSON.stringify(new URL("./token.js", import.meta.url).href)})
        .then((m) => { try { m.readToken(); } catch (error) { console.log(error.message); } })`;
      const reader = spawnSync(process.execPath, ["--input-type=module", "-e", script], {
        env: { ...env },
        encoding: "utf8",
        timeout: 10_000,
      });
      assert.equal(reader.error, undefined, "readToken waits on a named pipe in the token file's place");
      assert.match(reader.stdout, /not a regular file/);
    } finally {
      rmSync(path);
    }
  });
  await t.test("a file longer than 8192 bytes, and one of 8192", () => {
    writeTokenFile(programData, Buffer.alloc(MAXIMUM_TOKEN_FILE_BYTES + 1, "a"));
    refused("longer than 8192 bytes");
    writeTokenFile(programData, Buffer.alloc(MAXIMUM_TOKEN_FILE_BYTES, "a"));
    assert.equal(readToken(env), "a".repeat(MAXIMUM_TOKEN_FILE_BYTES));
  });
});
