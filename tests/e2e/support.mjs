// Fixture for the whole-program tests: the built program in its real window (the tests run under
// tools/with-xvfb.sh), driven from outside with xdotool, its page read through WebKit's inspector on the
// debug port, and a test root whose runtime is the scripted test host.
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const here = dirname(fileURLToPath(import.meta.url));
const repoRoot = resolve(here, '..', '..');
const buildDir = resolve(process.env.TAMBLIX_BUILD_DIR ?? join(repoRoot, 'build', 'dev'));

export const WAIT_MS = 20000;
export const programPath = process.env.TAMBLIX_PROGRAM ?? join(buildDir, 'tamblix_terminal');
export const testHostPath = process.env.TAMBLIX_TEST_HOST ?? join(buildDir, 'tests', 'support', 'bin', 'tamblix_test_host');
export const closeWindowPath = process.env.TAMBLIX_CLOSE_WINDOW ?? join(buildDir, 'tests', 'e2e', 'tamblix_close_window');
export const setClipboardPath = process.env.TAMBLIX_SET_CLIPBOARD ?? join(buildDir, 'tests', 'tamblix_set_clipboard');

const run = promisify(execFile);
// The policy as the program's configuration writes it; script-src also lists the digests.
export const POLICY = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data: blob:",
  "font-src 'self' data:",
  "connect-src 'self' shellipc: http://shellipc.localhost",
  "object-src 'none'",
  "base-uri 'self'",
];

// Page scripts that the Linux and the Windows whole-program tests share (both run the real page).
// The terminal's lines, right-trimmed, without trailing empty lines.
export const SCREEN_LINES = `(() => {
  const buffer = window.__tamblixTerminal.buffer.active;
  const lines = [];
  for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i).translateToString(true));
  while (lines.length && lines[lines.length - 1] === '') lines.pop();
  return lines;
})()`;

// Whether the line that ends a session is drawn faint.
export const EXIT_NOTICE_IS_FAINT = `(() => {
  const buffer = __tamblixTerminal.buffer.active;
  for (let y = 0; y < buffer.length; y++) {
    const line = buffer.getLine(y);
    if (line.translateToString(true).startsWith('[Tamblix exited')) return line.getCell(0).isDim() !== 0;
  }
  return false;
})()`;

