// Opens the API reference page in headless Chromium and checks that it renders
// every operation of the API description: its method and path in the content,
// and its summary in the side menu. Writes a screenshot of the page.
//
//   node check-page.mjs --tools DIR --page FILE --description FILE.json --screenshot FILE.png
//                       [--screenshot-of OPERATION_ID]
//
// --tools is the folder where `npm ci` installed this folder's package.json;
// --description is the description as JSON (`redocly bundle --ext json`);
// the screenshot shows the page of the operation named (default: the first).
// CHROMIUM names the browser (default: chromium on the PATH).
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

function options(argv) {
  const required = ["tools", "page", "description", "screenshot"];
  const known = [...required, "screenshot-of"];
  const found = {};
  for (let i = 0; i < argv.length; i += 2) {
    const name = argv[i].replace(/^--/, "");
    if (!known.includes(name) || argv[i + 1] === undefined) {
      throw new Error(`usage: check-page.mjs ${required.map((w) => `--${w} VALUE`).join(" ")}`);
    }
    found[name] = argv[i + 1];
  }
  for (const name of required) if (!found[name]) throw new Error(`missing --${name}`);
  return found;
}

function escapeForRegExp(text) {
  return text.replace(/[.*+?^$()|[\]\\/{}]/g, "\\$&");
}

// Every operation of the description as {method, path, summary, operationId}.
function operationsOf(description) {
  const methods = ["get", "put", "post", "delete", "options", "head", "patch", "trace"];
  const operations = [];
  for (const [path, item] of Object.entries(description.paths ?? {})) {
    for (const method of methods) {
      const operation = item[method];
      if (operation) {
        operations.push({
          method,
          path,
          summary: operation.summary ?? "",
          operationId: operation.operationId ?? "",
        });
      }
    }
  }
  return operations;
}

// Starts Chromium headless with a fresh profile and remote debugging on a port
// of the system's choice; resolves with the browser process, its DevTools URL
// and the profile folder.
function startChromium() {
  const profile = mkdtempSync(join(tmpdir(), "api-page-check-"));
  const flags = [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    `--user-data-dir=${profile}`,
    "--remote-debugging-port=0",
  ];
  // Chromium's sandbox cannot run as root; anyone else keeps it.
  if (process.getuid && process.getuid() === 0) flags.push("--no-sandbox");
  flags.push("about:blank");
  const browser = spawn(process.env.CHROMIUM || "chromium", flags, {
    stdio: ["ignore", "ignore", "pipe"],
  });
  return new Promise((resolveStart, rejectStart) => {
    let seen = "";
    const fail = () => rejectStart(new Error(`Chromium did not start:\n${seen}`));
    const timer = setTimeout(fail, 30000);
    browser.on("error", (error) => {
      clearTimeout(timer);
      rejectStart(new Error(`cannot run Chromium (${error.message}): install Debian's chromium`));
    });
    browser.on("exit", (code) => {
      clearTimeout(timer);
      rejectStart(new Error(`Chromium exited with ${code}:\n${seen}`));
    });
    browser.stderr.on("data", (chunk) => {
      seen += chunk;
      const match = seen.match(/DevTools listening on (ws:\/\/\S+)/);
      if (match) {
        clearTimeout(timer);
        browser.removeAllListeners("exit");
        resolveStart({ browser, endpoint: match[1], profile });
      }
    });
  });
}

// The text a reader sees in an element, with white space collapsed.
function shownText(page, selector) {
  return page.evaluate((css) => {
    const element = document.querySelector(css);
    return element ? element.innerText.replace(/\s+/g, " ").trim() : "";
  }, selector);
}

// Expands each group of the side menu in turn, as a reader does, and returns
// every operation entry it lists: {id, href, label}, id being the entry's item
// (and its section's) ID, label "summary METHOD".
async function menuEntries(page) {
  const entries = new Map();
  const groups = page.locator('li[data-item-id^="tag/"]:not([data-item-id*="/operation/"]) > label');
  const count = await groups.count();
  for (let i = 0; i < count; i++) {
    await groups.nth(i).click();
    await page.waitForTimeout(200);
    const listed = await page.evaluate(() =>
      [...document.querySelectorAll('li[data-item-id*="/operation/"] > label')].map((label) => {
        const id = label.parentElement.getAttribute("data-item-id");
        const method = label.querySelector(".operation-type");
        const summary = [...label.children].find((child) => child !== method);
        const text = (element) => (element ? element.innerText.replace(/\s+/g, " ").trim() : "");
        return { id, href: `#${id}`, label: `${text(summary)} ${text(method).toUpperCase()}` };
      }),
    );
    for (const entry of listed) entries.set(entry.id, entry);
  }
  return [...entries.values()];
}

