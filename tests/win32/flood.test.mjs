// A flood in the Windows program under Wine, with the real page in the stand-in runtime's
// browser: tens of megabytes from the host arrive whole and in order.
import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';
import { FLOOD_HOOK } from '../e2e/support.mjs';
import { WineProgram, waitFor } from './wine_program.mjs';

// 94 bytes a line: 24 MiB of them.
const LINES = Math.ceil((24 * 1024 * 1024) / 94);
const FLOOD_WAIT_MS = 300000;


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
    await program.evaluate(FLOOD_HOOK);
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
