// The whole program in its real window (run on a private Xvfb), with the scripted test host.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { afterEach, describe, test } from 'node:test';
import { EXIT_NOTICE_IS_FAINT, Program, WAIT_MS, alive, descendants, hostLog, scratch, testRoot, waitFor } from './support.mjs';

const inputText = (log) =>
  Buffer.concat(log.frames.filter((f) => f.kind === 'I').map((f) => f.payload)).toString();

describe('the program with the scripted test host', { timeout: 300000 }, () => {
  let program;
  afterEach(async () => {
    await program?.kill();
    program = undefined;
  });

  async function startWith(script, options) {
    const logPath = join(scratch('tamblix-e2e-log-'), 'host.log');
    const root = testRoot(script.replaceAll('LOG', logPath), options);
    program = await Program.start(root.env);
    await program.window();
    await program.terminalReady();
    return { logPath, root: root.root };
  }

  test('typed text reaches the host as Input frames and its echo is drawn', async () => {
    const { logPath } = await startWith('log LOG; echo; out ready\\r\\n');
    // Output comes after the reply to term_start: from then on the page sends keys.
    await program.waitForLine((line) => line === 'ready', 'the host to start');
    await program.type('hello world');
    await waitFor('the typed text at the host', () => inputText(hostLog(logPath)) === 'hello world');
    await program.waitForLine((line) => line === 'hello world', 'the echo on screen');
    // Ctrl+C without a selection is the interrupt character.
    await program.key('ctrl+c');
    await waitFor('Ctrl+C at the host', () => inputText(hostLog(logPath)) === 'hello world\x03');
  });

  test("the host's output and standard error are drawn, stderr with CR before LF", async () => {
    await startWith('out from stdout\\r\\n; err first\\nsecond\\n; out done\\r\\n');
    await program.waitForLine((line) => line === 'done', 'the last output');
    const lines = await program.screenLines();
    assert.ok(lines.includes('from stdout'), JSON.stringify(lines));
    // Without the carriage return "second" would start under the end of "first".
    assert.ok(lines.includes('first') && lines.includes('second'), JSON.stringify(lines));
    // This web view offers WebGL 2 here, so the terminal draws with the WebGL renderer.
    const renderer = await program.evaluate(`[!!document.createElement('canvas').getContext('webgl2'),
      document.querySelectorAll('.xterm-screen canvas').length > 0]`);
    assert.deepEqual(renderer, [true, true]);
  });

  test('a window resize reaches the host as a Resize frame with the new size', async () => {
    const { logPath } = await startWith('log LOG');
    await waitFor('the host to start', () => hostLog(logPath).starts === 1);
    const before = await program.evaluate('[__tamblixTerminal.rows, __tamblixTerminal.cols]');
    await program.resize(700, 420);
    const resize = await waitFor('a Resize frame', () => hostLog(logPath).frames.find((f) => f.kind === 'R'));
    const after = await program.evaluate('[__tamblixTerminal.rows, __tamblixTerminal.cols]');
    assert.notDeepEqual(after, before);
    assert.deepEqual([resize.payload.readUInt16BE(0), resize.payload.readUInt16BE(2)], after);
  });

  test('exit 0 closes the window and the program ends with status 0', async () => {
    // The page may close the window before anything can look at it, so only the end is awaited.
    const root = testRoot('exit-code 0; exit 0');
    program = await Program.start(root.env);
    assert.deepEqual(await program.waitExit(), { code: 0, signal: null });
  });

  test('exit 3 shows the faint line, and Enter starts a second host', async () => {
    const { logPath } = await startWith('log LOG; out first\\r\\n; wait-input x; exit-code 3; exit 0');
    await waitFor('the host to start', () => hostLog(logPath).starts === 1);
    await program.waitForLine((line) => line === 'first', 'the first output');
    await program.type('x');
    const notice = '[Tamblix exited with status 3. Press Enter to start again.]';
    await program.waitForLine((line) => line === notice, 'the faint line');
    assert.ok(await program.evaluate(EXIT_NOTICE_IS_FAINT), 'the notice is faint');
    await program.key('Return');
    await waitFor('a second host', () => hostLog(logPath).starts === 2);
    await program.waitForLine((line) => line === 'first', 'the second session on a reset screen');
    const lines = await program.screenLines();
    assert.equal(lines.filter((line) => line === notice).length, 0, JSON.stringify(lines));
    assert.ok(!inputText(hostLog(logPath)).includes('\r'), 'the restarting Enter is not sent');
  });

  test('closing the window while the host runs sends Stop and the program ends', async () => {
    const { logPath } = await startWith('log LOG');
    await waitFor('the host to start', () => hostLog(logPath).starts === 1);
    await program.close();
    assert.deepEqual(await program.waitExit(), { code: 0, signal: null });
    assert.ok(hostLog(logPath).frames.some((f) => f.kind === 'X' && f.length === 0));
  });

  test('the web process ending stops the session as a close does, and the program ends with status 102', async () => {
    const { logPath } = await startWith('log LOG; out ready\\r\\n');
    await program.waitForLine((line) => line === 'ready', 'the host to start');
    const hosts = descendants(program.child.pid).filter((p) => p.name === 'bash.exe');
    assert.equal(hosts.length, 1, JSON.stringify(descendants(program.child.pid)));
    const { web } = program.processes();
    assert.ok(web, JSON.stringify(descendants(program.child.pid)));
    process.kill(web, 'SIGKILL');
    assert.deepEqual(await program.waitExit(), { code: 102, signal: null }, program.stderr);
    assert.match(program.stderr, /^the web engine of window `main` ended: its web process crashed$/m);
    assert.ok(hostLog(logPath).frames.some((f) => f.kind === 'X' && f.length === 0), 'no Stop frame');
    assert.ok(!alive(hosts[0].pid), 'the host still runs');
  });

  test('a missing runtime shows the red line', async () => {
    const { root } = await startWith('', { shell: false });
    const text = `Tamblix could not start: the bundled runtime is missing (${root}/runtime/usr/bin/bash.exe)`;
    const line = await program.waitForLine((l) => l.startsWith('Tamblix could not start: '), 'the red line');
    assert.equal(line, text);
    const red = await program.evaluate(`(() => {
      const buffer = __tamblixTerminal.buffer.active;
      for (let y = 0; y < buffer.length; y++) {
        const line = buffer.getLine(y);
        if (line.translateToString(true).startsWith('Tamblix could not start')) {
          const cell = line.getCell(0);
          return cell.isFgPalette() && cell.getFgColor() === 1;
        }
      }
      return false;
    })()`);
    assert.ok(red);
  });
});

describe('the program with the demo host', { timeout: 120000 }, () => {
  test('a command typed into the shell prints its output', async () => {
    const home = scratch('tamblix-e2e-home-');
    const program = await Program.start({ SHELL: '/bin/bash', HOME: home, TAMBLIX_TERMINAL_ROOT: undefined });
    try {
      await program.window();
      await program.terminalReady();
      await program.waitForLine((line) => line.trim().length > 0, 'the prompt');
      await program.type('echo "sum=$((6 * 7))"\n');
      await program.waitForLine((line) => line === 'sum=42', 'the command output', WAIT_MS);
      await program.type('exit 0\n');
      assert.deepEqual(await program.waitExit(), { code: 0, signal: null });
    } finally {
      await program.kill();
    }
  });
});
