// Floods in the real window (run on a private Xvfb): the page holds a flooding host back, so every
// byte arrives, in order, with bounded memory; and a flood that is being held back does not keep
// the program from ending.
import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';
import { FLOOD_HOOK, Program, alive, descendants, pssMiB, sleep, testRoot, waitFor } from './support.mjs';

// 94 bytes a line: 64 MiB of them.
const LINES = Math.ceil((64 * 1024 * 1024) / 94);
const FLOOD_WAIT_MS = 300000;
// Generous: what the engine keeps of 64 MiB passed through it (its garbage collector lags) was
// 200-320 MiB here; the 200 MB flood without flow control grew it by 615 MiB.
const GROWTH_BOUND_MIB = 512;
// The terminal's unparsed bytes (xterm.js's own count). Held back, they are at most what the
// shell lets be unacknowledged (8 MiB of Base64: 6 MiB of bytes); without it, 10 MiB and more
// were seen here.
const PENDING = 'window.__tamblixTerminal._core._writeBuffer._pendingData';
const PENDING_BOUND = 8 * 1024 * 1024;


const lastLines = (count) => `(() => {
  const buffer = window.__tamblixTerminal.buffer.active;
  const lines = [];
  for (let i = Math.max(0, buffer.length - ${count}); i < buffer.length; i++) {
    lines.push(buffer.getLine(i).translateToString(true));
  }
  while (lines.length && lines[lines.length - 1] === '') lines.pop();
  return lines;
})()`;

// Starts the host's script past its `wait-input go`: sent again while the session is not yet
// running (the page's term_start may still be under way), until it is taken.
const go = (program) =>
  waitFor('the host to take "go"', async () => {
    const state = await program.evaluate(`(() => {
      if (window.__go === undefined || window.__go === 'refused') {
        window.__go = 'sent';
        window.__desktopShell.invoke('term_input', { data: [103, 111] })
          .then(() => (window.__go = 'taken'), () => (window.__go = 'refused'));
      }
      return window.__go;
    })()`);
    return state === 'taken';
  });

// The session's processes (the guardian, the host and what it started), not the web engine's.
const sessionProcesses = (program) =>
  descendants(program.child.pid).filter((p) => !p.name.startsWith('WebKit'));

describe('floods', { timeout: 600000 }, () => {
  let program;
  afterEach(async () => {
    await program?.kill();
    program = undefined;
  });

  async function start(script) {
    program = await Program.start(testRoot(script).env);
    await program.window();
    await program.terminalReady();
  }

  test('64 MiB of numbered lines arrive whole and in order, with bounded memory', async () => {
    await start(`wait-input go; lines ${LINES}; out \\r\\nFLOOD-END\\r\\n`);
    await program.evaluate(FLOOD_HOOK);
    const pids = program.processes();
    assert.ok(pids.web, 'the web process is there');
    await sleep(1000);
    const idle = { program: pssMiB(pids.program), web: pssMiB(pids.web) };
    const peak = { ...idle };
    await go(program);
    await waitFor(
      'every line parsed',
      async () => {
        peak.program = Math.max(peak.program, pssMiB(pids.program));
        peak.web = Math.max(peak.web, pssMiB(pids.web));
        const state = await program.evaluate(`(() => {
          const state = window.__flood;
          state.pendingPeak = Math.max(state.pendingPeak, ${PENDING});
          return state;
        })()`);
        return state.count >= LINES || state.wrong.length > 0 || state.errors.length > 0;
      },
      FLOOD_WAIT_MS,
      250,
    );
    const state = await program.evaluate('window.__flood');
    assert.deepEqual(state.errors, []);
    assert.deepEqual(state.wrong, [], 'lines lost or out of order');
    assert.equal(state.count, LINES);
    // Held back at the terminal's pace: its write buffer never holds more than a few frames.
    assert.ok(state.pendingPeak < PENDING_BOUND, `the terminal held ${state.pendingPeak} unparsed bytes`);
    const last = await waitFor('the marker on screen', async () => {
      const lines = await program.evaluate(lastLines(5));
      return lines.at(-1) === 'FLOOD-END' && lines;
    });
    // The last numbered line is whole, just above the marker.
    const expected = String(LINES).padStart(8, '0') + ' ';
    assert.ok(last.at(-3).startsWith(expected) && last.at(-3).length === 78, JSON.stringify(last));
    const growth = { program: peak.program - idle.program, web: peak.web - idle.web };
    console.log(`PSS MiB idle ${JSON.stringify(idle)} peak ${JSON.stringify(peak)}; unparsed peak ${state.pendingPeak}`);
    assert.ok(growth.web < GROWTH_BOUND_MIB, `the web process grew by ${growth.web.toFixed(0)} MiB`);
    assert.ok(growth.program < GROWTH_BOUND_MIB, `the program grew by ${growth.program.toFixed(0)} MiB`);
  });

  // The host floods for far longer than the test; closing ends it either by Stop (the first
  // case) or, when it ignores Stop, by the kill after the grace period.
  for (const { name, script, graceKill } of [
    { name: 'closing the window while a flood is held back ends the program and its host', script: '', graceKill: false },
    { name: 'a flooding host that ignores Stop is killed after the grace period', script: 'ignore-stop; ', graceKill: true },
  ]) {
    test(name, async () => {
      await start(`${script}wait-input go; flood 100000000000 65536`);
      await program.evaluate(FLOOD_HOOK);
      await go(program);
      // Output flows, and the host is being held back: the page's write buffer stays small.
      await waitFor('output in the terminal', async () => (await program.evaluate('window.__flood.bytes')) > 4 << 20);
      const session = sessionProcesses(program);
      assert.ok(session.length >= 2, JSON.stringify(session));
      await sleep(1000);
      const buffered = await program.evaluate(PENDING);
      assert.ok(buffered < PENDING_BOUND, `the terminal holds ${buffered} unparsed bytes`);
      const closed = Date.now();
      await program.close();
      assert.deepEqual(await program.waitExit(15000), { code: 0, signal: null });
      const took = Date.now() - closed;
      if (graceKill) assert.ok(took >= 4500, `ended after ${took} ms, before the grace period`);
      await waitFor('no session process left', () => session.every((p) => !alive(p.pid)), 5000);
    });
  }
});
