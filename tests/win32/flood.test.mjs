// A flood in the Windows program under Wine, with the real page in the stand-in runtime's
// browser: tens of megabytes from the host arrive whole and in order.
import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';
import { WineProgram, waitFor } from './wine_program.mjs';

// 94 bytes a line: 24 MiB of them.
const LINES = Math.ceil((24 * 1024 * 1024) / 94);
const FLOOD_WAIT_MS = 300000;

// Counts the lines' OSC 7777 numbers as the terminal parses them, and records any error the page
// reports (xterm.js throws "write data discarded" when its buffer overflows).
const HOOK = `(() => {
  const state = { count: 0, next: 1, wrong: [], errors: [] };
  window.__flood = state;
  window.__tamblixTerminal.parser.registerOscHandler(7777, (data) => {
    const n = Number(data);
    if (n !== state.next && state.wrong.length < 10) state.wrong.push([state.next, data]);
    state.next = n + 1;
    state.count += 1;
    return true;
  });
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

describe('a flood in the Windows program', { timeout: 600000 }, () => {
  let program;
  afterEach(async () => {
    await program?.kill();
    program = undefined;
  });

  test('24 MiB of numbered lines arrive whole and in order', async () => {
    program = await WineProgram.start(`wait-input go; lines ${LINES}; out \\r\\nFLOOD-END\\r\\n`);
    await program.window();
    await program.terminalReady();
    await program.evaluate(HOOK);
    // "go" once the session runs (keys before the reply to term_start are dropped).
    await waitFor('the host to take "go"', async () => {
      if (program.hostLog().starts !== 1) return false;
      await program.type('go');
      return waitFor('"go" at the host', () => program.hostLog().frames.some((f) => f.kind === 'I'), 2000).catch(() => false);
    });
    const started = Date.now();
    await waitFor(
      'every line parsed',
      async () => {
        const state = await program.evaluate('window.__flood');
        return state.count >= LINES || state.wrong.length > 0 || state.errors.length > 0;
      },
      FLOOD_WAIT_MS,
      500,
      () => program.ended(),
    );
    const state = await program.evaluate('window.__flood');
    console.log(`${LINES} lines in ${Date.now() - started} ms`);
    assert.deepEqual(state.errors, []);
    assert.deepEqual(state.wrong, [], 'lines lost or out of order');
    assert.equal(state.count, LINES);
    await program.waitForLine((line) => line === 'FLOOD-END', 'the marker after the flood');
    await program.close();
    assert.deepEqual(await program.waitExit(), { code: 0, signal: null });
  });
});
