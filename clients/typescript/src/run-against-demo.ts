// Runs the example program against medit-host-sim on its demo workstation:
// a free loopback port, a token of its own in the token file of a temporary
// program data folder (read by the add-in and by the example alike), storage
// there too. The example runs in a folder of its own and is given a relative
// export folder, which must end up under its folder, not the host's. Exit
// status 0 when the example ran through, its export is where it said, and the
// host unloaded the add-in cleanly.
//
//   node dist/run-against-demo.js --host-sim PATH
import { type ChildProcess, spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

function exited(child: ChildProcess, limitMs: number): Promise<number> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`process ${child.pid} did not end within ${limitMs} ms`));
    }, limitMs);
    child.once("exit", (code) => {
      clearTimeout(timer);
      resolve(code ?? 1);
    });
  });
}

// Resolves once the host program prints {"event":"ready"}.
function ready(host: ChildProcess, limitMs: number): Promise<void> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("medit-host-sim did not get ready")), limitMs);
    let seen = "";
    host.stdout?.on("data", (chunk: Buffer) => {
      seen += chunk.toString("utf8");
      if (seen.split("\n").some((line) => line.includes('"event":"ready"'))) {
        clearTimeout(timer);
        resolve();
      }
    });
    host.once("exit", () => reject(new Error(`medit-host-sim ended early: ${seen}`)));
  });
}

function listed(path: string): string[] {
  try {
    return readdirSync(path);
  } catch {
    return [];
  }
}

async function main(): Promise<number> {
  const at = process.argv.indexOf("--host-sim");
  const hostSim = at > 0 ? process.argv[at + 1] : undefined;
  if (!hostSim) throw new Error("usage: run-against-demo --host-sim PATH");

  const folder = mkdtempSync(join(tmpdir(), "quorvel-client-"));
  try {
    const port = await freePort();
    const env: NodeJS.ProcessEnv = {
      ...process.env,
      MEDIT_LOCAL_PORT: String(port),
      PROGRAMDATA: join(folder, "ProgramData"),
    };
    delete env.MEDIT_LOCAL_TOKEN;
    const tokenFolder = join(folder, "ProgramData", "Quorvel");
    mkdirSync(tokenFolder, { recursive: true });
    const tokenFile = join(tokenFolder, "medit-local-token");
    writeFileSync(tokenFile, "typescript-client-example\r\n", { mode: 0o600 });
    chmodSync(tokenFile, 0o600);
    const appFolder = join(folder, "app");
    mkdirSync(appFolder);
    const host = spawn(hostSim, ["--storage", join(folder, "storage")], {
      cwd: folder,
      env,
      stdio: ["pipe", "pipe", "inherit"],
    });
    const hostExit = exited(host, 120_000);
    await ready(host, 30_000);

    const example = spawn(
      process.execPath,
      [fileURLToPath(new URL("./example.js", import.meta.url)), "export"],
      { cwd: appFolder, env, stdio: "inherit" },
    );
    const exampleStatus = await exited(example, 90_000);
    host.stdin?.end("quit\n");
    const hostStatus = await hostExit;
    const exported = listed(join(appFolder, "export"));
    if (exampleStatus !== 0) console.error(`run-against-demo: the example failed: ${exampleStatus}`);
    if (exported.length === 0) console.error("run-against-demo: nothing exported into app/export");
    if (hostStatus !== 0) console.error(`run-against-demo: medit-host-sim ended: ${hostStatus}`);
    return exampleStatus === 0 && exported.length > 0 && hostStatus === 0 ? 0 : 1;
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

main().then(
  (status) => process.exit(status),
  (error: unknown) => {
    console.error(`run-against-demo: ${error instanceof Error ? error.message : String(error)}`);
    process.exit(1);
  },
);
