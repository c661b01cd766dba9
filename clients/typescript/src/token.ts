// The bridge's access token, read as the add-in reads it, for a client that
// must send the same bytes: MEDIT_LOCAL_TOKEN without its trailing spaces and
// tabs (a value of blanks only counts as unset), else the token file
// Quorvel/medit-local-token under the common application-data folder
// (PROGRAMDATA; on Windows C:\ProgramData when it is not set), a regular file
// of at most 8192 bytes (the add-in's own limit) read without blocking: one leading UTF-8 byte-order
// mark dropped, a file with a UTF-16 mark read as UTF-16, trailing
// line feeds, carriage returns, spaces and tabs removed, then leading spaces
// and tabs. Node's standard library only: copy it as it is.
//
// readToken() throws a TokenError with the reason wherever the add-in would
// use its public fallback token (no file, not a regular file, a longer one,
// fewer than 8 bytes) or where it is the fallback token itself, where this
// account cannot read the file (the add-in, under Medit Link's account, may),
// where PROGRAMDATA is not set outside Windows, and for a token that no
// HTTP client can send as the add-in compares it: one holding a line break or
// another control character, or a character outside ASCII (the add-in
// compares its UTF-8 bytes; Node sends a header's characters as Latin-1 and
// .NET refuses them).
import { closeSync, constants, fstatSync, openSync, readSync } from "node:fs";
import { join } from "node:path";

// The default build's fallback token: public, so a proof of it proves nothing.
export const PUBLIC_FALLBACK_TOKEN = "lab-passkey-swap-it";

const MINIMUM_FILE_TOKEN_BYTES = 8;
// A longer file is no token: no HTTP header could carry it.
export const MAXIMUM_TOKEN_FILE_BYTES = 8192;

export class TokenError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "TokenError";
  }
}

// The token file's path; throws a TokenError outside Windows when PROGRAMDATA
// is not set (C:\ProgramData is Windows' own folder).
export function tokenFilePath(env: NodeJS.ProcessEnv = process.env): string {
  const folder = env.PROGRAMDATA || (process.platform === "win32" ? "C:\\ProgramData" : undefined);
  if (folder === undefined) {
    throw new TokenError(
      "PROGRAMDATA is not set: outside Windows it names the folder that holds " +
        "Quorvel/medit-local-token (C:\\ProgramData is Windows' own): set it as for the add-in " +
        "(medit-host-sim), such as the demo's demo/ProgramData",
    );
  }
  return join(folder, "Quorvel", "medit-local-token");
}

export function readToken(env: NodeJS.ProcessEnv = process.env): string {
  const variable = (env.MEDIT_LOCAL_TOKEN ?? "").replace(/[ \t]+$/, "");
  if (variable !== "") return usable(variable, "MEDIT_LOCAL_TOKEN");
  const path = tokenFilePath(env);
  const fallback = (why: string) =>
    new TokenError(
      `${path}: ${why}; the add-in then uses its public fallback token, which proves nothing: ` +
        "run the set-up to write a token",
    );
  const content = readTokenFile(path, fallback);
  const text = fileText(content);
  if (text === undefined) throw fallback("a UTF-16 file that is not valid UTF-16");
  const token = trimmed(text);
  if (token.length < MINIMUM_FILE_TOKEN_BYTES) throw fallback("fewer than 8 bytes");
  return usable(token.toString("latin1"), path);
}