async function main() {
  const opts = options(process.argv.slice(2));
  const require = createRequire(join(resolve(opts.tools), "package.json"));
  const { chromium } = require("playwright-core");
  const description = JSON.parse(readFileSync(opts.description, "utf8"));
  const operations = operationsOf(description);
  if (operations.length === 0) throw new Error(`${opts.description} describes no operation`);
  const pictured = opts["screenshot-of"] ?? operations[0].operationId;
  if (!operations.some((operation) => operation.operationId === pictured)) {
    throw new Error(`--screenshot-of ${pictured}: no such operation`);
  }
  const pageUrl = pathToFileURL(resolve(opts.page)).href;

  const { browser, endpoint, profile } = await startChromium();
  const problems = [];
  try {
    const connection = await chromium.connectOverCDP(endpoint);
    const context = connection.contexts()[0] ?? (await connection.newContext());
    // Opens the page (at an operation's address, when given) and watches what it does.
    const open = async (address = "") => {
      const page = await context.newPage();
      await page.setViewportSize({ width: 1400, height: 1000 });
      page.on("pageerror", (error) => problems.push(`script error on the page: ${error.message}`));
      // Nothing but the page itself may load: it is self-contained.
      page.on("requestfinished", (request) => {
        const url = request.url();
        if (!url.startsWith(pageUrl) && !/^(data|blob):/.test(url)) {
          problems.push(`the page loaded ${url}`);
        }
      });
      await page.goto(pageUrl + address, { waitUntil: "load" });
      await page.waitForSelector(".menu-content", { timeout: 30000 });
      return page;
    };

    const front = await open();
    if (!(await shownText(front, "h1")).startsWith(description.info.title)) {
      problems.push("the front page does not show the API's title");
    }
    const entries = await menuEntries(front);
    await front.close();

    for (const operation of operations) {
      const method = operation.method.toUpperCase();
      const label = `${method} ${operation.path}`;
      const entry = entries.find((e) => e.label === `${operation.summary} ${method}`);
      if (!entry) {
        problems.push(`${label}: the side menu does not list "${operation.summary}"`);
        continue;
      }
      // The operation's own section: its summary as the heading, and its endpoint,
      // the method and the full path (a longer path that starts with it does not count).
      const page = await open(entry.href);
      try {
        const section = `[id="${entry.id}"]`;
        await page.waitForFunction(
          ([css, summary]) =>
            [...document.querySelectorAll(`${css} h2`)].some((h) => h.innerText.trim() === summary),
          [section, operation.summary],
          { timeout: 10000 },
        );
        const content = await shownText(page, section);
        const path = escapeForRegExp(operation.path);
        const endpointShown = new RegExp(`\\b${method} ${path}(?![\\w/{}-])`);
        if (!endpointShown.test(content)) {
          problems.push(`${label}: its page does not show the endpoint`);
        }
        if (operation.operationId === pictured) {
          await page.screenshot({ path: opts.screenshot });
        }
      } catch (error) {
        problems.push(`${label}: its page did not render (${error.message.split("\n")[0]})`);
      } finally {
        await page.close();
      }
    }
    const session = await connection.newBrowserCDPSession();
    await session.send("Browser.close").catch(() => {});
  } finally {
    if (browser.exitCode === null && browser.signalCode === null) {
      const exited = new Promise((done) => browser.once("exit", done));
      const stopper = setTimeout(() => browser.kill(), 5000);
      await exited;
      clearTimeout(stopper);
    }
    rmSync(profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }

  if (problems.length) {
    for (const problem of problems) console.error(`check-page: ${problem}`);
    process.exit(1);
  }
  console.log(
    `check-page: ${opts.page} lists and renders all ${operations.length} operations; ` +
      `screenshot: ${opts.screenshot}`,
  );
}

main().catch((error) => {
  console.error(`check-page: ${error.stack || error}`);
  process.exit(1);
});
