// Keys, copy and paste, the context menu and links in the real page.
import assert from 'node:assert/strict';
import { after, before, beforeEach, afterEach, describe, test } from 'node:test';
import {
  WAIT_MS,
  calls,
  cellCentre,
  clipboardText,
  emitExit,
  focusTerminal,
  inputBytes,
  launchBrowser,
  openPage,
  output,
  setClipboard,
  settle,
  startRunning,
  startServer,
} from './support.mjs';

const bytes = (text) => [...Buffer.from(text)];

// Hovers and clicks `link` (a point on the terminal), checks the plain click invoked nothing,
// then clicks it again with Ctrl held and waits for the open_url call.
async function clickThenCtrlClick(page, link) {
  await page.mouse.move(link.x, link.y);
  await page.mouse.move(link.x + 1, link.y);
  await page.mouse.click(link.x + 1, link.y);
  await settle(page);
  assert.deepEqual(await calls(page, 'open_url'), []);

  await page.keyboard.down('Control');
  await page.mouse.move(link.x + 2, link.y);
  await page.mouse.click(link.x + 2, link.y);
  await page.keyboard.up('Control');
  await page.waitForFunction(() => window.__shellLog.calls.some((c) => c.cmd === 'open_url'), null, {
    timeout: WAIT_MS,
  });
}