// Page script for a flood: counts the `lines` text's OSC 7777 numbers as the terminal parses
// them and the bytes it is given, and records any error the page reports (xterm.js throws "write data discarded" when its buffer overflows).
export const FLOOD_HOOK = `(() => {
  const state = { count: 0, next: 1, wrong: [], errors: [], pendingPeak: 0, bytes: 0 };
  window.__flood = state;
  const term = window.__tamblixTerminal;
  term.parser.registerOscHandler(7777, (data) => {
    const n = Number(data);
    if (n !== state.next && state.wrong.length < 10) state.wrong.push([state.next, data]);
    state.next = n + 1;
    state.count += 1;
    return true;
  });
  const write = term.write.bind(term);
  term.write = (data, callback) => {
    state.bytes += data.length;
    try {
      write(data, callback);
    } catch (error) {
      state.errors.push(String(error));
      throw error;
    }
  };
  // Errors, and any warning about lost data (its scheduling warnings are not about data).
  for (const level of ['error', 'warn']) {
    const original = console[level];
    console[level] = (...args) => {
      const text = args.map(String).join(' ');
      if (level === 'error' || /discard|flow control/i.test(text)) state.errors.push(text);
      original.apply(console, args);
    };
  }
  window.addEventListener('error', (event) => state.errors.push(String(event.message)));
  return true;
})()`;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// `gone`, when given, says why waiting is pointless (the program ended) or gives nothing.
export async function waitFor(what, probe, timeout = WAIT_MS, interval = 100, gone = () => undefined) {
  const end = Date.now() + timeout;
  for (;;) {
    const why = gone();
    if (why) throw new Error(`${why} while waiting for ${what}`);
    let value;
    try {
      value = await probe();
    } catch {
      value = undefined;
    }
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out after ${timeout} ms waiting for ${what}`);
    await sleep(interval);
  }
}

export async function tool(file, ...args) {
  const started = Date.now();
  try {
    const { stdout } = await run(file, args, { timeout: WAIT_MS });
    return stdout;
  } catch (error) {
    // How it ended says more than its (often empty) output: killed at the time limit, by a
    // signal, or with a status.
    const how = error.killed
      ? `killed after ${Date.now() - started} ms`
      : `signal ${error.signal}, status ${error.code}`;
    throw new Error(`${error.message.trim()} (${how})`);
  }
}

const scratchDirs = [];
export function scratch(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  scratchDirs.push(dir);
  return dir;
}
process.on('exit', () => {
  for (const dir of scratchDirs) rmSync(dir, { recursive: true, force: true });
});

// A root laid out like the runtime, whose shell is the scripted test host.
export function testRoot(script, { shell = true } = {}) {
  const root = scratch('tamblix-e2e-root-');
  if (shell) {
    mkdirSync(join(root, 'runtime', 'usr', 'bin'), { recursive: true });
    symlinkSync(testHostPath, join(root, 'runtime', 'usr', 'bin', 'bash.exe'));
  }
  mkdirSync(join(root, 'app', 'build', 'windows'), { recursive: true });
  writeFileSync(join(root, 'app', 'build', 'windows', 'launch.sh'), '# the test host ignores it\n');
  return { root, env: { TAMBLIX_TERMINAL_ROOT: root, TAMBLIX_TEST_HOST_SCRIPT: script } };
}

// The frames the test host logged: { kind, length, payload: Buffer } per line, after "args".
export function hostLog(path) {
  if (!existsSync(path)) return { starts: 0, frames: [] };
  const lines = readFileSync(path, 'utf8').split('\n').filter(Boolean);
  const frames = lines
    .filter((line) => !line.startsWith('args'))
    .map((line) => {
      const [kind, length, hex = ''] = line.split(' ');
      return { kind, length: Number(length), payload: Buffer.from(hex, 'hex') };
    });
  return { starts: lines.filter((line) => line.startsWith('args')).length, frames };
}

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

// Puts `text` on the X clipboard as another application does: its owner runs until `release`.
export async function setClipboard(text) {
  const owner = spawn(setClipboardPath, [text], { stdio: ['ignore', 'pipe', 'pipe'] });
  let said = '';
  owner.stdout.on('data', (chunk) => (said += chunk));
  owner.stderr.on('data', (chunk) => (said += chunk));
  const ended = new Promise((resolveEnd) => owner.on('exit', resolveEnd));
  await waitFor('the clipboard to be taken', () => said.includes('ready\n'), WAIT_MS, 50, () =>
    owner.exitCode !== null ? `the clipboard's owner ended: ${said}` : undefined,
  );
  return {
    async release() {
      if (owner.exitCode === null && owner.signalCode === null) owner.kill('SIGKILL');
      await ended;
    },
  };
}

// Every descendant of the process: { pid, name } (the kernel's 15-character command name).
export function descendants(root) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue; // gone meanwhile
    }
    const close = stat.lastIndexOf(')');
    const parent = Number(stat.slice(close + 2).split(' ')[1]);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push({ pid: Number(entry), name: stat.slice(stat.indexOf('(') + 1, close) });
  }
  const found = [];
  const walk = (pid) => {
    for (const child of children.get(pid) ?? []) {
      found.push(child);
      walk(child.pid);
    }
  };
  walk(root);
  return found;
}

export function alive(pid) {
  try {
    // A zombie has ended; only its record is left.
    return !/^\S+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

// Proportional set size in MiB (0 once the process is gone).
export function pssMiB(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    return Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1]) / 1024;
  } catch {
    return 0;
  }
}

// One run of the program, with its inspector on a free port.
export class Program {
  static async start(env = {}) {
    const port = await freePort();
    const data = scratch('tamblix-e2e-data-');
    const program = new Program();
    program.port = port;
    program.stderr = '';
    const fullEnv = {
      ...process.env,
      XDG_DATA_HOME: join(data, 'data'),
      XDG_CACHE_HOME: join(data, 'cache'),
      TAMBLIX_TERMINAL_DEBUG_PORT: String(port),
      ...env,
    };
    // An undefined value removes the variable.
    for (const [name, value] of Object.entries(fullEnv)) if (value === undefined) delete fullEnv[name];
    program.child = spawn(programPath, [], {
      env: fullEnv,
      stdio: ['ignore', 'ignore', 'pipe'],
      detached: true,
    });
    program.child.stderr.on('data', (chunk) => (program.stderr += chunk));
    program.exited = new Promise((resolveExit) =>
      program.child.on('exit', (code, signal) => resolveExit({ code, signal })),
    );
    return program;
  }

