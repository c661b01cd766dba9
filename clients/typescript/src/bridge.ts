// A small typed client of the Quorvel bridge: one function per route, over
// node:http, with the types that openapi-typescript generates from
// docs/openapi.yaml (bridge-api.d.ts, generated at build time).
//
// Every function resolves to a BridgeAnswer: either the body of a success
// (ok: true) or the status with the error body the bridge sent (ok: false).
// An answer without a body, such as the HTTP library's empty 404 for a path
// ID that is not digits, has no error body; the status still says what
// happened. Network failures and time-outs reject the promise.
//
// The token goes only on a connection that proved the bridge. Every
// connection the client opens first carries a fresh random challenge without
// the token, and the answer's proof, an HMAC of the challenge under the token,
// is compared in constant time; only then is the connection handed to the
// HTTP stack, which writes the request with the token on it. A program that
// took the port (Medit Link closed, another program listening) gives no
// proof, or a wrong one: that connection is closed, the token is never sent,
// and the call rejects with a BridgeIdentityError. A pool that reconnects by
// itself cannot slip past this: the check sits in the pool's own connector.
//
// Rotation: given a function that reads the token (readToken of token.ts),
// the client reads it again when the bridge answers 401 or proves another
// token, and when the token read differs, it repeats the call once over
// connections that prove the new one (a 401 comes before the route runs,
// and a failed proof sent nothing, so the repeat is safe for a POST too).
import { createHmac, randomBytes, timingSafeEqual } from "node:crypto";
import { Agent, type ClientRequestArgs, type IncomingMessage, request as httpRequest } from "node:http";
import { connect, type Socket } from "node:net";
import type { Duplex } from "node:stream";

import createClient from "openapi-fetch";

import type { components, paths } from "./bridge-api.js";

export type FileRecord = components["schemas"]["FileRecord"];
export type TaggedCase = components["schemas"]["TaggedCase"];
export type CaseListing = components["schemas"]["CaseListing"];
export type ExportAnswer = components["schemas"]["ExportAnswer"];
export type DownloadAnswer = components["schemas"]["DownloadAnswer"];
export type HostDocument = components["schemas"]["HostDocument"];
export type ExportRequest =
  paths["/case/{caseId}/export-scans"]["post"]["requestBody"]["content"]["application/json"];
export type DownloadRequest = components["schemas"]["DownloadRequest"];

// {"error": ...} with "meditErrorCode" when a host call failed.
export interface ErrorBody {
  error: string;
  meditErrorCode?: number;
}

export type BridgeAnswer<T> =
  | { ok: true; status: number; data: T; version: string | null }
  | { ok: false; status: number; error: ErrorBody | undefined; version: string | null };

export interface BridgeOptions {
  port?: number;  // MEDIT_LOCAL_PORT of the workstation; 38420 by default
  // The shared access token, or a function that reads it (readToken of
  // token.ts), which the client calls again on a 401 or a wrong proof.
  token: string | (() => string);
  // Each request's time limit, and the limit of each connection's proof
  // check. The bridge answers only when Medit Link returns, and a host call
  // can take long (an export of a large case, a download over a slow line);
  // pick the limit per call, not one tight figure.
  timeoutMs?: number;
}

export const VERSION_HEADER = "Quorvel-Bridge-Version";
export const CHALLENGE_HEADER = "Quorvel-Challenge";
export const PROOF_HEADER = "Quorvel-Proof";
const PROOF_CONTEXT = "quorvel-bridge-proof-v1:";
const HOST = "127.0.0.1";
// The bridge closes a connection after 5 idle seconds; a pooled one is
// dropped a second before, so no request goes out on a closing connection.
const IDLE_MS = 4_000;
// The bridge serves a few requests at a time for every program of the lab.
const CONNECTIONS = 4;
// The proof's answer is a small 401 of the bridge; anything larger is not it.
const PROOF_ANSWER_LIMIT = 16 * 1024;