describe('terminal page input', { timeout: 120000 }, () => {
  let server;
  let browser;
  let context;
  let page;
  let pageErrors;

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  beforeEach(async () => {
    ({ context, page, pageErrors } = await openPage(browser, server.origin));
  });
  afterEach(async () => {
    const log = await page.evaluate(() => window.__shellLog);
    await context.close();
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(log.errors, []);
    assert.deepEqual(log.violations, []);
  });

  test('keys typed before term_start resolves are dropped, later keys are sent one call each', async () => {
    await focusTerminal(page);
    await page.keyboard.type('early');
    await page.keyboard.press('Enter');
    assert.deepEqual(await inputBytes(page), []);

    await startRunning(page);
    await page.keyboard.type('hé');
    assert.deepEqual(await inputBytes(page), [bytes('h'), bytes('é')]);
  });

  test('keys after the session ended are dropped', async () => {
    await startRunning(page);
    await emitExit(page, 5);
    await page.keyboard.type('late');
    assert.deepEqual(await inputBytes(page), []);
  });

  test('Ctrl+C copies a selection and sends nothing; without a selection it sends 0x03', async () => {
    await startRunning(page);
    await output(page, 'copy me\r\n');
    await page.evaluate(() => window.__tamblixTerminal.select(0, 0, 7));
    await page.keyboard.press('Control+c');
    assert.deepEqual(await inputBytes(page), []);
    assert.equal(await clipboardText(page), 'copy me');
    assert.equal(await page.evaluate(() => window.__tamblixTerminal.hasSelection()), false);

    await page.keyboard.press('Control+c');
    assert.deepEqual(await inputBytes(page), [[3]]);
  });

  test('Ctrl+Shift+C never sends, with or without a selection', async () => {
    await startRunning(page);
    await setClipboard(page, 'before');
    await page.keyboard.press('Control+Shift+C');
    await output(page, 'shifted\r\n');
    await page.evaluate(() => window.__tamblixTerminal.select(0, 0, 7));
    await page.keyboard.press('Control+Shift+C');
    assert.deepEqual(await inputBytes(page), []);
    assert.equal(await clipboardText(page), 'shifted');
  });

  for (const combo of ['Control+v', 'Control+Shift+V']) {
    test(`${combo} pastes the clipboard with line breaks as carriage returns`, async () => {
      await startRunning(page);
      await setClipboard(page, 'one\ntwo\r\nthree');
      await focusTerminal(page);
      await page.keyboard.press(combo);
      await page.waitForFunction(() => window.__shellLog.calls.some((c) => c.cmd === 'term_input'), null, {
        timeout: WAIT_MS,
      });
      assert.deepEqual(await inputBytes(page), [bytes('one\rtwo\rthree')]);
    });
  }

  test('a paste is bracketed when the application asked for bracketed paste', async () => {
    await startRunning(page);
    await output(page, '\x1b[?2004h');
    await setClipboard(page, 'a\nb');
    await focusTerminal(page);
    await page.keyboard.press('Control+v');
    await page.waitForFunction(() => window.__shellLog.calls.some((c) => c.cmd === 'term_input'), null, {
      timeout: WAIT_MS,
    });
    assert.deepEqual(await inputBytes(page), [bytes('\x1b[200~a\rb\x1b[201~')]);
  });

  test('a long paste goes in pieces, two unanswered at most, in order, with keys typed meanwhile after it', async () => {
    await startRunning(page);
    await page.evaluate(() => window.__shellTest.holdInput(true));
    // Text whose characters are 1, 2 and 3 bytes long, so that pieces cut characters.
    const text = 'ab\u00e9\u4e2d\n'.repeat(20000);
    await setClipboard(page, text);
    await focusTerminal(page);
    await page.keyboard.press('Control+v');
    await page.waitForFunction(() => window.__shellTest.heldInputs() === 2, null, { timeout: WAIT_MS });
    await page.keyboard.type('xy');
    await settle(page, 50);
    assert.equal((await calls(page, 'term_input')).length, 2, 'keys wait behind the paste');
    // Answered one at a time, the first rejected (ignored): the next piece follows each answer.
    let answered = 0;
    while ((await page.evaluate(() => window.__shellTest.heldInputs())) > 0) {
      assert.ok((await page.evaluate(() => window.__shellTest.heldInputs())) <= 2);
      await page.evaluate((first) => window.__shellTest.answerInput(first ? 'Tamblix is stopping' : undefined), answered === 0);
      answered++;
      await settle(page, 0);
    }
    const sent = await inputBytes(page);
    const pasted = bytes(text.replaceAll('\n', '\r'));
    assert.ok(sent.every((data) => data.length <= 32768), 'one input frame a call');
    assert.equal(sent.length, Math.ceil(pasted.length / 32768) + 2);
    assert.deepEqual(sent.flat(), [...pasted, ...bytes('xy')]);
    assert.deepEqual(sent.slice(-2), [bytes('x'), bytes('y')], 'the keys typed meanwhile, one call each, after it');

    // Nothing waiting: a key goes at once.
    await page.evaluate(() => window.__shellTest.holdInput(false));
    await page.keyboard.type('z');
    assert.deepEqual((await inputBytes(page)).at(-1), bytes('z'));
  });

  test('the rest of a long paste is dropped when the session ends', async () => {
    await startRunning(page);
    await page.evaluate(() => window.__shellTest.holdInput(true));
    await page.evaluate(() => window.__tamblixTerminal.paste('p'.repeat(5 * 32768)));
    assert.equal((await calls(page, 'term_input')).length, 2);
    await emitExit(page, 1);
    await page.evaluate(() => {
      while (window.__shellTest.heldInputs() > 0) window.__shellTest.answerInput('Tamblix is not running');
    });
    await settle(page);
    assert.equal((await calls(page, 'term_input')).length, 2, 'nothing more is sent');
  });

  test('a paste of 10 MiB reaches term_input whole and in order', async () => {
    await startRunning(page);
    const outcome = await page.evaluate(async () => {
      const line = 'The quick brown fox \u00e9\u4e2d jumps over the lazy dog 0123456789.\n';
      const text = line.repeat(Math.ceil((10 << 20) / line.length));
      window.__tamblixTerminal.paste(text);
      const expected = new TextEncoder().encode(text.replaceAll('\n', '\r'));
      const inputs = () => window.__shellLog.calls.filter((c) => c.cmd === 'term_input');
      let total = 0;
      for (let spins = 0; spins < 10000; spins++) {
        total = inputs().reduce((sum, c) => sum + c.args.data.length, 0);
        if (total >= expected.length) break;
        await new Promise((resolve) => setTimeout(resolve, 1));
      }
      let at = 0;
      let mismatch = -1;
      let largest = 0;
      for (const call of inputs()) {
        largest = Math.max(largest, call.args.data.length);
        for (const value of call.args.data) {
          if (mismatch < 0 && value !== expected[at]) mismatch = at;
          at++;
        }
      }
      // The log's copies are not for the checks after the test.
      window.__shellLog.calls = [];
      return { total, expected: expected.length, mismatch, largest };
    });
    assert.equal(outcome.total, outcome.expected);
    assert.equal(outcome.mismatch, -1);
    assert.ok(outcome.largest <= 32768, `largest call ${outcome.largest}`);
  });

  test('Ctrl+Alt+V goes to the terminal as a key, not as a paste', async () => {
    await startRunning(page);
    await setClipboard(page, 'clipboard');
    await focusTerminal(page);
    await page.keyboard.press('Control+Alt+v');
    await settle(page);
    const sent = await inputBytes(page);
    assert.equal(sent.length, 1, JSON.stringify(sent));
    assert.notDeepEqual(sent[0], bytes('clipboard'));
    assert.deepEqual(sent[0], [0x1b, 0x16], 'ESC then Ctrl+V');
  });

  test('right-click never shows a menu: copies a selection, pastes while running, else nothing', async () => {
    const centre = await cellCentre(page, 2, 2);
    await setClipboard(page, 'pasted');

    // Starting: nothing happens.
    await page.mouse.click(centre.x, centre.y, { button: 'right' });
    await settle(page);
    assert.deepEqual(await calls(page, 'term_input'), []);

    await startRunning(page);
    await output(page, 'selected text\r\n');
    await page.evaluate(() => window.__tamblixTerminal.select(0, 0, 8));
    await page.mouse.click(centre.x, centre.y, { button: 'right' });
    assert.equal(await clipboardText(page), 'selected');
    assert.equal(await page.evaluate(() => window.__tamblixTerminal.hasSelection()), false);
    await settle(page);
    assert.deepEqual(await inputBytes(page), [], 'a copy sends nothing');

    // Running, no selection: the clipboard is pasted.
    await page.mouse.click(centre.x, centre.y, { button: 'right' });
    await page.waitForFunction(() => window.__shellLog.calls.some((c) => c.cmd === 'term_input'), null, {
      timeout: WAIT_MS,
    });
    assert.deepEqual(await inputBytes(page), [bytes('selected')]);

    // Ended: nothing happens.
    await emitExit(page, 2);
    await page.mouse.click(centre.x, centre.y, { button: 'right' });
    await settle(page);
    assert.equal((await inputBytes(page)).length, 1);

    const menus = await page.evaluate(() => window.__shellLog.menus);
    assert.deepEqual(menus, [true, true, true, true], 'every context menu was suppressed');
  });

  test('the menu key is suppressed too', async () => {
    await startRunning(page);
    await page.keyboard.press('ContextMenu');
    await page.evaluate(() => document.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true })));
    const menus = await page.evaluate(() => window.__shellLog.menus);
    assert.ok(menus.length >= 1 && menus.every((prevented) => prevented), JSON.stringify(menus));
  });

  test('a plain click on a link does nothing; Ctrl+click invokes open_url with the link', async () => {
    await startRunning(page);
    await output(page, 'see https://example.com/docs?q=1 here\r\n');
    await clickThenCtrlClick(page, await cellCentre(page, 10, 0));
    assert.deepEqual(await calls(page, 'open_url'), [
      { cmd: 'open_url', args: { url: 'https://example.com/docs?q=1' } },
    ]);
  });

  test('a link the application marks (OSC 8) opens only with Ctrl, through open_url, without a dialog', async () => {
    const dialogs = [];
    page.on('dialog', (dialog) => {
      dialogs.push(`${dialog.type()} ${dialog.message()}`);
      dialog.dismiss().catch(() => {});
    });
    await startRunning(page);
    await output(page, 'go \x1b]8;;http://example.invalid/\x07marked text\x1b]8;;\x07 on\r\n');
    await clickThenCtrlClick(page, await cellCentre(page, 5, 0));
    assert.deepEqual(await calls(page, 'open_url'), [{ cmd: 'open_url', args: { url: 'http://example.invalid/' } }]);
    assert.deepEqual(dialogs, []);
  });
});
