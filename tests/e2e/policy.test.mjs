// The program's page policy and page permissions in its real window (run on a private Xvfb): the
// document's content security policy with the scripts' digests, what it refuses, and which page
// calls the shell serves, refuses or hands to the program.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, test } from 'node:test';
import { POLICY, Program, hostLog, scratch, setClipboard, testRoot, tool, waitFor } from './support.mjs';

const notAllowed = (command) => `command \`${command}\` is not allowed by access control`;

const inputText = (log) =>
  Buffer.concat(log.frames.filter((f) => f.kind === 'I').map((f) => f.payload)).toString();

const SCRIPTS = [
  'vendor/xterm.js',
  'vendor/addon-fit.js',
  'vendor/addon-unicode11.js',
  'vendor/addon-web-links.js',
  'vendor/addon-webgl.js',
  'terminal.js',
];
// The page's nine files, and the folder they are built from.
const PAGE_FILES = ['index.html', 'vendor/xterm.css', 'terminal.css', ...SCRIPTS];
const UI_DIR = fileURLToPath(new URL('../../ui/', import.meta.url));

// A server of another origin on loopback: GET answers from `routes` (path -> [type, body]),
// POST bodies are kept.
async function startServer(routes) {
  const server = { requests: [], posted: [] };
  server.http = createServer((request, response) => {
    server.requests.push(request.url);
    if (request.method === 'POST') {
      let body = '';
      request.on('data', (chunk) => (body += chunk));
      request.on('end', () => {
        server.posted.push(body);
        response.writeHead(204).end();
      });
      return;
    }
    const route = routes[request.url];
    if (!route) return response.writeHead(404).end();
    response.writeHead(200, { 'Content-Type': route[0] }).end(route[1]);
  });
  await new Promise((resolve) => server.http.listen(0, '127.0.0.1', resolve));
  server.port = server.http.address().port;
  return server;
}

