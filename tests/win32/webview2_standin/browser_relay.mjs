// The stand-in runtime's browser: Debian's Chromium, run for each web view that the stand-in
// EmbeddedBrowserWebView.dll (inside a Windows program under Wine) asks for over loopback, and
// driven through its DevTools protocol on a pipe. It carries what WebView2 carries between the
// engine and the host: every request of the page put to the host (paused with Fetch and
// answered with exactly what the host's WebResourceRequested handler gave, or failed), the
// document-created scripts, navigations put to NavigationStarting, new windows held until
// NewWindowRequested has answered, JavaScript dialogs through ScriptDialogOpening, the
// `chrome.webview` object of every document, the web view's bounds as the viewport, and frames of
// what the page draws for the stand-in's window. The browser gets the host's browser arguments,
// so a `--remote-debugging-port` among them opens the page to a test.
//
//   node browser_relay.mjs PORT_FILE    listens on 127.0.0.1 (a free port, written to PORT_FILE)
//
// Framing, both ways: a 32-bit little-endian length, then that many bytes: one kind byte and the
// body. Kind 0: a JSON object. Kind 1 (relay to stand-in only): a frame, 32-bit little-endian
// width and height, then its pixels as top-down rows of BGRA.
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { isAbsolute } from 'node:path';
import { inflateSync } from 'node:zlib';

const CHROMIUM = process.env.TAMBLIX_RELAY_CHROMIUM ?? '/usr/bin/chromium';

// The engine's own background traffic is switched off, and every host name but loopback's is
// resolved to nothing: the page's own requests to other hosts are failed before they leave.
const ENGINE_ARGS = [
  '--headless=new',
  '--remote-debugging-pipe',
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--no-default-browser-check',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-default-apps',
  '--disable-extensions',
  '--disable-domain-reliability',
  '--disable-client-side-phishing-detection',
  '--disable-breakpad',
  '--metrics-recording-only',
  '--no-pings',
  '--password-store=basic',
  '--use-mock-keychain',
  '--disable-quic',
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE *.localhost, EXCLUDE 127.0.0.1',
  // One renderer for the page and its frames, so that one session sees all their requests.
  '--disable-site-isolation-trials',
];
const ENGINE_FEATURES_OFF = [
  'site-per-process',
  'IsolateOrigins',
  'Translate',
  'OptimizationHints',
  'MediaRouter',
  'AutofillServerCommunication',
  'CertificateTransparencyComponentUpdater',
  'InterestFeedContentSuggestions',
  'CalculateNativeWinOcclusion',
];

// The runtime's part of every document: `chrome.webview` as WebView2 gives it to pages, its
// messages carried by a binding that the page cannot reach.
const WEBVIEW_OBJECT = `(() => {
  const post = globalThis.__tamblixStandInPost;
  delete globalThis.__tamblixStandInPost;
  if (typeof post !== 'function') return;
  const target = new EventTarget();
  const webview = {
    postMessage(message) {
      const text = JSON.stringify(message);
      if (text === undefined) throw new TypeError('the message cannot be serialised');
      post(text);
    },
    addEventListener: target.addEventListener.bind(target),
    removeEventListener: target.removeEventListener.bind(target),
  };
  window.chrome = window.chrome || {};
  Object.defineProperty(window.chrome, 'webview', { value: webview, enumerable: true });
  Object.defineProperty(globalThis, '__tamblixStandInDeliver', {
    value(data) {
      target.dispatchEvent(new MessageEvent('message', { data, source: null }));
    },
  });
})();`;

// ---- the framing ----

function frameOf(kind, body) {
  const head = Buffer.alloc(5);
  head.writeUInt32LE(body.length + 1, 0);
  head[4] = kind;
  return Buffer.concat([head, body]);
}

function reader(onFrame) {
  let pending = Buffer.alloc(0);
  return (chunk) => {
    pending = pending.length ? Buffer.concat([pending, chunk]) : chunk;
    while (pending.length >= 4) {
      const length = pending.readUInt32LE(0);
      if (pending.length < 4 + length) break;
      const body = pending.subarray(4, 4 + length);
      pending = pending.subarray(4 + length);
      onFrame(body[0], body.subarray(1));
    }
  };
}

// ---- PNG to BGRA (what the screencast sends: 8-bit RGB or RGBA, not interlaced) ----

