// The shell's page API script with its WebView2 channel, in Chromium against a stand-in of
// chrome.webview that plays the shell's side of the web messages: the key asked for first and
// calls held until it comes, replies matched by id, events pulled at the pace their handlers
// settle and answered as string batches.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, startServer } from './support.mjs';
import { repoRoot } from '../../tools/vendor_ui/vendor.mjs';

// The script as the shell builds it for WebView2 (shell/page_api.cc): the channel and the shared
// part in one strict function scope.
function webview2Script() {
  const file = (name) => readFileSync(join(repoRoot, 'src/shell/page_api', name), 'utf8');
  return `(function () {\n'use strict';\n${file('webview2_channel.js')}${file('shared.js')}installPageApi(openChannel);\n})();\n`;
}

// A batch as the shell writes it (shell/event_sink.h): [name, length, kind] per event, then the
// texts.
function batch(events) {
  return JSON.stringify(events.map(([name, text, kind]) => [name, text.length, kind])) + '\n' + events.map(([, text]) => text).join('');
}

// Runs before the page API script: records what the page posts, lets the test post to it.
function webviewStandIn() {
  const posted = [];
  const listeners = [];
  window.__posted = posted;
  window.__toPage = (data) => listeners.forEach((listener) => listener({ data }));
  window.chrome = {
    webview: {
      postMessage: (message) => posted.push(JSON.parse(JSON.stringify(message))),
      addEventListener: (type, listener) => type === 'message' && listeners.push(listener),
    },
  };
  window.__desktopShellLabel = 'main';
}

let server;
let browser;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

