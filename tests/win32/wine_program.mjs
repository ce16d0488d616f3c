// Fixture for the whole Windows program under Wine: tamblix_terminal.exe on the Windows test
// stage's X display, with the stand-in WebView2 runtime, whose browser (Debian's Chromium, behind
// the stage's relay) runs the real page, and a root whose runtime is the Windows test host. The
// page is read and typed into through the engine's debugging protocol on the port that the
// program's TAMBLIX_TERMINAL_DEBUG_PORT opens; the window is looked at from outside with xdotool.
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { SCREEN_LINES, freePort, hostLog, scratch, sleep, tool, waitFor, WAIT_MS } from '../e2e/support.mjs';

export { hostLog, scratch, sleep, tool, waitFor, WAIT_MS };

const need = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: these tests run in the Windows test stage`);
  return value;
};
const PROGRAM = need('TAMBLIX_WIN_PROGRAM');
const LOADER = need('TAMBLIX_WIN_LOADER');
const TEST_HOST = need('TAMBLIX_WIN_TEST_HOST');
const TEST_CHILD = need('TAMBLIX_WIN_TEST_CHILD');
const STANDIN_RUNTIME = need('TAMBLIX_STANDIN_RUNTIME_DIR');
const DISPLAY_SCRATCH = need('TAMBLIX_WINE_DISPLAY_SCRATCH');
const RUN_DISPLAY = need('TAMBLIX_WINE_RUN_DISPLAY');
const DISPLAY = need('TAMBLIX_WINE_DISPLAY');
need('TAMBLIX_STANDIN_RELAY');

// Starting a program under Wine and its browser takes seconds on a loaded machine.
export const START_MS = 3 * WAIT_MS;

// "Z:\..." for a path of the Linux file system, as Wine maps it.
export const windowsPath = (path) => `Z:${path.replaceAll('/', '\\')}`;

const onDisplay = { ...process.env, DISPLAY };
export const x = (file, ...args) => tool('env', `DISPLAY=${DISPLAY}`, file, ...args);

// The inputs that a host's log holds: the Input frames' bytes joined.
export const inputBytes = (log) => Buffer.concat(log.frames.filter((f) => f.kind === 'I').map((f) => f.payload));

// The processes of the Linux side whose command line names a file under `folder` (Wine's
// processes show their Windows image path).
export function processesUnder(folder) {
  const forms = [folder, windowsPath(folder)].map((f) => f.toLowerCase());
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let line;
    try {
      line = readFileSync(`/proc/${entry}/cmdline`, 'latin1').replaceAll('\0', ' ').toLowerCase();
    } catch {
      continue;
    }
    if (forms.some((f) => line.includes(f))) found.push({ pid: Number(entry), line });
  }
  return found;
}

// The X window's close request (WM_DELETE_WINDOW), as a window manager sends it.
const CLOSE_WINDOW = `
import ctypes, sys
x = ctypes.cdll.LoadLibrary('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('l', ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [('xclient', ClientMessage), ('pad', ctypes.c_long * 24)]
d = x.XOpenDisplay(None)
e = Event()
e.xclient.type = 33
e.xclient.window = int(sys.argv[1], 0)
e.xclient.message_type = x.XInternAtom(d, b'WM_PROTOCOLS', 0)
e.xclient.format = 32
e.xclient.l[0] = x.XInternAtom(d, b'WM_DELETE_WINDOW', 0)
x.XSendEvent(d, e.xclient.window, 0, 0, ctypes.byref(e))
x.XFlush(d)
x.XCloseDisplay(d)
`;

// A run of the program: its folder (with a stand-in rundll32.exe when asked), its root, the
// host's log and the stand-in's. "$DIR" in the host's script is the run's scratch folder.
export class WineProgram {
  static async start(hostScript, { rundll32 = false, shell = true, env = {} } = {}) {
    const dir = scratch('tamblix-win-');
    const program = new WineProgram();
    program.dir = dir;
    program.folder = join(dir, 'program');
    program.root = join(dir, 'root');
    program.hostLogPath = join(dir, 'host.log');
    program.standinLogPath = join(dir, 'standin.log');
    program.stubLogPath = join(dir, 'rundll32.log');
    mkdirSync(program.folder, { recursive: true });
    program.exe = join(program.folder, basename(PROGRAM));
    copyFileSync(PROGRAM, program.exe);
    copyFileSync(LOADER, join(program.folder, 'WebView2Loader.dll'));
    if (rundll32) copyFileSync(TEST_CHILD, join(program.folder, 'rundll32.exe'));
    mkdirSync(join(program.root, 'runtime', 'usr', 'bin'), { recursive: true });
    if (shell) copyFileSync(TEST_HOST, join(program.root, 'runtime', 'usr', 'bin', 'bash.exe'));
    mkdirSync(join(program.root, 'app', 'build', 'windows'), { recursive: true });
    writeFileSync(join(program.root, 'app', 'build', 'windows', 'launch.sh'), '# the test host ignores it\n');
    program.port = await freePort();
    program.stderr = '';
    const fullEnv = {
      ...process.env,
      TAMBLIX_TERMINAL_ROOT: windowsPath(program.root),
      TAMBLIX_TERMINAL_DEBUG_PORT: String(program.port),
      WEBVIEW2_BROWSER_EXECUTABLE_FOLDER: windowsPath(STANDIN_RUNTIME),
      TAMBLIX_STANDIN_LOG: windowsPath(program.standinLogPath),
      TAMBLIX_STUB_LOG: windowsPath(program.stubLogPath),
      TAMBLIX_TEST_HOST_SCRIPT: `log Z:${program.hostLogPath}; ${hostScript.replaceAll('$DIR', `Z:${dir}`)}`,
      ...env,
    };
    for (const [name, value] of Object.entries(fullEnv)) if (value === undefined) delete fullEnv[name];
    program.child = spawn(RUN_DISPLAY, [DISPLAY_SCRATCH, program.exe], {
      env: fullEnv,
      cwd: program.folder,
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    program.child.stderr.on('data', (chunk) => (program.stderr += chunk));
    program.exited = new Promise((resolveExit) =>
      program.child.on('exit', (code, signal) => resolveExit({ code, signal })),
    );
    return program;
  }

  ended() {
    const { exitCode, signalCode } = this.child;
    if (signalCode !== null) return `the program was ended by ${signalCode}`;
    if (exitCode !== null) return `the program ended with status ${exitCode}`;
    return undefined;
  }

  hostLog() {
    return hostLog(this.hostLogPath);
  }

  // The stand-in's log: [name, fields] per line.
  standinLog() {
    if (!existsSync(this.standinLogPath)) return [];
    return readFileSync(this.standinLogPath, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((line) => {
        const space = line.indexOf(' ');
        return [line.slice(0, space), JSON.parse(line.slice(space + 1))];
      });
  }

  entries(name) {
    return this.standinLog().filter(([n]) => n === name).map(([, fields]) => fields);
  }

  diagnosis() {
    const log = this.standinLog().map(([n, f]) => `${n} ${JSON.stringify(f).slice(0, 200)}`);
    return `program ${this.ended() ?? 'running'}; stderr: ${JSON.stringify(this.stderr.slice(-2000))}; stand-in log:\n${log.slice(-40).join('\n')}`;
  }

  async window(title = '^Tamblix$') {
    try {
      const out = await waitFor(
        `a window named ${title}`,
        // This program's own (the display is shared with other tests' programs): Wine marks its
        // windows with the process id of the Wine process, which is the one started here.
        async () =>
          (
            await x('xdotool', 'search', '--all', '--onlyvisible', '--pid', String(this.child.pid), '--name', title).catch(
              () => '',
            )
          ).trim(),
        START_MS,
        200,
        () => this.ended(),
      );
      this.windowId = out.split('\n')[0];
      return this.windowId;
    } catch (error) {
      throw new Error(`${error.message}; ${this.diagnosis()}`);
    }
  }

  async title() {
    await this.window('.');
    return (await x('xdotool', 'getwindowname', this.windowId)).trim();
  }

  // The debugging connection to the page's document (the newest of our origin's).
  async page() {
    if (this.cdp?.open) return this.cdp;
    this.cdp = await waitFor(
      'the page on the debugging port',
      async () => {
        const list = await (await fetch(`http://127.0.0.1:${this.port}/json/list`, { signal: AbortSignal.timeout(5000) })).json();
        const target = list.find((t) => t.type === 'page');
        if (!target) return undefined;
        return Devtools.connect(target.webSocketDebuggerUrl);
      },
      START_MS,
      200,
      () => this.ended(),
    );
    return this.cdp;
  }

  // The value of an expression in the page; a promise is waited for.
  async evaluate(expression) {
    return (await this.page()).evaluate(expression);
  }

  async terminalReady() {
    try {
      await waitFor('the page terminal', () => this.evaluate('!!window.__tamblixTerminal').catch(() => false), START_MS, 200, () => this.ended());
    } catch (error) {
      throw new Error(`${error.message}; ${this.diagnosis()}`);
    }
  }

  async screenLines() {
    return this.evaluate(SCREEN_LINES);
  }

  async waitForLine(predicate, what, timeout = WAIT_MS) {
    return waitFor(what, async () => (await this.screenLines()).find(predicate), timeout, 100, () => this.ended());
  }

  // Typed as keys reach the focused terminal.
  async type(text) {
    await (await this.page()).send('Input.insertText', { text });
  }

  async key(key, { code = key, keyCode = 0, text = undefined, modifiers = 0 } = {}) {
    const page = await this.page();
    const event = { key, code, windowsVirtualKeyCode: keyCode, modifiers };
    await page.send('Input.dispatchKeyEvent', { type: text ? 'keyDown' : 'rawKeyDown', text, ...event });
    await page.send('Input.dispatchKeyEvent', { type: 'keyUp', ...event });
  }

  async click(x0, y0, modifiers = 0) {
    const page = await this.page();
    await page.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: x0, y: y0, modifiers });
    await sleep(100);
    for (const type of ['mousePressed', 'mouseReleased']) {
      await page.send('Input.dispatchMouseEvent', { type, x: x0, y: y0, button: 'left', clickCount: 1, modifiers });
    }
  }

  async resize(width, height) {
    await this.window();
    await x('xdotool', 'windowsize', '--sync', this.windowId, String(width), String(height));
  }

  // Wine may make the window's X window anew (as it did when the window was shown), so each
  // action outside the page looks the window up again.
  async close() {
    await this.window();
    await x('python3', '-c', CLOSE_WINDOW, this.windowId).catch(async (error) => {
      throw new Error(`${error.message}; ${this.diagnosis()}`);
    });
  }

  async waitExit(timeout = START_MS) {
    const result = await Promise.race([this.exited, sleep(timeout).then(() => null)]);
    if (!result) throw new Error(`the program did not end within ${timeout} ms; ${this.diagnosis()}`);
    return result;
  }

  async kill() {
    this.cdp?.close();
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGKILL');
      await Promise.race([this.exited, sleep(5000)]);
    }
  }
}