// The program on the bridge's port could not show that it holds the token.
export class BridgeIdentityError extends Error {
  constructor(
    message: string,
    readonly reason: "no proof" | "wrong proof",
  ) {
    super(message);
    this.name = "BridgeIdentityError";
  }
}

// The proof a bridge holding `token` gives for `challenge`: base64url without
// padding of HMAC-SHA256(token, "quorvel-bridge-proof-v1:" + challenge).
export function bridgeProof(token: string, challenge: string): string {
  return createHmac("sha256", Buffer.from(token, "utf8"))
    .update(PROOF_CONTEXT + challenge, "utf8")
    .digest("base64url");
}

interface ProofAnswer {
  proof: string | undefined;
  closes: boolean;
}

// Sends a challenge on `socket` (a GET /health without the token) and reads
// the answer's head and body, in paused mode, so that nothing the HTTP stack
// needs later is consumed or lost.
function askForProof(
  socket: Socket,
  port: number,
  challenge: string,
  limitMs: number,
): Promise<ProofAnswer> {
  return new Promise((resolve, reject) => {
    let received = Buffer.alloc(0);
    let head: { end: number; bodyLength: number; answer: ProofAnswer } | undefined;
    const timer = setTimeout(
      () => finish(new Error(`no answer to the proof check within ${limitMs} ms`)),
      limitMs,
    );
    const finish = (error?: Error, answer?: ProofAnswer) => {
      clearTimeout(timer);
      socket.off("readable", onReadable).off("error", finish).off("end", onEnd);
      if (error) reject(error);
      else resolve(answer as ProofAnswer);
    };
    const onEnd = () =>
      finish(new Error("the connection closed before the proof check was answered"));
    const onReadable = () => {
      for (let chunk = socket.read() as Buffer | null; chunk; chunk = socket.read()) {
        received = Buffer.concat([received, chunk]);
      }
      if (received.length > PROOF_ANSWER_LIMIT) {
        finish(new BridgeIdentityError("the proof check's answer is too large", "no proof"));
        return;
      }
      if (!head) {
        const end = received.indexOf("\r\n\r\n");
        if (end < 0) return;
        head = parseHead(received.subarray(0, end).toString("latin1"), end + 4);
        if (!head) {
          finish(new BridgeIdentityError("the answer to the proof check is not HTTP", "no proof"));
          return;
        }
        // No proof, or a wrong one: the caller closes at once, body unread.
        if (head.answer.proof === undefined) {
          finish(undefined, head.answer);
          return;
        }
      }
      if (received.length >= head.end + head.bodyLength) {
        const extra = received.length > head.end + head.bodyLength;
        finish(undefined, { ...head.answer, closes: head.answer.closes || extra });
      }
    };
    socket.on("readable", onReadable).on("error", finish).on("end", onEnd);
    socket.write(
      `GET /health HTTP/1.1\r\nHost: ${HOST}:${port}\r\n` +
        `${CHALLENGE_HEADER}: ${challenge}\r\n\r\n`,
    );
  });
}

// The proof, the body's length and whether the answer closes the connection;
// undefined for a head that is not an HTTP/1.1 answer with a length.
function parseHead(text: string, end: number) {
  const [statusLine, ...lines] = text.split("\r\n");
  if (!statusLine || !/^HTTP\/1\.[01] \d{3}( |$)/.test(statusLine)) return undefined;
  const fields = new Map<string, string[]>();
  for (const line of lines) {
    const colon = line.indexOf(":");
    if (colon <= 0) return undefined;
    const name = line.slice(0, colon).trim().toLowerCase();
    fields.set(name, [...(fields.get(name) ?? []), line.slice(colon + 1).trim()]);
  }
  const proofs = fields.get(PROOF_HEADER.toLowerCase()) ?? [];
  const lengths = fields.get("content-length") ?? [];
  const proof = proofs.length === 1 ? proofs[0] : undefined;
  const length = lengths.length === 1 && /^\d{1,5}$/.test(lengths[0] ?? "") ? Number(lengths[0]) : -1;
  // A chunked or unframed answer cannot be read to its end here: such a
  // connection is not handed on (a bridge always sends a length).
  const framed = length >= 0 && !fields.has("transfer-encoding");
  const closes =
    !framed ||
    statusLine.startsWith("HTTP/1.0") ||
    (fields.get("connection") ?? []).some((value) => /(^|,)\s*close\s*($|,)/i.test(value));
  return { end, bodyLength: Math.max(length, 0), answer: { proof, closes } };
}