export function decodePng(png) {
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const [depth, colour, , , interlace] = body.subarray(8, 13);
      channels = { 2: 3, 6: 4 }[colour];
      if (depth !== 8 || !channels || interlace !== 0) throw new Error('unsupported PNG');
    } else if (type === 'IDAT') {
      data.push(body);
    } else if (type === 'IEND') {
      break;
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const out = Buffer.alloc(width * height * 4);
  let previous = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? line[x - channels] : 0;
      const b = previous[x];
      const c = x >= channels ? previous[x - channels] : 0;
      let add = 0;
      if (filter === 1) add = a;
      else if (filter === 2) add = b;
      else if (filter === 3) add = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[x] = (line[x] + add) & 0xff;
    }
    for (let x = 0; x < width; x++) {
      const o = (y * width + x) * 4;
      out[o] = line[x * channels + 2];
      out[o + 1] = line[x * channels + 1];
      out[o + 2] = line[x * channels];
      out[o + 3] = 0xff;
    }
    previous = line;
  }
  return { width, height, pixels: out };
}

// ---- the engine ----

class Engine {
  // `args`: the host's browser arguments, as one text.
  constructor(args, userDataDir, onEvent, onExit) {
    const own = args.split(/\s+/).filter(Boolean);
    const featuresOff = [...ENGINE_FEATURES_OFF];
    const rest = [];
    for (const arg of own) {
      if (arg.startsWith('--disable-features=')) featuresOff.push(...arg.slice(19).split(','));
      else rest.push(arg);
    }
    if (!isAbsolute(userDataDir)) throw new Error(`the user-data folder ${userDataDir} is not a Linux path`);
    mkdirSync(userDataDir, { recursive: true });
    this.child = spawn(
      CHROMIUM,
      [...ENGINE_ARGS, `--disable-features=${featuresOff.join(',')}`, `--user-data-dir=${userDataDir}`, ...rest, 'about:blank'],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] },
    );
    this.nextId = 1;
    this.waiting = new Map();
    this.onEvent = onEvent;
    let pending = '';
    this.child.stdio[4].on('data', (chunk) => {
      pending += chunk.toString('utf8');
      let end;
      while ((end = pending.indexOf('\0')) >= 0) {
        const message = JSON.parse(pending.slice(0, end));
        pending = pending.slice(end + 1);
        if (message.id !== undefined) {
          const waiter = this.waiting.get(message.id);
          this.waiting.delete(message.id);
          if (message.error) waiter?.reject(new Error(`${message.error.message} (${waiter.method})`));
          else waiter?.resolve(message.result);
        } else {
          this.onEvent(message);
        }
      }
    });
    this.child.stdio[3].on('error', () => {});
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
    this.child.on('exit', () => {
      for (const waiter of this.waiting.values()) waiter.reject(new Error('the browser ended'));
      this.waiting.clear();
      onExit();
    });
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject, method });
      this.child.stdio[3].write(JSON.stringify(message) + '\0');
    });
  }

  close() {
    this.child.kill('SIGKILL');
  }
}

// WebView2's kinds of resource, for the host's filters.
const RESOURCE_CONTEXTS = {
  Document: 'document',
  Stylesheet: 'stylesheet',
  Image: 'image',
  Media: 'media',
  Font: 'font',
  Script: 'script',
  XHR: 'xml_http_request',
  Fetch: 'fetch',
  TextTrack: 'text_track',
  EventSource: 'event_source',
  WebSocket: 'websocket',
  Manifest: 'manifest',
  SignedExchange: 'signed_exchange',
  Ping: 'ping',
  CSPViolationReport: 'csp_violation_report',
};

const LOOPBACK = /^(localhost|[^/]*\.localhost|127\.0\.0\.1|\[::1\])$/;

// One web view: the stand-in's connection and the browser made for it.
class WebView {
  constructor(socket) {
    this.socket = socket;
    this.chain = Promise.resolve();
    this.requests = new Map(); // our id -> Fetch request id
    this.nextRequest = 1;
    this.popups = []; // held new windows' target ids
    this.answered = 0; // answers that came before their window
    this.dialogs = 0;
    this.frames = new Map(); // frame id -> url
    this.contexts = new Map(); // execution context id -> frame id
    this.visible = true;
    socket.on(
      'data',
      reader((kind, body) => {
        if (kind !== 0) return;
        const message = JSON.parse(body.toString('utf8'));
        // Answers go at once (the browser waits for them); the rest in the order sent.
        if (['response', 'new-window-answer', 'dialog-answer'].includes(message.kind)) {
          this.answer(message).catch((error) => console.error(`relay: ${message.kind}: ${error.message}`));
        } else {
          this.chain = this.chain.then(() => this.handle(message)).catch((error) => console.error(`relay: ${message.kind}: ${error.message}`));
        }
      }),
    );
    socket.on('close', () => this.close());
    socket.on('error', () => this.close());
  }

