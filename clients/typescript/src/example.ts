// The example program: walks the bridge of a workstation the way the desktop
// application does, and fails (exit status 1) on any answer it does not expect.
// It reads the token as the application does (token.ts: the token file under
// the common application-data folder, PROGRAMDATA, with MEDIT_LOCAL_TOKEN as an
// override, by the add-in's rules), and hands the client the reader, so that a
// token rotated while the application runs is read again.
// The export folder is made absolute here, since the host takes a relative one
// from its own working folder.
//
//   [MEDIT_LOCAL_PORT=38420] node dist/example.js [EXPORT_DIR]
import { existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

import { type BridgeAnswer, createBridge, downloadAll } from "./bridge.js";
import { readToken } from "./token.js";

function expectOk<T>(what: string, answer: BridgeAnswer<T>): T {
  if (!answer.ok) {
    const body = answer.error ? JSON.stringify(answer.error) : "(no body)";
    throw new Error(`${what}: ${answer.status} ${body}`);
  }
  if (!answer.version) throw new Error(`${what}: no bridge version header`);
  return answer.data;
}

async function main(): Promise<void> {
  const port = Number(process.env.MEDIT_LOCAL_PORT ?? "38420");
  const exportDir = resolve(process.argv[2] ?? join(tmpdir(), "quorvel-export"));
  // Throws a TokenError with the reason when there is no usable token.
  const bridge = createBridge({ port, token: () => readToken(), timeoutMs: 30_000 });

  const health = await bridge.health();
  expectOk("health", health);
  console.log(`bridge ${health.version} on port ${port}`);

  const info = expectOk("host information", await bridge.meditInfo());
  if (typeof info === "object" && info !== null && "currentLanguage" in info) {
    console.log(`host language ${String(info.currentLanguage)}`);
  }

  const listing = expectOk("cases", await bridge.listCases(3));
  console.log(`${listing.cases.length} of ${listing.total} cases listed`);

  const open = expectOk("current case", await bridge.currentCase());
  const caseId = open.caseItemID;
  console.log(`open case ${caseId}`);
  expectOk("case", await bridge.getCase(caseId));
  expectOk("form", await bridge.caseForm(caseId));
  const bridges = expectOk("bridges", await bridge.caseBridges(caseId));
  console.log(`${bridges.length} bridges`);
  if (typeof open.PatientID === "number") expectOk("patient", await bridge.patient(open.PatientID));

  const files = expectOk("files", await bridge.caseFiles(caseId));
  for (const file of files) {
    console.log(`  file ${file.fileID} ${file.FileName ?? "?"} type ${file.fileTypeCode ?? "?"}`);
  }

  const rounds = await downloadAll(bridge, caseId);
  const downloaded = rounds.flatMap((round) => round.results).filter((result) => result.ok);
  console.log(`${downloaded.length} downloaded in ${rounds.length} requests`);

  const exported = expectOk(
    "export",
    await bridge.exportScans(caseId, { dir: exportDir }, 10 * 60_000),
  );
  const missing = exported.files.filter((file) => !existsSync(file));
  if (missing.length > 0) throw new Error(`export: not on disk: ${missing.join(", ")}`);
  console.log(`${exported.files.length} scans exported as ${exported.format} into ${exportDir}`);

  // Errors the application must tell apart: the bridge's JSON error, and the
  // HTTP library's empty 404 for a path ID that is not digits.
  const unknown = await bridge.getCase(2147483647);
  if (unknown.ok || unknown.status !== 404 || unknown.error?.error !== "case not found") {
    throw new Error(`unknown case: ${JSON.stringify(unknown)}`);
  }
  const negative = await bridge.caseFiles(-1);
  if (negative.ok || negative.status !== 404 || negative.error !== undefined) {
    throw new Error(`negative case ID: ${JSON.stringify(negative)}`);
  }
  console.log("unknown case: 404 case not found; negative ID: 404 without a body");
}

main().catch((error: unknown) => {
  console.error(`example: ${error instanceof Error ? error.message : String(error)}`);
  process.exit(1);
});
