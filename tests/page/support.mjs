// Shared fixture for the page tests: a static server for ui/ under the program's content security
// policy, Debian's Chromium through playwright-core, and a stand-in for the shell's page API.
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, sep } from 'node:path';
import { chromium } from 'playwright-core';
import { copyVendorFiles, repoRoot } from '../../tools/vendor_ui/vendor.mjs';
import { POLICY } from '../e2e/support.mjs';

export const uiDir = join(repoRoot, 'ui');
export const WAIT_MS = 5000;

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

function scriptFiles(dir, prefix = '') {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    if (entry.isDirectory()) return scriptFiles(join(dir, entry.name), `${prefix}${entry.name}/`);
    return entry.name.endsWith('.js') ? [join(dir, entry.name)] : [];
  });
}

// The policy the program sends with its documents, the script digests included.
export function pagePolicy() {
  const digests = scriptFiles(uiDir).map(
    (file) => `'sha256-${createHash('sha256').update(readFileSync(file)).digest('base64')}'`,
  );
  return POLICY.map((directive) => (directive.startsWith('script-src ') ? `${directive} ${digests.join(' ')}` : directive)).join('; ');
}

export async function startServer() {
  if (!existsSync(join(uiDir, 'vendor', 'xterm.js'))) copyVendorFiles();
  const policy = pagePolicy();
  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://127.0.0.1').pathname;
    const file = normalize(join(uiDir, path === '/' ? 'index.html' : decodeURIComponent(path)));
    if (!file.startsWith(uiDir + sep) || !existsSync(file)) {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
      return;
    }
    const headers = { 'Content-Type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream' };
    if (extname(file) === '.html') headers['Content-Security-Policy'] = policy;
    response.writeHead(200, headers).end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

export const BROWSER_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// playwright-core gives each launch a fresh, temporary user-data directory.
export function launchBrowser(extraArgs = []) {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [...BROWSER_ARGS, ...extraArgs],
    timeout: 30000,
  });
}

// Runs in the page before its scripts: records every call and lets the test deliver events and
// settle term_start.
function pageApiStandIn() {
  const log = { calls: [], titles: [], closes: 0, violations: [], menus: [], errors: [] };
  const handlers = new Map();
  const pendingStarts = [];
  // term_input calls held unanswered while the test says so, oldest first.
  let holdInput = false;
  const heldInputs = [];
  const asJson = (value) => JSON.parse(JSON.stringify(value ?? null));
  window.__shellLog = log;
  window.__desktopShell = {
    invoke(cmd, args) {
      log.calls.push({ cmd, args: asJson(args) });
      if (cmd === 'term_start') {
        return new Promise((resolve, reject) => pendingStarts.push({ resolve, reject }));
      }
      if (cmd === 'term_input' && holdInput) {
        return new Promise((resolve, reject) => heldInputs.push({ resolve, reject }));
      }
      return Promise.resolve(null);
    },
    listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event).add(handler);
      return Promise.resolve(() => handlers.get(event).delete(handler));
    },
    currentWindow() {
      return {
        label: 'main',
        setTitle(title) {
          log.titles.push(title);
          return Promise.resolve(null);
        },
        close() {
          log.closes += 1;
          return Promise.resolve(null);
        },
      };
    },
  };
  window.__shellTest = {
    // As the shell does: the event counts as delivered once every handler's promise settled.
    emit(event, payload) {
      const results = [];
      for (const handler of handlers.get(event) ?? []) results.push(handler(asJson(payload)));
      return Promise.allSettled(results).then(() => results.map((r) => typeof r?.then === 'function'));
    },
    listening: (event) => (handlers.get(event)?.size ?? 0) > 0,
    pendingStarts: () => pendingStarts.length,
    holdInput(on) {
      holdInput = on;
    },
    heldInputs: () => heldInputs.length,
    // Answers the oldest held term_input call: resolved, or rejected with the text.
    answerInput(error) {
      const call = heldInputs.shift();
      if (error === undefined) call.resolve(null);
      else call.reject(error);
    },
    settleStart(ok, value) {
      const start = pendingStarts.shift();
      if (ok) start.resolve(null);
      else start.reject(value);
    },
  };
  document.addEventListener('securitypolicyviolation', (event) =>
    log.violations.push(`${event.violatedDirective} ${event.blockedURI}`),
  );
  // Runs after the page's own document-level listener.
  window.addEventListener('contextmenu', (event) => log.menus.push(event.defaultPrevented));
  window.addEventListener('error', (event) => log.errors.push(String(event.message)));
}