  tell(message) {
    if (!this.socket.destroyed) this.socket.write(frameOf(0, Buffer.from(JSON.stringify(message), 'utf8')));
  }

  page(method, params) {
    if (!this.engine) return Promise.reject(new Error('the browser has been closed'));
    return this.engine.send(method, params, this.session);
  }

  async start({ arguments: args, user_data_folder: folder, width, height }) {
    // A profile is one browser's. One left by a program that was killed (whose connection
    // Wine may keep open) is ended for the new one; programs that share a profile at once, which
    // WebView2 would give one browser, do not occur in the tests.
    const holder = profiles.get(folder);
    if (holder && holder !== this) {
      const gone = holder.engine?.exited;
      holder.close();
      await gone;
    }
    profiles.set(folder, this);
    this.folder = folder;
    this.engine = new Engine(
      args ?? '',
      folder,
      (m) => {
        // One web view's trouble never ends the relay, which serves every test of the stage.
        try {
          if (this.engine) this.event(m);
        } catch (error) {
          console.error(`relay: ${m.method}: ${error.message}`);
        }
      },
      () => this.socket.destroy(),
    );
    await this.engine.send('Target.setDiscoverTargets', { discover: true });
    const { targetInfos } = await this.engine.send('Target.getTargets');
    const target = targetInfos.find((t) => t.type === 'page');
    this.targetId = target.targetId;
    const { sessionId } = await this.engine.send('Target.attachToTarget', { targetId: this.targetId, flatten: true });
    this.session = sessionId;
    await this.page('Page.enable');
    await this.page('Runtime.enable');
    await this.page('Runtime.addBinding', { name: '__tamblixStandInPost' });
    await this.page('Page.addScriptToEvaluateOnNewDocument', { source: WEBVIEW_OBJECT });
    await this.page('Fetch.enable', { patterns: [{ urlPattern: '*', requestStage: 'Request' }] });
    await this.page('Emulation.setFocusEmulationEnabled', { enabled: true });
    await this.bounds({ width, height });
    await this.page('Page.startScreencast', { format: 'png', everyNthFrame: 1 });
  }