// Runs the proof check on a new connection: resolves once the program at the
// other end proved `token`; rejects with a BridgeIdentityError when it gave
// no proof or a wrong one, and with a connection error when it could not be
// asked. The caller closes the socket on a rejection.
async function proveConnection(
  socket: Socket,
  port: number,
  token: string,
  limitMs: number,
): Promise<void> {
  const challenge = randomBytes(32).toString("base64url");
  const where = `${HOST}:${port}`;
  const answer = await askForProof(socket, port, challenge, limitMs);
  if (answer.proof === undefined) {
    throw new BridgeIdentityError(
      `${where} gave no proof of the token: not this bridge, or an older one (the token was not sent)`,
      "no proof",
    );
  }
  const expected = Buffer.from(bridgeProof(token, challenge), "utf8");
  const given = Buffer.from(answer.proof, "utf8");
  if (given.length !== expected.length || !timingSafeEqual(given, expected)) {
    throw new BridgeIdentityError(
      `${where} gave a wrong proof of the token: another program, or another token (the token was not sent)`,
      "wrong proof",
    );
  }
  if (answer.closes) {
    throw new Error(`${where} proved the token but closes the connection; try again`);
  }
}

function openConnection(port: number): Socket {
  const socket = connect({ host: HOST, port });
  socket.setNoDelay(true);
  return socket;
}

// Connections that proved one token: every socket the pool opens runs the
// proof check before the HTTP stack may write on it.
class ProvenPool extends Agent {
  constructor(
    readonly token: string,
    private readonly port: number,
    private readonly proofLimitMs: number,
  ) {
    super({ keepAlive: true, timeout: IDLE_MS, maxSockets: CONNECTIONS });
  }

  // Called by the HTTP stack for each new connection; the socket is handed
  // over only after the proof checked, on the next tick, when the paused
  // reading of the check has let go of the stream.
  override createConnection(
    _options: ClientRequestArgs,
    done?: (error: Error | null, stream: Duplex) => void,
  ): undefined {
    if (!done) throw new Error("a proven connection is handed over by its callback only");
    const socket = openConnection(this.port);
    proveConnection(socket, this.port, this.token, this.proofLimitMs).then(
      () => process.nextTick(() => done(null, socket)),
      (error: Error) => {
        socket.destroy();
        done(error, socket);
      },
    );
    return undefined;
  }

  // Closes the idle connections of a pool that no call uses any more; those
  // in use end with their answers.
  retire() {
    for (const sockets of Object.values(this.freeSockets)) {
      for (const socket of sockets ?? []) socket.destroy();
    }
  }
}

// The proof check on a connection of its own, closed afterwards.
export async function verifyBridge(port: number, token: string, timeoutMs: number) {
  const socket = openConnection(port);
  try {
    await proveConnection(socket, port, token, timeoutMs);
  } finally {
    socket.destroy();
  }
}

// A kept connection that was found closed when a request went out on it.
class StaleConnectionError extends Error {}