describe('page API over WebView2 web messages', { timeout: 60000 }, () => {
  async function openPage() {
    const page = await browser.newPage();
    await page.addInitScript(webviewStandIn);
    await page.addInitScript(webview2Script());
    await page.goto(`${server.origin}/no-such-page`);
    return page;
  }
  const posted = (page) => page.evaluate(() => window.__posted);

  test('calls wait for the key and are answered by id', async () => {
    const page = await openPage();
    assert.deepEqual(await posted(page), [{ kind: 'hello' }]);
    await page.evaluate(() => {
      window.__answers = [];
      const record = (p) => p.then((v) => window.__answers.push(['ok', v]), (e) => window.__answers.push(['no', e]));
      record(window.__desktopShell.invoke('term_resize', { rows: 24, cols: 80 }));
      record(window.__desktopShell.invoke('term_input', new Uint8Array([0, 255, 65])));
      record(window.__desktopShell.currentWindow().setTitle('x'));
    });
    assert.equal((await posted(page)).length, 1, 'nothing but hello before the key');
    await page.evaluate(() => window.__toPage({ kind: 'key', key: 'k1' }));
    assert.deepEqual((await posted(page)).slice(1), [
      { cmd: 'term_resize', args: '{"rows":24,"cols":80}', kind: 'call', id: 1, key: 'k1' },
      { cmd: 'term_input', bytes: '\u0000\u00ffA', kind: 'call', id: 2, key: 'k1' },
      { cmd: 'shell:window|set_title', args: '{"title":"x"}', kind: 'call', id: 3, key: 'k1' },
    ]);
    await page.evaluate(() => {
      window.__toPage({ kind: 'key', key: 'other' });  // the first key stays
      window.__toPage({ kind: 'reply', id: 2, ok: false, value: 'command `term_input` failed' });
      window.__toPage({ kind: 'reply', id: 9, ok: true, value: 'not a call of this page' });
      window.__toPage({ kind: 'reply', id: 1, ok: true, value: null });
      window.__toPage({ kind: 'reply', id: 1, ok: true, value: 'second answer' });
      window.__toPage({ kind: 'reply', id: 3, ok: true, value: { a: [1] } });
      window.__desktopShell.invoke('term_start', {});
    });
    assert.deepEqual(await page.evaluate(() => window.__answers), [
      ['no', 'command `term_input` failed'],
      ['ok', null],
      ['ok', { a: [1] }],
    ]);
    assert.equal((await posted(page)).at(-1).key, 'k1');
    await page.close();
  });

  test('a document that the shell answers with no key posts its calls without one, and takes no key later', async () => {
    const page = await openPage();
    await page.evaluate(() => {
      window.__answers = [];
      window.__desktopShell.invoke('term_input', { data: [65] }).catch((e) => window.__answers.push(e));
    });
    assert.equal((await posted(page)).length, 1, 'nothing but hello before the answer');
    await page.evaluate(() => {
      window.__toPage({ kind: 'key', key: null });
      window.__toPage({ kind: 'key', key: 'late' });
      window.__desktopShell.invoke('term_resize', { rows: 1, cols: 1 }).catch((e) => window.__answers.push(e));
    });
    assert.deepEqual((await posted(page)).slice(1), [
      { cmd: 'term_input', args: '{"data":[65]}', kind: 'call', id: 1 },
      { cmd: 'term_resize', args: '{"rows":1,"cols":1}', kind: 'call', id: 2 },
    ]);
    await page.evaluate(() => window.__toPage({ kind: 'reply', id: 1, ok: false, value: 'refused' }));
    assert.deepEqual(await page.evaluate(() => window.__answers), ['refused']);
    await page.close();
  });

  test('events are pulled at the pace their handlers settle', async () => {
    const page = await openPage();
    await page.evaluate(() => {
      window.__toPage({ kind: 'key', key: 'k2' });
      window.__seen = [];
      window.__release = null;
      window.__desktopShell.listen('term:output', (payload) => {
        window.__seen.push(payload.length > 8 ? payload.length : payload);
        return new Promise((resolve) => { window.__release = resolve; });
      });
      window.__desktopShell.listen('term:exit', (code) => { window.__seen.push(['exit', code]); });
    });
    const listens = (await posted(page)).filter((m) => m.cmd === 'shell:events|listen');
    assert.deepEqual(listens.map((m) => JSON.parse(m.args).event), ['term:output', 'term:exit']);
    const pulls = async () => (await posted(page)).filter((m) => m.kind === 'pull');
    assert.deepEqual(await pulls(), [], 'no pull before a listen is granted');
    await page.evaluate(() => {
      window.__toPage({ kind: 'reply', id: 1, ok: true, value: null });
      window.__toPage({ kind: 'reply', id: 2, ok: true, value: null });
    });
    await page.waitForFunction(() => window.__posted.some((m) => m.kind === 'pull'));
    const [first] = await pulls();
    assert.equal(first.key, 'k2');
    assert.ok(first.max >= 16 * 1024, `asks for a useful amount: ${first.max}`);
    assert.equal((await pulls()).length, 1, 'one pull at a time');

    // A small run: its handlers are called in order (texts as they are, JSON parsed, what is not
    // JSON left out), and the page asks again at once, having little work in hand.
    await page.evaluate((text) => window.__toPage(text), batch([
      ['term:output', 'QUJD', 1],
      ['term:exit', '3', 0],
      ['term:output', 'not JSON', 0],
      ['nobody:listens', '1', 0],
    ]));
    assert.deepEqual(await page.evaluate(() => window.__seen), ['QUJD', ['exit', 3]]);
    await page.waitForFunction(() => window.__posted.filter((m) => m.kind === 'pull').length === 2);

    // Large events whose handlers have not settled: the one under way is followed by one more,
    // then the page has more work in hand than it asks for and waits; once a handler settles it
    // asks again.
    await page.evaluate(() => window.__release());
    const large = 'A'.repeat(2 * 1024 * 1024);
    await page.evaluate((text) => window.__toPage(text), batch([['term:output', large, 1]]));
    assert.equal((await page.evaluate(() => window.__seen)).at(-1), large.length);
    await page.waitForFunction(() => window.__posted.filter((m) => m.kind === 'pull').length === 3);
    await page.evaluate(() => { window.__releases = [window.__release]; });
    await page.evaluate((text) => window.__toPage(text), batch([['term:output', large, 1]]));
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.equal((await pulls()).length, 3, 'no pull while two large events are in hand');
    await page.evaluate(() => window.__releases[0]());
    await page.waitForFunction(() => window.__posted.filter((m) => m.kind === 'pull').length === 4);

    // A dropped pull ends the pulls of this document.
    await page.evaluate(() => window.__toPage({ kind: 'dropped' }));
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.equal((await pulls()).length, 4);
    await page.close();
  });

  test('a pull that another script of the page posts loses no event', async () => {
    const page = await openPage();
    await page.evaluate(() => {
      window.__toPage({ kind: 'key', key: 'k3' });
      window.__seen = [];
      window.__desktopShell.listen('term:output', (payload) => { window.__seen.push(payload); });
      window.__toPage({ kind: 'reply', id: 1, ok: true, value: null });
    });
    const pulls = () => page.evaluate(() => window.__posted.filter((m) => m.kind === 'pull').length);
    await page.waitForFunction(() => window.__posted.some((m) => m.kind === 'pull'));
    // The page's pull waits; a script of the page posts one of its own with the page's key. The
    // shell answers both, in order, and both answers come to this document.
    await page.evaluate(() => window.chrome.webview.postMessage({ kind: 'pull', max: 1, key: 'k3' }));
    assert.equal(await pulls(), 2);
    await page.evaluate(
      ([first, second]) => {
        window.__toPage(first);
        window.__toPage(second);
      },
      [batch([['term:output', 'one', 1]]), batch([['term:output', 'two', 1], ['term:output', 'three', 1]])],
    );
    await page.waitForFunction(() => window.__seen.length === 3);
    assert.deepEqual(await page.evaluate(() => window.__seen), ['one', 'two', 'three']);
    // The page pulls on, once: the second answer was taken without a pull of its own.
    await page.waitForFunction(() => window.__posted.filter((m) => m.kind === 'pull').length === 3);
    await page.evaluate((text) => window.__toPage(text), batch([['term:output', 'four', 1]]));
    await page.waitForFunction(() => window.__seen.length === 4);
    assert.equal((await page.evaluate(() => window.__seen))[3], 'four');
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.equal(await pulls(), 4, 'one pull at a time');
    await page.close();
  });
});
