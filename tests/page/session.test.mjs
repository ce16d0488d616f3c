// Start, output, end and restart of a session, titles, size changes, layout and the renderer.
import assert from 'node:assert/strict';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import {
  WAIT_MS,
  calls,
  cellStyle,
  emitExit,
  focusTerminal,
  inputBytes,
  launchBrowser,
  openPage,
  output,
  screenLines,
  settle,
  startRunning,
  startServer,
} from './support.mjs';

const RED = 1;
// The page's debounce of size changes, in ms.
const RESIZE_DEBOUNCE_MS = 30;
const MISSING = 'the bundled runtime is missing (/opt/tamblix/runtime/usr/bin/bash.exe)';

let server;
before(async () => {
  server = await startServer();
});
after(async () => {
  await server?.close();
});

describe('terminal page session', { timeout: 180000 }, () => {
  let browser;
  let context;
  let page;
  let pageErrors;

  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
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

  test('term_start is invoked once with the fitted size, and the page global is the terminal', async () => {
    const [start] = await calls(page, 'term_start');
    const size = await page.evaluate(() => ({
      rows: window.__tamblixTerminal.rows,
      cols: window.__tamblixTerminal.cols,
      listening: window.__shellTest.listening('term:output') && window.__shellTest.listening('term:exit'),
    }));
    assert.deepEqual(start.args, { rows: size.rows, cols: size.cols });
    assert.ok(size.rows > 24 && size.cols > 80, 'fitted to the window, not the 80x24 default');
    assert.ok(size.listening);
  });

  test('a failed start writes the red line and stays: Enter starts nothing, output is still written', async () => {
    await page.evaluate((text) => window.__shellTest.settleStart(false, text), MISSING);
    const line = `Tamblix could not start: ${MISSING}`;
    await page.waitForFunction(
      (text) => {
        const buffer = window.__tamblixTerminal.buffer.active;
        for (let i = 0; i < buffer.length; i++) if (buffer.getLine(i).translateToString(true) === text) return true;
        return false;
      },
      line,
      { timeout: WAIT_MS },
    );
    assert.deepEqual(await screenLines(page), ['', line]);
    assert.equal((await cellStyle(page, 'Tamblix could not start')).fgPalette, RED);

    await focusTerminal(page);
    await page.keyboard.press('Enter');
    await page.keyboard.type('x');
    await settle(page);
    assert.equal((await calls(page, 'term_start')).length, 1);
    assert.deepEqual(await inputBytes(page), []);

    await output(page, 'late output');
    assert.equal((await screenLines(page)).at(-1), 'late output');
  });

  test('exit 0 closes the window and writes nothing', async () => {
    await startRunning(page);
    await output(page, 'bye\r\n');
    await emitExit(page, 0);
    assert.equal(await page.evaluate(() => window.__shellLog.closes), 1);
    assert.deepEqual(await screenLines(page), ['bye']);
  });

  for (const code of [3, 1, -1]) {
    test(`exit ${code} writes the faint line; Enter restarts on a reset screen without sending that Enter`, async () => {
      await startRunning(page);
      await output(page, 'first session\r\n');
      await emitExit(page, code);
      const notice = `[Tamblix exited with status ${code}. Press Enter to start again.]`;
      assert.deepEqual(await screenLines(page), ['first session', '', notice]);
      const style = await cellStyle(page, notice);
      assert.ok(style.dim, 'the notice is faint');
      assert.equal(await page.evaluate(() => window.__shellLog.closes), 0);

      // Other keys neither restart nor reach anything.
      await page.keyboard.type('ab');
      assert.equal((await calls(page, 'term_start')).length, 1);

      await page.keyboard.press('Enter');
      const starts = await calls(page, 'term_start');
      assert.equal(starts.length, 2);
      const size = await page.evaluate(() => [window.__tamblixTerminal.rows, window.__tamblixTerminal.cols]);
      assert.deepEqual(starts[1].args, { rows: size[0], cols: size[1] });
      assert.deepEqual(await screenLines(page), [], 'screen and scroll-back are cleared');

      await startRunning(page);
      await page.keyboard.press('Enter');
      assert.deepEqual(await inputBytes(page), [[13]], 'only the Enter typed in the new session is sent');
    });
  }

  test('output after the faint line is still written', async () => {
    await startRunning(page);
    await emitExit(page, 7);
    await output(page, 'after the end');
    assert.equal((await screenLines(page)).at(-1), 'after the end');
  });

  test('the title follows the application; an empty title sets "Tamblix"', async () => {
    await output(page, '\x1b]0;before start\x07');
    await startRunning(page);
    await output(page, '\x1b]2;vim notes.txt\x07', '\x1b]0;\x07');
    await emitExit(page, 4);
    await output(page, '\x1b]0;after end\x07');
    await settle(page);
    assert.deepEqual(await page.evaluate(() => window.__shellLog.titles), [
      'before start',
      'vim notes.txt',
      'Tamblix',
      'after end',
    ]);
  });

  test('a UTF-8 character split between two output events is drawn as one', async () => {
    await startRunning(page);
    const euro = Buffer.from('€'); // e2 82 ac
    const face = Buffer.from('😀'); // f0 9f 98 80
    await output(page, Buffer.from('a'), euro.subarray(0, 1), euro.subarray(1), face.subarray(0, 3), face.subarray(3));
    await output(page, Buffer.from('b'));
    assert.deepEqual(await screenLines(page), ['a€😀b']);
  });

  test("output reaches the terminal in order, one piece of at most 1 MiB at a time, small events joined; each event's promise settles once its bytes are parsed", async () => {
    await startRunning(page);
    // Two events of 1.5 MiB, then 40 small ones, each ending in its own numbered line, all
    // emitted before the first is parsed.
    const filler = `${'x'.repeat(70)}\r\n`;
    const texts = [];
    for (let i = 0; i < 2; i++) texts.push(`${filler.repeat(22470)}big ${i}`);
    for (let i = 0; i < 40; i++) texts.push(`\r\nsmall ${i}`);
    const payloads = texts.map((text) => Buffer.from(text).toString('base64'));
    const result = await page.evaluate(async (payloads) => {
      const term = window.__tamblixTerminal;
      const writes = [];
      let unparsed = 0;
      let mostUnparsed = 0;
      const write = term.write.bind(term);
      term.write = (data, callback) => {
        writes.push(data.length);
        mostUnparsed = Math.max(mostUnparsed, ++unparsed);
        write(data, () => {
          unparsed -= 1;
          if (callback) callback();
        });
      };
      // The lines written so far, up to the cursor's.
      const parsedLines = () => {
        const buffer = term.buffer.active;
        const end = buffer.length - 1 - (term.rows - 1 - buffer.cursorY);
        const lines = [];
        for (let i = Math.max(0, end - 60); i <= end; i++) lines.push(buffer.getLine(i).translateToString(true));
        return lines;
      };
      const settled = [];
      const pending = payloads.map((payload, i) =>
        window.__shellTest.emit('term:output', payload).then((promised) => settled.push({ i, promised, lines: parsedLines() })),
      );
      await Promise.all(pending);
      return { settled, writes, mostUnparsed, events: payloads.length };
    }, payloads);
    assert.deepEqual(result.settled.map((entry) => entry.i), [...Array(result.events).keys()], 'settled in order');
    result.settled.forEach((entry, i) => {
      assert.deepEqual(entry.promised, [true], 'the handler returns a promise');
      // Events joined into one piece settle together, once all of it is parsed.
      assert.ok(entry.lines.includes(i < 2 ? `big ${i}` : `small ${i - 2}`), `event ${i} settled before its bytes were parsed`);
    });
    assert.equal(result.mostUnparsed, 1, 'the terminal is given the next piece once the last one is parsed');
    assert.ok(Math.max(...result.writes) <= 1024 * 1024, `pieces of ${Math.max(...result.writes)} bytes`);
    assert.ok(result.writes.length < result.events, `${result.events} events in ${result.writes.length} writes`);
  });

  test('the faint line of an end comes after the output emitted before it, however much is waiting', async () => {
    await startRunning(page);
    const line = `${'y'.repeat(70)}\r\n`;
    await page.evaluate(
      ([text]) => {
        window.__shellTest.emit('term:output', btoa(text));
        window.__shellTest.emit('term:output', btoa('last output'));
        window.__shellTest.emit('term:exit', 5);
      },
      [line.repeat(30000)],
    );
    const notice = '[Tamblix exited with status 5. Press Enter to start again.]';
    await page.waitForFunction((text) => {
      const buffer = window.__tamblixTerminal.buffer.active;
      for (let i = buffer.length - 1; i >= 0; i--) if (buffer.getLine(i).translateToString(true) === text) return true;
      return false;
    }, notice, { timeout: WAIT_MS });
    assert.deepEqual((await screenLines(page)).slice(-2), ['last output', notice]);
  });

  test('a burst of size changes gives exactly one term_resize with the final size', async () => {
    await startRunning(page);
    // When each notification follows the last within the debounce, the burst is one change. On
    // a loaded machine a frame can take longer than that: the pause then rightly ends a burst,
    // so each such gap may add one resize, never more.
    const stamps = await page.evaluate(async () => {
      const element = document.getElementById('terminal');
      let seen = [];
      const observer = new ResizeObserver(() => seen.push(performance.now()));
      observer.observe(element);
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      await frame();
      seen = [];
      for (const right of [300, 120, 260, 200, 340]) {
        element.style.right = `${right}px`;
        await frame();
      }
      observer.disconnect();
      return seen;
    });
    assert.ok(stamps.length >= 3, `the burst reached the observer ${stamps.length} times`);
    const pauses = stamps.slice(1).filter((t, i) => t - stamps[i] >= RESIZE_DEBOUNCE_MS - 2).length;
    await page.waitForFunction(() => window.__shellLog.calls.some((c) => c.cmd === 'term_resize'), null, {
      timeout: WAIT_MS,
    });
    await settle(page, 300);
    const resizes = await calls(page, 'term_resize');
    const size = await page.evaluate(() => ({ rows: window.__tamblixTerminal.rows, cols: window.__tamblixTerminal.cols }));
    assert.deepEqual(resizes.at(-1), { cmd: 'term_resize', args: size });
    assert.ok(resizes.length <= 1 + pauses, `${resizes.length} resizes for a burst with ${pauses} pauses`);
  });

  test('a size change while term_start is outstanding is not passed on', async () => {
    await page.evaluate(() => {
      document.getElementById('terminal').style.right = '400px';
    });
    await page.waitForFunction(() => window.__tamblixTerminal.cols < 100, null, { timeout: WAIT_MS });
    await startRunning(page);
    await settle(page);
    assert.deepEqual(await calls(page, 'term_resize'), []);
  });

  for (const viewport of [
    { width: 1040, height: 680 },
    { width: 480, height: 300 },
  ]) {
    test(`at ${viewport.width}x${viewport.height} the terminal is inset 6/4/4/8 on one background colour`, async () => {
      await page.setViewportSize(viewport);
      await settle(page);
      const layout = await page.evaluate(() => {
        const box = document.getElementById('terminal').getBoundingClientRect();
        const root = document.documentElement;
        const viewportElement = document.querySelector('.xterm .xterm-viewport');
        return {
          top: box.top,
          right: window.innerWidth - box.right,
          bottom: window.innerHeight - box.bottom,
          left: box.left,
          scrolls: root.scrollWidth > root.clientWidth || root.scrollHeight > root.clientHeight,
          html: getComputedStyle(root).backgroundColor,
          body: getComputedStyle(document.body).backgroundColor,
          viewport: getComputedStyle(viewportElement).backgroundColor,
          theme: window.__tamblixTerminal.options.theme.background,
        };
      });
      assert.deepEqual(layout, {
        top: 6,
        right: 4,
        bottom: 4,
        left: 8,
        scrolls: false,
        html: 'rgb(34, 39, 46)',
        body: 'rgb(34, 39, 46)',
        viewport: 'rgba(0, 0, 0, 0)',
        theme: '#22272e',
      });
    });
  }

  test('with WebGL 2 the terminal draws with the WebGL renderer', async () => {
    await startRunning(page);
    await output(page, 'drawn\r\n');
    assert.ok(await page.evaluate(() => !!document.createElement('canvas').getContext('webgl2')));
    assert.ok(await page.evaluate(() => document.querySelectorAll('.xterm-screen canvas').length > 0));
  });
});

describe('terminal page without WebGL 2', { timeout: 60000 }, () => {
  let browser;
  before(async () => {
    browser = await launchBrowser(['--disable-webgl', '--disable-webgl2']);
  });
  after(async () => {
    await browser?.close();
  });

  test('the default renderer stays and draws the output', async () => {
    const { context, page, pageErrors } = await openPage(browser, server.origin);
    try {
      assert.equal(await page.evaluate(() => document.createElement('canvas').getContext('webgl2')), null);
      await startRunning(page);
      await output(page, 'plain renderer\r\n');
      await page.waitForFunction(
        () => document.querySelector('.xterm-rows')?.textContent.includes('plain renderer'),
        null,
        { timeout: WAIT_MS },
      );
      assert.equal(await page.evaluate(() => document.querySelectorAll('.xterm-screen canvas').length), 0);
      await page.keyboard.type('k');
      assert.deepEqual(await inputBytes(page), [[0x6b]]);
      assert.deepEqual(pageErrors, []);
    } finally {
      await context.close();
    }
  });
});