// One exchange over `pool` as a fetch Response, the token added here.
function exchange(pool: ProvenPool, port: number, request: Request, body: Buffer) {
  return new Promise<Response>((resolve, reject) => {
    const url = new URL(request.url);
    const headers: Record<string, string> = {};
    request.headers.forEach((value, name) => {
      headers[name] = value;
    });
    headers.authorization = `Bearer ${pool.token}`;
    if (body.length > 0 || request.method === "POST") headers["content-length"] = String(body.length);
    const outgoing = httpRequest({
      host: HOST,
      port,
      method: request.method,
      path: url.pathname + url.search,
      headers,
      agent: pool,
      signal: request.signal,
    });
    outgoing.on("error", (error: NodeJS.ErrnoException) => {
      // A kept connection that the bridge closed while it stood idle (the
      // bridge stopped, or its keep-alive time ran out): the request never
      // reached it, and a fresh connection, proved anew, may try again.
      if (outgoing.reusedSocket && error.code === "ECONNRESET") {
        reject(new StaleConnectionError(error.message));
      } else {
        reject(error);
      }
    });
    outgoing.on("response", (incoming: IncomingMessage) => {
      const chunks: Buffer[] = [];
      incoming.on("data", (chunk: Buffer) => chunks.push(chunk));
      incoming.on("error", reject);
      incoming.on("end", () => {
        const answerHeaders = new Headers();
        for (let i = 0; i + 1 < incoming.rawHeaders.length; i += 2) {
          answerHeaders.append(incoming.rawHeaders[i] ?? "", incoming.rawHeaders[i + 1] ?? "");
        }
        const status = incoming.statusCode ?? 0;
        const content = request.method === "HEAD" || status === 204 ? null : Buffer.concat(chunks);
        resolve(new Response(content, { status, headers: answerHeaders }));
      });
    });
    outgoing.end(body);
  });
}

interface RawResult<T> {
  data?: T;
  error?: unknown;
  response: Response;
}

function toAnswer<T>(result: RawResult<T>): BridgeAnswer<T> {
  const { response } = result;
  const version = response.headers.get(VERSION_HEADER);
  if (response.ok && result.data !== undefined) {
    return { ok: true, status: response.status, data: result.data, version };
  }
  const error = isErrorBody(result.error) ? result.error : undefined;
  return { ok: false, status: response.status, error, version };
}

function isErrorBody(value: unknown): value is ErrorBody {
  return (
    typeof value === "object" && value !== null && typeof (value as ErrorBody).error === "string"
  );
}