  async bounds({ width, height }) {
    if (!(width > 0 && height > 0)) return;
    await this.page('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
  }

  async handle(message) {
    switch (message.kind) {
      case 'start':
        return this.start(message);
      case 'script': {
        const { identifier } = await this.page('Page.addScriptToEvaluateOnNewDocument', { source: message.source });
        return this.tell({ kind: 'script-added', id: message.id, identifier });
      }
      case 'remove-script':
        return this.page('Page.removeScriptToEvaluateOnNewDocument', { identifier: message.identifier });
      case 'navigate':
        // Not awaited: the browser answers once the document's request has been answered.
        this.page('Page.navigate', { url: message.uri }).catch(() => {});
        return undefined;
      case 'bounds':
        return this.bounds(message);
      case 'visible':
        if (message.value === this.visible) return undefined;
        this.visible = message.value;
        return this.page(message.value ? 'Page.startScreencast' : 'Page.stopScreencast', { format: 'png' });
      case 'post': {
        const data = 'string' in message ? JSON.stringify(message.string) : message.json;
        const { exceptionDetails } = await this.page('Runtime.evaluate', {
          expression: `globalThis.__tamblixStandInDeliver?.(${data})`,
        });
        return exceptionDetails ? this.tell({ kind: 'post-failed' }) : undefined;
      }
      case 'execute': {
        const result = await this.page('Runtime.evaluate', { expression: message.source, returnByValue: true });
        const value = result.exceptionDetails ? null : result.result.value;
        return this.tell({ kind: 'executed', id: message.id, json: JSON.stringify(value ?? null) });
      }
      case 'close':
        return this.close();
      default:
        return undefined;
    }
  }

  async answer(message) {
    if (message.kind === 'response') {
      const requestId = this.requests.get(message.id);
      this.requests.delete(message.id);
      if (message.cancelled) return this.page('Fetch.failRequest', { requestId, errorReason: 'Aborted' });
      if (message.handled) {
        return this.page('Fetch.fulfillRequest', {
          requestId,
          responseCode: message.status,
          responsePhrase: message.reason || undefined,
          responseHeaders: message.headers.map(([name, value]) => ({ name, value })),
          body: message.body,
        });
      }
      // Not the host's: to the network, which here is loopback alone.
      if (!LOOPBACK.test(new URL(message.uri).hostname)) {
        return this.page('Fetch.failRequest', { requestId, errorReason: 'NameNotResolved' });
      }
      return this.page('Fetch.continueRequest', { requestId });
    }
    if (message.kind === 'new-window-answer') {
      // A new window that the host did not take would need a window of its own, which this
      // runtime does not make: it is closed either way.
      const targetId = this.popups.shift();
      if (targetId) return this.engine.send('Target.closeTarget', { targetId });
      this.answered++;
      return undefined;
    }
    if (message.kind === 'dialog-answer') {
      return this.page('Page.handleJavaScriptDialog', { accept: message.accept, promptText: message.text ?? '' });
    }
    return undefined;
  }

  event({ method, params, sessionId }) {
    if (method === 'Target.targetCreated') {
      // Another window of the page (window.open, a link's target), kept until the host has
      // answered NewWindowRequested.
      const { targetId, type, openerId } = params.targetInfo;
      if (type !== 'page' || !openerId || openerId !== this.targetId) return;
      if (this.answered > 0) {
        this.answered--;
        this.engine.send('Target.closeTarget', { targetId }).catch(() => {});
      } else {
        this.popups.push(targetId);
      }
      return;
    }
    if (sessionId !== this.session) return;
    switch (method) {
      case 'Fetch.requestPaused': {
        const id = this.nextRequest++;
        this.requests.set(id, params.requestId);
        const frame = params.frameId;
        let navigation = null;
        if (params.resourceType === 'Document') navigation = frame === this.targetId ? 'top' : 'frame';
        this.tell({
          kind: 'request',
          id,
          uri: params.request.url,
          method: params.request.method,
          headers: params.request.headers,
          context: RESOURCE_CONTEXTS[params.resourceType] ?? 'other',
          navigation,
        });
        return;
      }
      case 'Page.frameNavigated': {
        const { frame, type } = params;
        this.frames.set(frame.id, frame.url + (frame.urlFragment ?? ''));
        if (!frame.parentId && type !== 'BackForwardCacheRestore') this.tell({ kind: 'document', uri: this.frames.get(frame.id) });
        return;
      }
      case 'Page.navigatedWithinDocument':
        this.frames.set(params.frameId, params.url);
        return;
      case 'Page.loadEventFired':
        this.tell({ kind: 'loaded' });
        return;
      case 'Runtime.executionContextCreated': {
        const { id, auxData } = params.context;
        this.contexts.set(id, auxData?.frameId);
        return;
      }
      case 'Runtime.bindingCalled': {
        if (params.name !== '__tamblixStandInPost') return;
        const frame = this.contexts.get(params.executionContextId);
        // The host's WebMessageReceived hears the top-level document; a frame's messages go to
        // that frame's own object, which the host does not take.
        if (frame !== this.targetId) return;
        this.tell({ kind: 'message', source: this.frames.get(frame) ?? '', json: params.payload });
        return;
      }
      case 'Page.windowOpen':
        this.tell({ kind: 'new-window', uri: params.url, user_initiated: params.userGesture });
        return;
      case 'Page.javascriptDialogOpening':
        this.tell({
          kind: 'dialog',
          dialog_kind: params.type,
          message: params.message,
          default_text: params.defaultPrompt ?? '',
          uri: params.url,
        });
        return;
      case 'Page.screencastFrame': {
        this.page('Page.screencastFrameAck', { sessionId: params.sessionId }).catch(() => {});
        // Frames that come while the last is still on its way are dropped: only the newest counts.
        if (this.socket.writableLength > 0) return;
        if (this.socket.destroyed) return;
        const { width, height, pixels } = decodePng(Buffer.from(params.data, 'base64'));
        const head = Buffer.alloc(8);
        head.writeUInt32LE(width, 0);
        head.writeUInt32LE(height, 4);
        this.socket.write(frameOf(1, Buffer.concat([head, pixels])));
        return;
      }
      default:
    }
  }

  close() {
    this.engine?.close();
    this.engine = undefined;
    if (profiles.get(this.folder) === this) profiles.delete(this.folder);
    if (!this.socket.destroyed) this.socket.destroy();
  }
}

const views = new Set();
const profiles = new Map(); // user-data folder -> the web view whose browser has it
const server = createServer((socket) => {
  socket.setNoDelay(true);
  const view = new WebView(socket);
  views.add(view);
  socket.on('close', () => views.delete(view));
});
for (const signal of ['SIGTERM', 'SIGINT']) {
  process.on(signal, () => {
    for (const view of views) view.close();
    process.exit(0);
  });
}
server.listen(0, '127.0.0.1', () => {
  const portFile = process.argv[2];
  const text = `${server.address().port}\n`;
  if (portFile) writeFileSync(portFile, text);
  else process.stdout.write(text);
});
