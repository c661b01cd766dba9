// A small typed client of the Quorvel bridge: one function per route, over
// fetch, with the types that openapi-typescript generates from
// docs/openapi.yaml (bridge-api.d.ts, generated at build time).
//
// Every function resolves to a BridgeAnswer: either the body of a success
// (ok: true) or the status with the error body the bridge sent (ok: false).
// An answer without a body, such as the HTTP library's empty 404 for a path
// ID that is not digits, has no error body; the status still says what
// happened. Network failures and time-outs reject the promise.
//
// Before its first request with the token, a bridge object checks that the
// program on the port is the bridge and holds the same token: it sends a
// fresh random challenge without the token and compares the answer's proof,
// an HMAC of the challenge under the token, in constant time. A program that
// took the port before Medit Link did gives no proof, or a wrong one; the
// token is then never sent and the call rejects with a BridgeIdentityError.
import { createHmac, randomBytes, timingSafeEqual } from "node:crypto";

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
  token: string;  // the shared access token
  // Each request's time limit. The bridge answers only when Medit Link
  // returns, and a host call can take long (an export of a large case, a
  // download over a slow line); pick the limit per call, not one tight figure.
  timeoutMs?: number;
}

export const VERSION_HEADER = "Quorvel-Bridge-Version";
export const CHALLENGE_HEADER = "Quorvel-Challenge";
export const PROOF_HEADER = "Quorvel-Proof";
const PROOF_CONTEXT = "quorvel-bridge-proof-v1:";

// The program on the bridge's port could not show that it holds the token.
export class BridgeIdentityError extends Error {
  constructor(message: string) {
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

// Asks the program at `baseUrl` for the proof of a fresh challenge, without
// the token, and rejects unless it is the proof of `token`.
export async function verifyBridge(baseUrl: string, token: string, timeoutMs: number) {
  const challenge = randomBytes(32).toString("base64url");
  const response = await fetch(`${baseUrl}/health`, {
    headers: { [CHALLENGE_HEADER]: challenge },
    signal: AbortSignal.timeout(timeoutMs),
  });
  await response.arrayBuffer();
  const proof = response.headers.get(PROOF_HEADER);
  if (proof === null) {
    throw new BridgeIdentityError(
      `${baseUrl} gave no proof of the token: not this bridge, or an older one (the token was not sent)`,
    );
  }
  const expected = Buffer.from(bridgeProof(token, challenge), "utf8");
  const given = Buffer.from(proof, "utf8");
  if (given.length !== expected.length || !timingSafeEqual(given, expected)) {
    throw new BridgeIdentityError(
      `${baseUrl} gave a wrong proof of the token: another program, or another token (the token was not sent)`,
    );
  }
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
  const baseUrl = `http://127.0.0.1:${options.port ?? 38420}`;
  const timeoutMs = options.timeoutMs ?? 60_000;
  // Verified once per bridge object; a failed check is tried again by the
  // next call (Medit Link may start the bridge later).
  let verified: Promise<void> | undefined;
  const ensureVerified = () => {
    verified ??= verifyBridge(baseUrl, options.token, timeoutMs).catch((error: unknown) => {
      verified = undefined;
      throw error;
    });
    return verified;
  };
  const verifiedFetch = async (request: Request) => {
    await ensureVerified();
    request.headers.set("Authorization", `Bearer ${options.token}`);
    return fetch(request);
  };
  const client = createClient<paths>({ baseUrl, fetch: verifiedFetch });
  const limits = (ms?: number) => ({ signal: AbortSignal.timeout(ms ?? timeoutMs) });
  const id = (value: number) => ({ path: { caseId: value } });

  return {
    // The check that the first call makes anyway, for a caller that wants
    // to know before it asks for anything.
    verify: ensureVerified,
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
