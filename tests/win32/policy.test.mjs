// The Windows program's page policy and what leaves the page, under Wine with the real page in
// the stand-in runtime's browser: the files served with their policy and types, the browser
// profile's place, web links, navigations, new windows, dialogs, and calls from a document of
// another origin.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { afterEach, describe, test } from 'node:test';
import { WineProgram, inputBytes, sleep, waitFor } from './wine_program.mjs';
import { POLICY } from '../e2e/support.mjs';

const uiDir = join(process.cwd(), 'ui');
const notAllowed = (command) => `command \`${command}\` is not allowed by access control`;
const FILES = {
  'index.html': 'text/html; charset=utf-8',
  'terminal.css': 'text/css; charset=utf-8',
  'terminal.js': 'text/javascript; charset=utf-8',
  'vendor/xterm.css': 'text/css; charset=utf-8',
  'vendor/xterm.js': 'text/javascript; charset=utf-8',
  'vendor/addon-fit.js': 'text/javascript; charset=utf-8',
  'vendor/addon-unicode11.js': 'text/javascript; charset=utf-8',
  'vendor/addon-web-links.js': 'text/javascript; charset=utf-8',
  'vendor/addon-webgl.js': 'text/javascript; charset=utf-8',
};
const ORIGIN = 'http://shellapp.localhost';