// The file's bytes, at most one more than MAXIMUM_TOKEN_FILE_BYTES; throws
// the reason when there is none to read.
function readTokenFile(path: string, fallback: (why: string) => TokenError): Buffer {
  let descriptor: number;
  try {
    // Without blocking: a named pipe in the file's place would hold the open for ever.
    descriptor = openSync(path, constants.O_RDONLY | (constants.O_NONBLOCK ?? 0));
  } catch (error) {
    const code = (error as NodeJS.ErrnoException).code ?? String(error);
    if (code === "ENOENT") throw fallback("no such file");
    if (code === "EISDIR") throw fallback("not a regular file");
    if (code === "EACCES" || code === "EPERM") {
      throw new TokenError(
        `${path}: unreadable to this account (${code}); the add-in, under Medit Link's account, ` +
          "may read it: give this application's account read access to the file",
      );
    }
    throw fallback(`cannot be read (${code})`);
  }
  try {
    if (!fstatSync(descriptor).isFile()) throw fallback("not a regular file");
    const content = Buffer.alloc(MAXIMUM_TOKEN_FILE_BYTES + 1);
    let length = 0;
    for (let got = -1; got !== 0 && length < content.length; length += got) {
      got = readSync(descriptor, content, length, content.length - length, null);
    }
    if (length > MAXIMUM_TOKEN_FILE_BYTES) {
      throw fallback(`longer than ${MAXIMUM_TOKEN_FILE_BYTES} bytes`);
    }
    return content.subarray(0, length);
  } catch (error) {
    if (error instanceof TokenError) throw error;
    throw fallback(`cannot be read (${(error as NodeJS.ErrnoException).code ?? String(error)})`);
  } finally {
    closeSync(descriptor);
  }
}

// The token as text whose every character stands for one byte: refused when
// a header cannot carry it as the add-in compares it.
function usable(token: string, where: string): string {
  if (/[^\x00-\x7f]/.test(token)) {
    throw new TokenError(
      `${where}: the token holds characters outside ASCII, which no HTTP client sends as the ` +
        "add-in compares them (its UTF-8 bytes): write a token of ASCII letters and digits",
    );
  }
  if (/[\x00-\x08\x0a-\x1f\x7f]/.test(token)) {
    throw new TokenError(
      `${where}: the token holds a line break or another control character, so it cannot be ` +
        "sent in an HTTP header: write the token on one line",
    );
  }
  if (token === PUBLIC_FALLBACK_TOKEN) {
    throw new TokenError(
      `${where} holds the add-in's public fallback token, which anyone can prove: run the set-up ` +
        "to write a token of its own",
    );
  }
  return token;
}

// The file's bytes as the add-in takes them; undefined for invalid UTF-16.
function fileText(content: Buffer): Buffer | undefined {
  if (content[0] === 0xef && content[1] === 0xbb && content[2] === 0xbf) {
    return content.subarray(3);
  }
  if (content[0] === 0xff && content[1] === 0xfe) return utf16(content.subarray(2), false);
  if (content[0] === 0xfe && content[1] === 0xff) return utf16(content.subarray(2), true);
  return content;
}

// UTF-16 as UTF-8; undefined for an odd number of bytes or a lone surrogate.
function utf16(bytes: Buffer, bigEndian: boolean): Buffer | undefined {
  if (bytes.length % 2 !== 0) return undefined;
  const units: number[] = [];
  for (let pos = 0; pos < bytes.length; pos += 2) {
    units.push(bigEndian ? bytes.readUInt16BE(pos) : bytes.readUInt16LE(pos));
  }
  for (let i = 0; i < units.length; i++) {
    const unit = units[i] ?? 0;
    if (unit >= 0xdc00 && unit <= 0xdfff) return undefined;
    if (unit >= 0xd800 && unit <= 0xdbff) {
      const low = units[i + 1];
      if (low === undefined || low < 0xdc00 || low > 0xdfff) return undefined;
      i++;
    }
  }
  const littleEndian = Buffer.alloc(bytes.length);
  units.forEach((unit, i) => littleEndian.writeUInt16LE(unit, 2 * i));
  return Buffer.from(littleEndian.toString("utf16le"), "utf8");
}

function trimmed(text: Buffer): Buffer {
  const blank = (byte: number | undefined) => byte === 0x20 || byte === 0x09;
  let end = text.length;
  while (end > 0 && (blank(text[end - 1]) || text[end - 1] === 0x0a || text[end - 1] === 0x0d)) {
    end--;
  }
  let start = 0;
  while (start < end && blank(text[start])) start++;
  return text.subarray(start, end);
}