export function createBridge(options: BridgeOptions) {
  const port = options.port ?? 38420;
  const baseUrl = `http://${HOST}:${port}`;
  const timeoutMs = options.timeoutMs ?? 60_000;
  const readToken = typeof options.token === "function" ? options.token : undefined;
  let pool = new ProvenPool(readToken ? readToken() : (options.token as string), port, timeoutMs);

  // After a 401 or a wrong proof: reads the token again and moves to a pool
  // of the token read when it differs from the one `failed` was made for.
  // True when a call should be repeated on the current pool.
  const tokenChanged = (failed: ProvenPool): boolean => {
    if (pool !== failed) return true;  // another call moved on already
    if (!readToken) return false;
    const fresh = readToken();
    if (fresh === failed.token) return false;
    failed.retire();
    pool = new ProvenPool(fresh, port, timeoutMs);
    return true;
  };
  const rotate = (failed: ProvenPool, error: unknown): boolean => {
    try {
      return tokenChanged(failed);
    } catch (reading) {
      const why = reading instanceof Error ? reading.message : String(reading);
      if (error instanceof BridgeIdentityError) {
        throw new BridgeIdentityError(`${error.message}; the token read again: ${why}`, error.reason);
      }
      throw reading;
    }
  };

  const provenFetch = async (request: Request): Promise<Response> => {
    const body = Buffer.from(await request.arrayBuffer());
    let staleRetries = 0;
    for (let attempt = 0; ; attempt++) {
      const used = pool;
      let response: Response;
      try {
        response = await exchange(used, port, request, body);
      } catch (error) {
        if (error instanceof StaleConnectionError && staleRetries++ < CONNECTIONS) {
          attempt--;  // not a try of the token: the request never reached a bridge
          continue;
        }
        const wrongProof = error instanceof BridgeIdentityError && error.reason === "wrong proof";
        if (attempt === 0 && wrongProof && rotate(used, error)) continue;
        throw error;
      }
      if (attempt === 0 && response.status === 401 && rotate(used, undefined)) continue;
      return response;
    }
  };

  // The check that every new connection makes anyway, for a caller that
  // wants to know before it asks for anything (on a connection of its own).
  const verify = async (): Promise<void> => {
    const used = pool;
    try {
      await verifyBridge(port, used.token, timeoutMs);
    } catch (error) {
      const wrongProof = error instanceof BridgeIdentityError && error.reason === "wrong proof";
      if (!wrongProof || !rotate(used, error)) throw error;
      await verifyBridge(port, pool.token, timeoutMs);
    }
  };

  const client = createClient<paths>({ baseUrl, fetch: provenFetch });
  const limits = (ms?: number) => ({ signal: AbortSignal.timeout(ms ?? timeoutMs) });
  const id = (value: number) => ({ path: { caseId: value } });

  return {
    verify,
    // Closes the idle connections; calls made later open new ones.
    close: () => pool.retire(),
    health: async () => toAnswer(await client.GET("/health", limits())),
    meditInfo: async () => toAnswer(await client.GET("/medit/info", limits())),
    currentCase: async () => toAnswer(await client.GET("/case/current", limits())),
    listCases: async (limit?: number) =>
      toAnswer(await client.GET("/cases", { params: { query: { limit } }, ...limits() })),
    getCase: async (caseId: number) =>
      toAnswer(await client.GET("/case/{caseId}", { params: id(caseId), ...limits() })),
    caseFiles: async (caseId: number) =>
      toAnswer(await client.GET("/case/{caseId}/files", { params: id(caseId), ...limits() })),
    caseForm: async (caseId: number) =>
      toAnswer(await client.GET("/case/{caseId}/form", { params: id(caseId), ...limits() })),
    caseBridges: async (caseId: number) =>
      toAnswer(await client.GET("/case/{caseId}/bridges", { params: id(caseId), ...limits() })),
    patient: async (patientId: number) =>
      toAnswer(
        await client.GET("/patient/{patientId}", { params: { path: { patientId } }, ...limits() }),
      ),
    exportScans: async (caseId: number, body: ExportRequest, timeoutMsOfThisCall?: number) =>
      toAnswer(
        await client.POST("/case/{caseId}/export-scans", {
          params: id(caseId),
          body,
          ...limits(timeoutMsOfThisCall),
        }),
      ),
    downloadCaseFiles: async (
      caseId: number,
      body: DownloadRequest = {},
      timeoutMsOfThisCall?: number,
    ) =>
      toAnswer(
        await client.POST("/case/{caseId}/download", {
          params: id(caseId),
          body,
          ...limits(timeoutMsOfThisCall),
        }),
      ),
  };
}

export type Bridge = ReturnType<typeof createBridge>;

// Has the host download every missing scan of the case, each tried once, and
// returns the answers of its requests. A failed download leaves its file
// missing, so a plain repeat would try the same 20 files again and never reach
// the ones after them: each request asks by "fileIds" for the scans not tried
// yet. An empty "fileIds" would mean every file, so the loop stops before it.
export async function downloadAll(bridge: Bridge, caseId: number): Promise<DownloadAnswer[]> {
  const listing = await bridge.caseFiles(caseId);
  if (!listing.ok) {
    throw new Error(`files of case ${caseId}: ${listing.status} ${listing.error?.error ?? ""}`);
  }
  const scans = listing.data.filter((file) => file.fileTypeCode === 1).map((file) => file.fileID);
  const tried = new Set<number>();
  const rounds: DownloadAnswer[] = [];
  for (;;) {
    const untried = scans.filter((fileId) => !tried.has(fileId));
    if (untried.length === 0) return rounds;
    const answer = await bridge.downloadCaseFiles(caseId, { fileIds: untried }, 10 * 60_000);
    if (!answer.ok) {
      throw new Error(`download of case ${caseId}: ${answer.status} ${answer.error?.error ?? ""}`);
    }
    rounds.push(answer.data);
    for (const result of answer.data.results) tried.add(result.fileId);
    if (answer.data.remaining === 0 || answer.data.results.length === 0) return rounds;
  }
}