// The engine's debugging protocol on one page target.
export class Devtools {
  static connect(url) {
    const devtools = new Devtools();
    devtools.nextId = 1;
    devtools.pending = new Map();
    return new Promise((resolveOpen, reject) => {
      devtools.socket = new WebSocket(url);
      devtools.socket.onopen = () => {
        devtools.open = true;
        resolveOpen(devtools);
      };
      devtools.socket.onerror = () => reject(new Error('the debugging connection failed'));
      devtools.socket.onclose = () => {
        devtools.open = false;
        for (const waiter of devtools.pending.values()) waiter({ error: { message: 'the connection closed' } });
        devtools.pending.clear();
      };
      devtools.socket.onmessage = (message) => {
        const data = JSON.parse(String(message.data));
        const waiter = devtools.pending.get(data.id);
        if (waiter) {
          devtools.pending.delete(data.id);
          waiter(data);
        }
      };
    });
  }

  send(method, params = {}) {
    const id = this.nextId++;
    return new Promise((resolveValue, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`no answer to ${method}`));
      }, WAIT_MS);
      this.pending.set(id, (reply) => {
        clearTimeout(timer);
        if (reply.error) reject(new Error(`${method}: ${reply.error.message}`));
        else resolveValue(reply.result);
      });
      this.socket.send(JSON.stringify({ id, method, params }));
    });
  }

  async evaluate(expression) {
    const result = await this.send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true });
    if (result.exceptionDetails) throw new Error(JSON.stringify(result.exceptionDetails.exception?.description ?? result.exceptionDetails.text));
    return result.result.value;
  }

  close() {
    try {
      this.socket?.close();
    } catch {
      // closed already
    }
  }
}