describe('the Windows page policy and what leaves the page', { timeout: 600000 }, () => {
  let program;
  let server;
  afterEach(async () => {
    await program?.kill();
    program = undefined;
    server?.close();
    server = undefined;
  });

  async function start(script = 'echo', options = {}) {
    program = await WineProgram.start(script, options);
    await program.window();
    await program.terminalReady();
    await waitFor('the host to start', () => program.hostLog().starts === 1);
    return program;
  }

  test('every file is served as compiled in with its type, the document with the full policy, which the browser enforces; the profile is in local application data', async () => {
    await start();
    const served = new Map();
    for (const entry of program.entries('resource')) if (entry.status === 200) served.set(entry.uri, entry);
    for (const [file, type] of Object.entries(FILES)) {
      const entry = served.get(`${ORIGIN}/${file}`);
      assert.ok(entry, `${file} was not served: ${[...served.keys()]}`);
      assert.equal(entry.headers['Content-Type'], type, file);
      assert.ok(Buffer.from(entry.body_base64, 'base64').equals(readFileSync(join(uiDir, file))), `${file} differs`);
    }
    // The document's policy: the eight directives, script-src with the six scripts' digests.
    const policy = served.get(`${ORIGIN}/index.html`).headers['Content-Security-Policy'];
    const directives = policy.split('; ');
    const scriptSrc = directives[1].split(' ');
    assert.deepEqual([directives[0], scriptSrc.slice(0, 2).join(' '), ...directives.slice(2)], POLICY);
    const digests = Object.keys(FILES)
      .filter((f) => f.endsWith('.js'))
      .map((f) => `'sha256-${createHash('sha256').update(readFileSync(join(uiDir, f))).digest('base64')}'`);
    assert.deepEqual(scriptSrc.slice(2).sort(), digests.sort());

    // The browser holds the page to it: an inline script is refused, reported with that policy.
    const violation = await program.evaluate(`new Promise((resolve) => {
      document.addEventListener('securitypolicyviolation', (e) => resolve([e.blockedURI, e.originalPolicy]));
      const inline = document.createElement('script');
      inline.textContent = 'window.__inlineRan = true;';
      document.head.appendChild(inline);
    })`);
    assert.deepEqual(violation, ['inline', policy]);
    assert.equal(await program.evaluate('window.__inlineRan'), undefined);

    // The profile: under the user's local application data, named for the program.
    const [environment] = program.entries('environment');
    const folder = environment.user_data_folder;
    assert.match(folder, /^C:\\users\\[^\\]+\\AppData\\Local\\com\.tamblix\.cli\.windows$/);
    const onDisk = join(process.env.TAMBLIX_WINE_DISPLAY_SCRATCH, 'prefix', 'drive_c', ...folder.slice(3).split('\\'), 'EBWebView', 'Default');
    assert.ok(existsSync(onDisk), `no browser profile at ${onDisk}`);
  });

  test('Ctrl+click on a web link opens it with rundll32.exe, a plain click does not', async () => {
    const link = 'https://example.com/docs?a=1&b=2';
    await start(`out see ${link} here\\r\\n`, { rundll32: true });
    await program.waitForLine((line) => line.startsWith('see '), 'the link on screen');
    // The middle of the link's first cell, in the page.
    const [x0, y0] = await program.evaluate(`(() => {
      const term = window.__tamblixTerminal;
      const cell = term._core._renderService.dimensions.css.cell;
      const box = term.element.querySelector('.xterm-screen').getBoundingClientRect();
      return [box.left + cell.width * 6.5, box.top + cell.height * 0.5];
    })()`);
    await program.click(x0, y0);
    await sleep(1500);
    assert.ok(!existsSync(program.stubLogPath), 'a plain click opened the link');
    await program.click(x0, y0, 2);
    const opened = await waitFor('the link at rundll32.exe', () => existsSync(program.stubLogPath) && readFileSync(program.stubLogPath, 'utf8'));
    assert.equal(opened.slice(0, opened.indexOf(' | ')), `"rundll32.exe" url.dll,FileProtocolHandler ${link}`);
    assert.equal(inputBytes(program.hostLog()).length, 0, 'the clicks reached the host');
  });

  test('a navigation to another origin is cancelled, a new window is not opened, dialogs are refused at once', async () => {
    await start();
    await program.evaluate(`(location.href = 'https://example.com/elsewhere', 0)`);
    await waitFor('the navigation refused', () => program.entries('navigation-starting').some((n) => n.uri === 'https://example.com/elsewhere' && n.cancelled));
    await program.evaluate(`(window.open('https://example.com/popup'), 0)`);
    const [opened] = await waitFor('the new window answered', () => program.entries('new-window').length && program.entries('new-window'));
    assert.deepEqual([opened.uri, opened.handled, opened.new_window], ['https://example.com/popup', true, false]);
    await sleep(500);
    const targets = await (await fetch(`http://127.0.0.1:${program.port}/json/list`)).json();
    assert.deepEqual(targets.filter((t) => t.type === 'page').map((t) => t.url), [`${ORIGIN}/index.html`]);
    // A dialog shown by the engine would hold the page: this evaluation would get no answer.
    const answers = await program.evaluate(`JSON.stringify([typeof alert('a'), confirm('b'), prompt('c', 'd')])`);
    assert.equal(answers, JSON.stringify(['undefined', false, null]));
    assert.deepEqual(program.entries('dialog').map((d) => [d.kind, d.default_dialog, d.accepted]), [
      ['alert', false, false],
      ['confirm', false, false],
      ['prompt', false, false],
    ]);
    // The page is where it was, and works.
    assert.equal(await program.evaluate('location.href'), `${ORIGIN}/index.html`);
    await program.type('still here');
    await program.waitForLine((line) => line === 'still here', 'the echo');
  });

  // The shell gives its page key only to its own documents; every other document is told it has
  // none, and its calls, made without the key, are refused as on every backend.
  test('a document of another origin gets no key, and each of its calls is refused by access control', async () => {
    await start();
    // Leave only once our page's term_start is answered: an answer posted while the web view
    // goes to the next document would reach that document, whose calls have ids of their own.
    const startCall = await waitFor('the page\'s term_start', () =>
      program.entries('message').map((m) => JSON.parse(m.json)).find((m) => m.kind === 'call' && m.cmd === 'term_start'));
    await waitFor('the answer to term_start', () =>
      program.entries('post-json').some((p) => {
        const m = JSON.parse(p.json);
        return m.kind === 'reply' && m.id === startCall.id;
      }));
    const calls = [
      ['term_input', { data: Array.from(Buffer.from('remote')) }],
      ['term_resize', { rows: 10, cols: 20 }],
      ['term_start', { rows: 24, cols: 80 }],
      ['open_url', { url: 'https://example.invalid/' }],
      ['shell:window|set_title', { title: 'from another origin' }],
      ['shell:window|close', {}],
    ];
    const page = `<!doctype html><html><body><script>
      (async () => {
        const shell = window.__desktopShell;
        const out = { href: location.href, api: typeof shell, answers: {} };
        for (const [cmd, args] of ${JSON.stringify(calls)}) {
          try {
            out.answers[cmd] = { ok: true, value: await shell.invoke(cmd, args) };
          } catch (error) {
            out.answers[cmd] = { ok: false, error };
          }
        }
        // Its own message too, with a made-up key.
        window.chrome.webview.postMessage({ kind: 'call', id: 99, cmd: 'term_input', args: '{"data":[65]}', key: 'guess' });
        await new Promise((resolve) => setTimeout(resolve, 500));
        await fetch('/result', { method: 'POST', body: JSON.stringify(out) });
      })();
    </script></body></html>`;
    const posted = [];
    server = createServer((request, response) => {
      if (request.method === 'POST') {
        let body = '';
        request.on('data', (chunk) => (body += chunk));
        request.on('end', () => posted.push(body) && response.writeHead(204).end());
        return;
      }
      response.writeHead(200, { 'Content-Type': 'text/html' }).end(page);
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    // The navigation filter lets the local app host through on any port; the shell serves only
    // its own origin, so this document comes from the test's server on loopback.
    const url = `${ORIGIN}:${server.address().port}/top.html`;
    await program.evaluate(`(setTimeout(() => { location.href = ${JSON.stringify(url)}; }, 50), 0)`);
    const answers = JSON.parse(await waitFor('the other document\'s report', () => posted[0]));
    assert.deepEqual([answers.href, answers.api], [url, 'object']);
    for (const [command] of calls) {
      assert.deepEqual(answers.answers[command], { ok: false, error: notAllowed(command) }, command);
    }
    const heard = program.entries('message').filter((m) => m.source === url);
    assert.ok(heard.length >= 2, 'the shell did not hear the other document');
    const keys = program.entries('post-json').map((p) => JSON.parse(p.json)).filter((m) => m.kind === 'key');
    assert.deepEqual(keys.map((m) => typeof m.key), ['string', 'object'], 'a key went to the other document');
    assert.equal(keys[1].key, null);
    assert.equal(inputBytes(program.hostLog()).length, 0);
    assert.equal(program.hostLog().starts, 1);
    assert.equal(await program.title(), 'Tamblix');
    assert.equal(program.ended(), undefined);
  });
});