  // The program's window, once it is mapped with the title.
  async window(title = '^Tamblix$') {
    let out;
    try {
      out = await waitFor(
        `a window named ${title}`,
        async () => {
          const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', title], {
            timeout: WAIT_MS,
          }).catch(() => ({ stdout: '' }));
          return stdout.trim();
        },
        WAIT_MS,
        100,
        () => this.ended(),
      );
    } catch (error) {
      throw new Error(`${error.message}; ${await this.diagnosis()}`);
    }
    this.windowId = out.split('\n')[0];
    return this.windowId;
  }

  // What a failed step in the window leaves to go on: the program's state, the windows on the
  // display and the end of what the program wrote to standard error.
  async diagnosis() {
    const windows = await run('xdotool', ['search', '--name', '.'], { timeout: WAIT_MS })
      .then(async ({ stdout }) => {
        const names = [];
        for (const id of stdout.trim().split('\n').filter(Boolean)) {
          const name = await tool('xdotool', 'getwindowname', id).catch(() => '?');
          names.push(`${id} ${JSON.stringify(name.trim())}`);
        }
        return names.join(', ');
      })
      .catch((e) => `none (${e.message.split('\n')[0]})`);
    const processes = descendants(this.child.pid).map((p) => p.name);
    return (
      `program ${this.ended() ?? 'running'}, its processes ${JSON.stringify(processes)}; ` +
      `windows: ${windows}; stderr: ${JSON.stringify(this.stderr.slice(-4000))}`
    );
  }

  // The program and its web engine's processes: { program, web, network } process ids.
  processes() {
    const engine = descendants(this.child.pid);
    const find = (prefix) => engine.find((p) => p.name.startsWith(prefix))?.pid;
    return { program: this.child.pid, web: find('WebKitWebProces'), network: find('WebKitNetworkP') };
  }

  // Why the program is no longer there, or nothing while it runs.
  ended() {
    const { exitCode, signalCode } = this.child;
    if (signalCode !== null) return `the program was ended by ${signalCode}`;
    if (exitCode !== null) return `the program ended with status ${exitCode}`;
    return undefined;
  }

  async inspector() {
    if (!this.page) this.page = await Inspector.connect(this.port, () => this.ended());
    return this.page;
  }

  async evaluate(expression) {
    return (await this.inspector()).evaluate(expression);
  }

  async call(functionDeclaration, ...args) {
    return (await this.inspector()).call(functionDeclaration, ...args);
  }

  // The page's terminal, once it is there.
  async terminalReady() {
    // The inspector may have attached to the web view's first, blank document before the page
    // replaced it; a connection that keeps answering "no terminal" is dropped and made again.
    let misses = 0;
    const probe = async () => {
      const ready = await this.evaluate('!!window.__tamblixTerminal').catch(() => false);
      if (!ready && ++misses % 20 === 0) {
        this.page?.close();
        this.page = undefined;
      }
      return ready;
    };
    try {
      await waitFor('the page terminal', probe, 3 * WAIT_MS);
    } catch (error) {
      const where = await this.evaluate('location.href + " " + document.readyState').catch((e) => e.message);
      throw new Error(`${error.message} (page: ${where})`);
    }
  }

  async screenLines() {
    return this.evaluate(SCREEN_LINES);
  }

  async waitForLine(predicate, what) {
    return waitFor(what, async () => (await this.screenLines()).find(predicate));
  }

  async focus() {
    await tool('xdotool', 'windowfocus', '--sync', this.windowId);
  }

  async type(text) {
    await this.focus();
    await tool('xdotool', 'type', '--delay', '20', text);
  }

  async key(name) {
    await this.focus();
    await tool('xdotool', 'key', name);
  }

  // A click of `button` (1 left, 3 right) at x, y of the window's content.
  async click(button, x = 200, y = 200) {
    await tool('xdotool', 'mousemove', '--window', this.windowId, String(x), String(y), 'click', String(button));
  }

  async resize(width, height) {
    await tool('xdotool', 'windowsize', '--sync', this.windowId, String(width), String(height));
  }

  async geometry() {
    const out = await tool('xdotool', 'getwindowgeometry', '--shell', this.windowId);
    return Object.fromEntries(out.trim().split('\n').map((line) => line.split('=')).map(([k, v]) => [k, Number(v)]));
  }

  async close() {
    try {
      await tool(closeWindowPath, this.windowId);
    } catch (error) {
      throw new Error(`${error.message}; ${await this.diagnosis()}`);
    }
  }

  async waitExit(timeout = WAIT_MS) {
    const result = await Promise.race([this.exited, sleep(timeout).then(() => null)]);
    if (!result) throw new Error(`the program did not end within ${timeout} ms`);
    return result;
  }

  async kill() {
    this.page?.close();
    if (this.child.exitCode === null && this.child.signalCode === null) {
      try {
        process.kill(-this.child.pid, 'SIGKILL');
      } catch {
        // already gone
      }
      await Promise.race([this.exited, sleep(5000)]);
    }
  }
}

