// For the client's checks: medit-host-sim on a port of the test's choosing,
// with a program data folder of the test's own, whose token file the add-in
// and the client read alike; and a stand-in for a program without the token
// that takes the bridge's port and records every byte it receives.
import { type ChildProcess, spawn } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server, type Socket } from "node:net";
import { join } from "node:path";

export function freePort(): Promise<number> {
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

// Writes the token file under `programData` (no file for undefined).
export function writeTokenFile(programData: string, content: Buffer | undefined) {
  const folder = join(programData, "Quorvel");
  mkdirSync(folder, { recursive: true });
  const path = join(folder, "medit-local-token");
  rmSync(path, { force: true });
  if (content !== undefined) writeFileSync(path, content, { mode: 0o600 });
}

export class HostSim {
  private constructor(
    private readonly child: ChildProcess,
    private readonly exit: Promise<number>,
  ) {}

  // Starts the program and resolves once it printed {"event":"ready"}, by
  // when the bridge has bound its port (or failed to).
  static async start(binary: string, folder: string, env: NodeJS.ProcessEnv): Promise<HostSim> {
    const child = spawn(binary, ["--storage", join(folder, "storage")], {
      cwd: folder,
      env,
      stdio: ["pipe", "pipe", "inherit"],
    });
    const exit = new Promise<number>((resolve) => child.once("exit", (code) => resolve(code ?? 1)));
    await new Promise<void>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("medit-host-sim did not get ready")), 30_000);
      let seen = "";
      child.stdout?.on("data", (chunk: Buffer) => {
        seen += chunk.toString("utf8");
        if (seen.includes('"event":"ready"')) {
          clearTimeout(timer);
          resolve();
        }
      });
      child.once("error", reject);
      void exit.then(() => reject(new Error(`medit-host-sim ended early: ${seen}`)));
    });
    return new HostSim(child, exit);
  }

  // Unloads the add-in (the bridge stops) and waits for the program's end.
  async quit(): Promise<void> {
    this.child.stdin?.end("quit\n");
    const timer = setTimeout(() => this.child.kill("SIGKILL"), 30_000);
    const status = await this.exit;
    clearTimeout(timer);
    if (status !== 0) throw new Error(`medit-host-sim ended with ${status}`);
  }
}

// A program without the token on the bridge's port: answers every request
// head like the bridge's /health, with the proof `prove` gives (none for
// undefined), and keeps every byte it was sent.
export class PortTaker {
  readonly received: Buffer[] = [];
  private readonly sockets = new Set<Socket>();
  private readonly server: Server;

  private constructor(prove: (challenge: string) => string | undefined) {
    this.server = createServer((socket) => {
      this.sockets.add(socket);
      socket.on("close", () => this.sockets.delete(socket));
      let pending = "";
      socket.on("data", (chunk: Buffer) => {
        this.received.push(chunk);
        pending += chunk.toString("latin1");
        for (let end = pending.indexOf("\r\n\r\n"); end >= 0; end = pending.indexOf("\r\n\r\n")) {
          const head = pending.slice(0, end);
          pending = pending.slice(end + 4);
          const challenge = /^quorvel-challenge:[ \t]*(\S+)/im.exec(head)?.[1];
          const proof = challenge === undefined ? undefined : prove(challenge);
          const body = '{"ok":true,"service":"medit-quorvel-addin"}';
          socket.write(
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" +
              (proof === undefined ? "" : `Quorvel-Proof: ${proof}\r\n`) +
              `Content-Length: ${body.length}\r\n\r\n${body}`,
          );
        }
      });
    });
  }

  static async listen(port: number, prove: (challenge: string) => string | undefined) {
    const taker = new PortTaker(prove);
    await new Promise<void>((resolve, reject) => {
      taker.server.once("error", reject);
      taker.server.listen(port, "127.0.0.1", resolve);
    });
    return taker;
  }

  text(): string {
    return Buffer.concat(this.received).toString("latin1");
  }

  async close(): Promise<void> {
    for (const socket of this.sockets) socket.destroy();
    await new Promise((resolve) => this.server.close(resolve));
  }
}
