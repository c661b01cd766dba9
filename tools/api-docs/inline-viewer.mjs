// Makes the rendered reference page self-contained: the renderer links the
// page's viewer script from a download site; this puts the same script, from
// the installed tools, into the page instead. Fails when the page links no
// such script, or links one of another version than the tools hold.
//
//   node inline-viewer.mjs --tools DIR --page FILE
//
// --tools is the folder where `npm ci` installed this folder's package.json;
// the page is rewritten in place.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

function options(argv) {
  const found = {};
  for (let i = 0; i < argv.length; i += 2) found[argv[i].replace(/^--/, "")] = argv[i + 1];
  if (!found.tools || !found.page) throw new Error("usage: inline-viewer.mjs --tools DIR --page FILE");
  return found;
}

const opts = options(process.argv.slice(2));
const viewer = join(opts.tools, "node_modules", "redoc");
const { version } = JSON.parse(readFileSync(join(viewer, "package.json"), "utf8"));
const script = readFileSync(join(viewer, "bundles", "redoc.standalone.js"), "utf8");
if (/<\/script/i.test(script)) throw new Error("the viewer script cannot be inlined: it holds </script");

const page = readFileSync(opts.page, "utf8");
const linked = /<script src="[^"]*\/redoc\/v([^/"]+)\/bundles\/redoc\.standalone\.js"><\/script>/;
const match = page.match(linked);
if (!match) throw new Error(`${opts.page} links no viewer script`);
if (match[1] !== version) {
  throw new Error(`${opts.page} links the viewer ${match[1]}, the tools hold ${version}`);
}
// A function as the replacement: "$" sequences in the script stay as they are.
writeFileSync(opts.page, page.replace(linked, () => `<script>${script}</script>`));