describe('the page policy and permissions of the program', { timeout: 300000 }, () => {
  let program;
  let server;
  let clipboard;
  afterEach(async () => {
    await program?.kill();
    program = undefined;
    server?.http.close();
    server = undefined;
    await clipboard?.release();
    clipboard = undefined;
  });

  // With `ready`, the host writes a line first, which the page draws once its session runs.
  async function start({ ready = false } = {}) {
    const logPath = join(scratch('tamblix-e2e-log-'), 'host.log');
    program = await Program.start(testRoot(`log ${logPath}; echo${ready ? '; out ready\\r\\n' : ''}`).env);
    await program.window();
    await program.terminalReady();
    await waitFor('the host to start', () => hostLog(logPath).starts === 1);
    if (ready) await program.waitForLine((line) => line === 'ready', 'the session to run');
    return logPath;
  }

  // The value of a promise made in the page, once it settles: the inspector's evaluation
  // does not wait for promises, so the page keeps the outcome until the test has read it.
  let settled = 0;
  async function settle(expression, what) {
    const slot = `__settled${++settled}`;
    await program.evaluate(`(Promise.resolve().then(() => ${expression})
      .then((value) => { window.${slot} = { ok: true, value }; }, (error) => { window.${slot} = { ok: false, error }; }), 0)`);
    return waitFor(what, () => program.evaluate(`window.${slot}`));
  }

  // A call through the page API: {ok, value} or {ok: false, error}.
  const call = (command, args = {}) =>
    settle(`window.__desktopShell.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`, `the answer to ${command}`);

  test("the document carries the full policy with the six scripts' digests, and only its own scripts run", async () => {
    const logPath = await start();
    server = await startServer({ '/x.js': ['text/javascript', 'window.__remoteRan = true;'] });

    // The page's own scripts ran: the library, its four add-ons, and the page script.
    const globals = await program.evaluate(
      `[typeof Terminal, typeof FitAddon, typeof Unicode11Addon, typeof WebLinksAddon, typeof WebglAddon,
        typeof __tamblixTerminal, document.querySelectorAll('meta[http-equiv]').length]`,
    );
    assert.deepEqual(globals, ['function', 'object', 'object', 'object', 'object', 'object', 0]);
    const sources = await program.evaluate(
      `Array.from(document.scripts, (s) => s.getAttribute('src'))`,
    );
    assert.deepEqual(sources, SCRIPTS);
    // Nothing of the shell's hand-over is left for the page's scripts.
    assert.deepEqual(await program.evaluate('[typeof __desktopShellLabel, typeof __desktopShellKey]'), [
      'undefined',
      'undefined',
    ]);

    // An inline script and a script of another origin are refused; each refusal reports the
    // policy that the document was delivered with.
    await program.evaluate(`(() => {
      window.__violations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.__violations.push({
        blocked: e.blockedURI, directive: e.effectiveDirective, policy: e.originalPolicy, disposition: e.disposition }));
      const inline = document.createElement('script');
      inline.textContent = 'window.__inlineRan = true;';
      document.head.appendChild(inline);
      const remote = document.createElement('script');
      remote.src = 'http://127.0.0.1:${server.port}/x.js';
      document.head.appendChild(remote);
      return 0;
    })()`);
    const violations = await waitFor('two refusals', async () => {
      const found = await program.evaluate('window.__violations');
      return found.length >= 2 && found;
    });
    assert.equal(violations.length, 2, JSON.stringify(violations));
    const blocked = violations.map((v) => v.blocked).sort();
    assert.deepEqual(blocked, [`http://127.0.0.1:${server.port}/x.js`, 'inline']);
    for (const v of violations) {
      // Script elements fall under script-src-elem, which this policy leaves to script-src.
      assert.ok(['script-src', 'script-src-elem'].includes(v.directive), v.directive);
      assert.equal(v.disposition, 'enforce');
    }
    assert.equal(await program.evaluate('[window.__inlineRan, window.__remoteRan].join()'), ',');
    assert.deepEqual(server.requests, [], 'the refused script was fetched');

    // The policy: the eight directives in order, script-src with 'self' and the six digests.
    const policy = violations[0].policy;
    assert.equal(violations[1].policy, policy);
    const directives = policy.split(';').map((d) => d.trim());
    const scriptSrc = directives[1].split(' ');
    assert.deepEqual([...directives.slice(0, 1), scriptSrc.slice(0, 2).join(' '), ...directives.slice(2)], POLICY);
    const digests = scriptSrc.slice(2);
    assert.equal(digests.length, 6, policy);
    for (const digest of digests) assert.match(digest, /^'sha256-[A-Za-z0-9+/]{43}='$/);
    // The same policy travels as the header of the document's answer.
    assert.deepEqual(
      await settle(`fetch(location.href).then((r) => r.headers.get('content-security-policy'))`, 'the header'),
      { ok: true, value: policy },
    );

    // Every file of the page is served as it is in the page folder, with the content type of
    // its kind; the policy's digests are those of the six script files.
    const served = await settle(`(async () => {
      const out = {};
      for (const src of ${JSON.stringify(PAGE_FILES)}) {
        const response = await fetch(src);
        const hash = new Uint8Array(await crypto.subtle.digest('SHA-256', await response.arrayBuffer()));
        out[src] = { status: response.status, type: response.headers.get('content-type'), sha256: btoa(String.fromCharCode(...hash)) };
      }
      return out;
    })()`, 'the page files served');
    assert.equal(served.ok, true, JSON.stringify(served));
    const fileDigests = [];
    for (const src of PAGE_FILES) {
      const sha256 = createHash('sha256').update(readFileSync(join(UI_DIR, src))).digest('base64');
      const type = { '.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript' }[extname(src)];
      assert.deepEqual(served.value[src], { status: 200, type: `${type}; charset=utf-8`, sha256 }, src);
      if (extname(src) === '.js') fileDigests.push(`'sha256-${sha256}'`);
    }
    assert.deepEqual(fileDigests.sort(), [...digests].sort());

    // The terminal works after the refusals: typed text reaches the host and its echo is drawn.
    await program.type('still here');
    await waitFor('the typed text at the host', () => inputText(hostLog(logPath)) === 'still here');
    await program.waitForLine((line) => line === 'still here', 'the echo on screen');
  });

  test("the page's alert, confirm and prompt are refused at once, and the terminal goes on", async () => {
    const logPath = await start();
    // A dialog the engine showed would hold the page: this evaluation would get no answer.
    const answers = await program.evaluate(
      `JSON.stringify([typeof alert('a'), confirm('b'), prompt('c', 'd'), typeof alert('e')])`,
    );
    assert.equal(answers, JSON.stringify(['undefined', false, null, 'undefined']));

    await program.type('after dialogs');
    await waitFor('the typed text at the host', () => inputText(hostLog(logPath)) === 'after dialogs');
    await program.waitForLine((line) => line === 'after dialogs', 'the echo on screen');
  });

  test("the page's print() is refused at once, and the terminal goes on and closes as usual", async () => {
    const logPath = await start({ ready: true });
    // A print dialog the engine showed would hold the page: this evaluation would get no answer.
    assert.equal(await program.evaluate(`(print(), typeof print())`), 'undefined');
    const windows = (await tool('xdotool', 'search', '--onlyvisible', '--name', '.')).trim().split('\n');
    assert.deepEqual(windows, [program.windowId]);

    await program.type('after print');
    await waitFor('the typed text at the host', () => inputText(hostLog(logPath)) === 'after print');
    await program.waitForLine((line) => line === 'after print', 'the echo on screen');
    await program.close();
    assert.deepEqual(await program.waitExit(), { code: 0, signal: null });
  });

  test('a right-click pastes the clipboard to the host; a document of another origin may not read it', async () => {
    const logPath = await start({ ready: true });
    clipboard = await setClipboard('from the clipboard');
    await program.click(3);
    await waitFor('the pasted text at the host', () => inputText(hostLog(logPath)) === 'from the clipboard');

    // The same read, on a click, by a top-level document that the shell did not serve.
    const page = `<!doctype html><html><body style="height: 100vh"><script>
      document.addEventListener('click', () => {
        navigator.clipboard.readText().then((text) => 'read ' + text, (error) => 'refused ' + error.name)
          .then((outcome) => fetch('/result', { method: 'POST', body: outcome }));
      });
      fetch('/result', { method: 'POST', body: 'loaded' });
    </script></body></html>`;
    server = await startServer({ '/clipboard.html': ['text/html', page] });
    const url = `http://shellapp.localhost:${server.port}/clipboard.html`;
    await program.evaluate(`(setTimeout(() => { location.href = ${JSON.stringify(url)}; }, 50), 0)`);
    await waitFor('the other document', () => server.posted[0] === 'loaded');
    await program.click(1);
    const outcome = await waitFor('the other document\'s outcome', () => server.posted[1]);
    assert.equal(outcome, 'refused NotAllowedError');
    assert.equal(inputText(hostLog(logPath)), 'from the clipboard');
  });

  test('in window "main" the page listens, sets its title and closes its window; window changes and exit are refused', async () => {
    const logPath = await start();
    const windowId = program.windowId;
    const geometry = await program.geometry();

    // The program's commands reach its handler: input goes to the host, whose echo comes back
    // as the program's event to a listener of this test's own.
    const listening = await settle(`(window.__output = [],
      window.__desktopShell.listen('term:output', (payload) => { window.__output.push(payload); })).then(() => null)`,
      'listening to term:output');
    assert.deepEqual(listening, { ok: true, value: null });
    assert.deepEqual(await call('term_input', { data: Array.from(Buffer.from('ping')) }), { ok: true, value: null });
    await waitFor('the input at the host', () => inputText(hostLog(logPath)) === 'ping');
    const echoed = await waitFor('the echo to the listener', async () =>
      (await program.evaluate('window.__output')).map((p) => Buffer.from(p, 'base64').toString()).join('') === 'ping',
    );
    assert.ok(echoed);
    // The program's handler answers for its own commands and declines unknown names.
    assert.deepEqual(await call('term_resize', {}), {
      ok: false,
      error: 'command `term_resize`: missing argument `rows`',
    });
    assert.deepEqual(await call('no_such_command', {}), { ok: false, error: 'command `no_such_command` not found' });

    // Events: listen, emit, stop listening.
    assert.deepEqual(
      await settle(`(window.__seen = [], window.__desktopShell.listen('test:one', (p) => { window.__seen.push(p); }))
        .then((stop) => { window.__stopOne = stop; return null; })`, 'listening to test:one'),
      { ok: true, value: null },
    );
    assert.deepEqual(await call('shell:events|emit', { event: 'test:one', payload: { n: 1 } }), { ok: true, value: null });
    await waitFor('the first event', async () => (await program.evaluate('window.__seen')).length === 1);
    assert.deepEqual(await settle('window.__stopOne()', 'the end of listening'), { ok: true, value: null });
    assert.deepEqual(
      await settle(`window.__desktopShell.listen('test:two', () => { window.__two = true; }).then(() => null)`, 'listening to test:two'),
      { ok: true, value: null },
    );
    await call('shell:events|emit', { event: 'test:one', payload: { n: 2 } });
    await call('shell:events|emit', { event: 'test:two', payload: null });
    // Events arrive in emit order: once test:two is in, test:one would have been too.
    await waitFor('the second event', () => program.evaluate('window.__two === true'));
    assert.deepEqual(await program.evaluate('window.__seen'), [{ n: 1 }]);

    // The title.
    await program.evaluate(`(window.__desktopShell.currentWindow().setTitle('Tamblix policy test'), 0)`);
    await waitFor('the new title', async () => (await tool('xdotool', 'getwindowname', windowId)).trim() === 'Tamblix policy test');
    assert.deepEqual(await call('shell:window|title'), { ok: true, value: 'Tamblix policy test' });

    // Refused, with the access-control text naming the command, and nothing changes.
    const refused = [
      ['shell:window|minimize', {}],
      ['shell:window|maximize', {}],
      ['shell:window|toggle_maximize', {}],
      ['shell:window|set_position', { value: { Physical: { x: 10, y: 10 } } }],
      ['shell:window|set_size', { value: { Physical: { width: 300, height: 200 } } }],
      ['shell:window|show', {}],
      ['shell:window|hide', {}],
      ['shell:window|set_fullscreen', { value: true }],
      ['shell:window|create', { options: { label: 'second' } }],
      ['shell:webview|create', { options: { label: 'second' } }],
      ['shell:webview|create_window', { options: { label: 'second' } }],
      ['shell:application|exit', { code: 0 }],
    ];
    for (const [command, args] of refused) {
      assert.deepEqual(await call(command, args), { ok: false, error: notAllowed(command) }, command);
    }
    assert.deepEqual(await program.geometry(), geometry);
    const state = await tool('xwininfo', '-id', windowId);
    assert.match(state, /Map State: IsViewable/);
    const windows = (await tool('xdotool', 'search', '--onlyvisible', '--name', '.')).trim().split('\n');
    assert.deepEqual(windows, [windowId]);
    for (const query of ['is_maximized', 'is_minimized', 'is_fullscreen']) {
      assert.deepEqual(await call(`shell:window|${query}`), { ok: true, value: false }, query);
    }
    assert.deepEqual(await call('shell:window|is_visible'), { ok: true, value: true });
    assert.equal(program.child.exitCode, null, 'the program ended');

    // The page closes its window: the session is stopped and the program ends with status 0.
    await program.evaluate(`(window.__desktopShell.currentWindow().close(), 0)`).catch(() => {});
    assert.deepEqual(await program.waitExit(), { code: 0, signal: null });
    assert.ok(hostLog(logPath).frames.some((f) => f.kind === 'X' && f.length === 0), 'no Stop frame');
  });

  test('a document of another origin in window "main" is refused every call, the program commands too', async () => {
    const logPath = await start();
    // The navigation filter lets the local app host name through on any port; here it is the
    // test's server on loopback, a document the shell did not serve.
    const calls = [
      ['term_input', { data: Array.from(Buffer.from('remote')) }],
      ['term_resize', { rows: 10, cols: 20 }],
      ['term_start', { rows: 24, cols: 80 }],
      ['open_url', { url: 'https://example.invalid/' }],
      ['shell:window|set_title', { title: 'from another origin' }],
      ['shell:window|close', {}],
      ['shell:events|emit', { event: 'test:remote', payload: 1 }],
      ['shell:application|name', {}],
    ];
    const page = `<!doctype html><html><body><script>
      (async () => {
        const shell = window.__desktopShell;
        const out = { href: location.href, api: typeof shell };
        try {
          await shell.listen('term:output', () => {});
          out.listen = { ok: true };
        } catch (error) {
          out.listen = { ok: false, error };
        }
        for (const [cmd, args] of ${JSON.stringify(calls)}) {
          try {
            out[cmd] = { ok: true, value: await shell.invoke(cmd, args) };
          } catch (error) {
            out[cmd] = { ok: false, error };
          }
        }
        await fetch('/result', { method: 'POST', body: JSON.stringify(out) });
      })();
    </script></body></html>`;
    server = await startServer({ '/top.html': ['text/html', page] });
    const url = `http://shellapp.localhost:${server.port}/top.html`;
    await program.evaluate(`(setTimeout(() => { location.href = ${JSON.stringify(url)}; }, 50), 0)`);
    const posted = await waitFor('the answers of the other document', () => server.posted[0]);
    const answers = JSON.parse(posted);
    assert.equal(answers.href, url);
    assert.equal(answers.api, 'object');
    assert.deepEqual(answers.listen, { ok: false, error: notAllowed('shell:events|listen') });
    for (const [command] of calls) {
      assert.deepEqual(answers[command], { ok: false, error: notAllowed(command) }, command);
    }
    // Nothing reached the program or the window.
    assert.equal(inputText(hostLog(logPath)), '');
    assert.ok(!hostLog(logPath).frames.some((f) => f.kind === 'R' && f.payload.readUInt16BE(0) === 10));
    assert.equal(hostLog(logPath).starts, 1);
    assert.equal((await tool('xdotool', 'getwindowname', program.windowId)).trim(), 'Tamblix');
    assert.equal(program.child.exitCode, null, 'the program ended');
  });
});