// Opens the page in a new context; resolves once term_start has been invoked (but not answered).
export async function openPage(browser, origin, { viewport = { width: 1040, height: 680 } } = {}) {
  const context = await browser.newContext({ viewport });
  context.setDefaultTimeout(WAIT_MS);
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
  await context.addInitScript(pageApiStandIn);
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(String(error)));
  await page.goto(`${origin}/index.html`, { timeout: WAIT_MS });
  await page.waitForFunction(() => window.__shellTest.pendingStarts() === 1, null, { timeout: WAIT_MS });
  return { context, page, pageErrors };
}

// Answers the outstanding term_start with success and waits until the page has taken it.
export async function startRunning(page) {
  await page.evaluate(() => window.__shellTest.settleStart(true));
  // The reply settles in a microtask; one round trip to the page is past it.
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  await focusTerminal(page);
}

export async function focusTerminal(page) {
  await page.evaluate(() => window.__tamblixTerminal.focus());
  await page.waitForFunction(
    () => document.activeElement?.classList.contains('xterm-helper-textarea'),
    null,
    { timeout: WAIT_MS },
  );
}

export const calls = (page, cmd) =>
  page.evaluate((name) => window.__shellLog.calls.filter((c) => !name || c.cmd === name), cmd);

export const inputBytes = async (page) =>
  (await calls(page, 'term_input')).map((c) => c.args.data);

// Delivers "term:output" events, one per chunk, and waits until the terminal has parsed them.
export async function output(page, ...chunks) {
  const payloads = chunks.map((chunk) => Buffer.from(chunk).toString('base64'));
  // All emitted before any is parsed, as a batch of events comes; each settles once written.
  await page.evaluate(async (texts) => {
    await Promise.all(texts.map((text) => window.__shellTest.emit('term:output', text)));
  }, payloads);
}

export const emitExit = (page, code) => page.evaluate((c) => window.__shellTest.emit('term:exit', c), code);

// The visible lines of the active buffer, right-trimmed, without trailing empty lines.
export async function screenLines(page) {
  const lines = await page.evaluate(() => {
    const buffer = window.__tamblixTerminal.buffer.active;
    const out = [];
    for (let i = 0; i < buffer.length; i++) out.push(buffer.getLine(i).translateToString(true));
    return out;
  });
  while (lines.length && lines[lines.length - 1] === '') lines.pop();
  return lines;
}

// Cell attributes of the first cell of the line that contains the text.
export function cellStyle(page, text) {
  return page.evaluate((needle) => {
    const buffer = window.__tamblixTerminal.buffer.active;
    for (let y = 0; y < buffer.length; y++) {
      const line = buffer.getLine(y);
      const x = line.translateToString(true).indexOf(needle);
      if (x < 0) continue;
      const cell = line.getCell(x);
      return {
        fgPalette: cell.isFgPalette() ? cell.getFgColor() : null,
        dim: cell.isDim() !== 0,
        afterDim: line.getCell(x + needle.length) ? line.getCell(x + needle.length).isDim() !== 0 : false,
      };
    }
    return null;
  }, text);
}

// The centre of a cell in page coordinates.
export async function cellCentre(page, col, row) {
  return page.evaluate(
    ([x, y]) => {
      const term = window.__tamblixTerminal;
      const box = term.element.querySelector('.xterm-screen').getBoundingClientRect();
      const width = box.width / term.cols;
      const height = box.height / term.rows;
      return { x: box.left + (x + 0.5) * width, y: box.top + (y + 0.5) * height };
    },
    [col, row],
  );
}

export const settle = (page, ms = 150) => page.evaluate((t) => new Promise((r) => setTimeout(r, t)), ms);

export const clipboardText = (page) => page.evaluate(() => navigator.clipboard.readText());
export const setClipboard = (page, text) => page.evaluate((t) => navigator.clipboard.writeText(t), text);