// WebKit's inspector protocol: Runtime.evaluate sent to the page target.
export class Inspector {
  static async connect(port, gone) {
    return waitFor(
      `the inspector on port ${port}`,
      async () => {
        // The inspector's web server answers before it has joined the engine's own inspector
        // server, and a WebSocket opened in that moment crashes the program (WebKitGTK 2.50 sends
        // on a connection it does not have yet). The list of targets comes over that link, so
        // once it names the page, the link is there; it also gives the page's socket path.
        const list = await fetch(`http://127.0.0.1:${port}/`, { signal: AbortSignal.timeout(5000) });
        const paths = (await list.text()).match(/\/socket\/\d+\/\d+\/WebPage/g);
        if (!paths) return undefined;
        const inspector = new Inspector();
        await inspector.open(`ws://127.0.0.1:${port}${paths[paths.length - 1]}`);
        return inspector;
      },
      WAIT_MS,
      100,
      gone,
    );
  }

  open(url) {
    this.nextId = 1;
    this.pending = new Map();
    return new Promise((resolveOpen, reject) => {
      const timer = setTimeout(() => reject(new Error('no page target')), 5000);
      this.socket = new WebSocket(url);
      this.socket.onerror = () => {
        clearTimeout(timer);
        reject(new Error('inspector connection failed'));
      };
      this.socket.onmessage = (message) => {
        const data = JSON.parse(String(message.data));
        if (data.method === 'Target.targetCreated' && data.params.targetInfo.type === 'page') {
          // A navigation may swap the page into a new web process, which shows up as a new
          // target: always talk to the newest one.
          this.target = data.params.targetInfo.targetId;
          clearTimeout(timer);
          resolveOpen();
        } else if (data.method === 'Target.targetDestroyed' && data.params.targetId === this.target) {
          this.target = undefined;
        } else if (data.method === 'Target.dispatchMessageFromTarget') {
          const inner = JSON.parse(data.params.message);
          const waiter = this.pending.get(inner.id);
          if (waiter) {
            this.pending.delete(inner.id);
            waiter(inner);
          }
        }
      };
    });
  }

  evaluate(expression) {
    return this.send('Runtime.evaluate', { expression, returnByValue: true }, expression).then((result) => result.value);
  }

  // A function called on the page's window with these arguments, which travel as values, not as
  // script text.
  async call(functionDeclaration, ...args) {
    if (this.window?.target !== this.target) {
      const window = await this.send('Runtime.evaluate', { expression: 'window', objectGroup: 'calls' }, 'window');
      this.window = { target: this.target, objectId: window.objectId };
    }
    const params = {
      objectId: this.window.objectId,
      functionDeclaration,
      arguments: args.map((value) => ({ value })),
      returnByValue: true,
    };
    return (await this.send('Runtime.callFunctionOn', params, functionDeclaration)).value;
  }

  // One command to the page target: its result's remote object.
  send(method, params, what) {
    if (this.target === undefined) return Promise.reject(new Error('no page target yet'));
    const id = this.nextId++;
    const message = { id, method, params };
    return new Promise((resolveValue, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`no answer to ${what.slice(0, 60)}`));
      }, 5000);
      this.pending.set(id, (reply) => {
        clearTimeout(timer);
        const result = reply.result;
        if (reply.error || result?.wasThrown) reject(new Error(JSON.stringify(reply.error ?? result.result)));
        else resolveValue(result.result);
      });
      this.socket.send(
        JSON.stringify({
          id,
          method: 'Target.sendMessageToTarget',
          params: { targetId: this.target, message: JSON.stringify(message) },
        }),
      );
    });
  }

  close() {
    try {
      this.socket?.close();
    } catch {
      // closed already
    }
  }
}
