// The Windows program in its window under Wine, showing the real page in the stand-in
// runtime's browser, with the Windows test host: the window, keys, sizes, output, title and the
// session's ends, as the Linux whole-program tests check them on WebKitGTK.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, test } from 'node:test';
import { EXIT_NOTICE_IS_FAINT } from '../e2e/support.mjs';
import { WineProgram, inputBytes, processesUnder, sleep, waitFor, x } from './wine_program.mjs';

const BACKGROUND = '#22272E';
const FOREGROUND = '#D6DEE6';
const artifacts = process.env.TAMBLIX_WIN_ARTIFACT_DIR;

// How often each colour occurs in a rectangle of the image: { '#RRGGBB': count }.
async function histogram(image, { x: left, y: top, width, height }) {
  const out = await x('convert', image, '-crop', `${width}x${height}+${left}+${top}`, '+repage', '-depth', '8', '-format', '%c', 'histogram:info:-');
  return Object.fromEntries([...out.matchAll(/^\s*(\d+):.*(#[0-9A-F]{6})/gm)].map((m) => [m[2], Number(m[1])]));
}

describe('the Windows program with the real page', { timeout: 600000 }, () => {
  let program;
  afterEach(async () => {
    await program?.kill();
    program = undefined;
  });

  async function startWith(script, options) {
    program = await WineProgram.start(script, options);
    await program.window();
    await program.terminalReady();
    return program;
  }

  test('the window "Tamblix" at 1040 x 680 with its icon shows the terminal and the host\'s output', async () => {
    await startWith('out \\x1b[?25lhello from the host\\r\\n');
    await program.waitForLine((line) => line === 'hello from the host', 'the output in the buffer');
    const geometry = await x('xdotool', 'getwindowgeometry', '--shell', program.windowId);
    const g = Object.fromEntries(geometry.trim().split('\n').map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
    assert.deepEqual([g.WIDTH, g.HEIGHT], [1040, 680]);
    assert.deepEqual(await program.evaluate('[innerWidth, innerHeight]'), [1040, 680]);
    assert.match(await x('xprop', '-id', program.windowId, '_NET_WM_ICON'), /Icon \(32 x 32\)/);

    // What the window shows: the page's background, and the host's text on its first line.
    const image = join(artifacts ?? program.dir, 'program_window.png');
    if (artifacts) mkdirSync(artifacts, { recursive: true });
    let seen;
    await waitFor('the terminal on screen', async () => {
      await x('import', '-window', 'root', image);
      const whole = await histogram(image, { x: g.X, y: g.Y, width: g.WIDTH, height: g.HEIGHT });
      const text = await histogram(image, { x: g.X + 8, y: g.Y + 6, width: 200, height: 20 });
      const drawn = Object.entries(text).filter(([colour]) => colour !== BACKGROUND);
      seen = {
        background: whole[BACKGROUND] / (g.WIDTH * g.HEIGHT),
        text: drawn.reduce((sum, [, count]) => sum + count, 0),
        foreground: text[FOREGROUND] ?? 0,
      };
      return seen.background > 0.95 && seen.text > 300 && seen.foreground > 50;
    }).catch(() => assert.fail(`the window shows ${JSON.stringify(seen)}`));
  });

  test('typed text reaches the host as Input frames in order, and its echo is drawn', async () => {
    await startWith('echo; out ready\\r\\n');
    await program.waitForLine((line) => line === 'ready', 'the host to start');
    const text = 'hello wine ünïcode';
    for (const part of ['hello ', 'wine ', 'ünïcode']) await program.type(part);
    await waitFor('the typed text at the host', () => inputBytes(program.hostLog()).toString() === text);
    await program.waitForLine((line) => line === text, 'the echo on screen');
    // Enter is a carriage return, Ctrl+C without a selection the interrupt character.
    await program.key('Enter', { keyCode: 13, text: '\r' });
    await program.key('c', { code: 'KeyC', keyCode: 67, modifiers: 2 });
    await waitFor('Enter and Ctrl+C at the host', () => inputBytes(program.hostLog()).toString() === `${text}\r\x03`);
  });

  test('a size change of the window reaches the host as one Resize frame with the page\'s size', async () => {
    await startWith('');
    await waitFor('the host to start', () => program.hostLog().starts === 1);
    const before = await program.evaluate('[__tamblixTerminal.rows, __tamblixTerminal.cols]');
    await program.resize(700, 420);
    await waitFor('the page at the new size', () => program.evaluate('innerWidth === 700 && innerHeight === 420'));
    const resize = await waitFor('a Resize frame', () => program.hostLog().frames.find((f) => f.kind === 'R'));
    await sleep(500);
    const after = await program.evaluate('[__tamblixTerminal.rows, __tamblixTerminal.cols]');
    assert.notDeepEqual(after, before);
    assert.deepEqual([resize.payload.readUInt16BE(0), resize.payload.readUInt16BE(2)], after);
    assert.equal(program.hostLog().frames.filter((f) => f.kind === 'R').length, 1);
  });

  test('the application\'s title is the window\'s, and an empty one gives "Tamblix"', async () => {
    await startWith('out \\x1b]0\\x3bmy\\stitle\\x07ready\\r\\n; wait-input x; out \\x1b]0\\x3b\\x07; echo');
    await program.waitForLine((line) => line === 'ready', 'the host to start');
    await waitFor('the title', async () => (await program.title()) === 'my title');
    await program.type('x');
    await waitFor('the title back', async () => (await program.title()) === 'Tamblix');
  });

  test('exit 3 shows the faint line, and Enter starts a new session without sending that Enter', async () => {
    await startWith('out first\\r\\n; wait-input x; exit-code 3; exit 0');
    await program.waitForLine((line) => line === 'first', 'the first output');
    await program.type('x');
    const notice = '[Tamblix exited with status 3. Press Enter to start again.]';
    await program.waitForLine((line) => line === notice, 'the faint line');
    assert.ok(await program.evaluate(EXIT_NOTICE_IS_FAINT), 'the notice is faint');
    await program.key('Enter', { keyCode: 13, text: '\r' });
    await waitFor('a second host', () => program.hostLog().starts === 2);
    await program.waitForLine((line) => line === 'first', 'the second session on a reset screen');
    const lines = await program.screenLines();
    assert.equal(lines.filter((line) => line === notice).length, 0, JSON.stringify(lines));
    assert.ok(!inputBytes(program.hostLog()).includes('\r'), 'the restarting Enter was sent');
  });

  test('exit 0 closes the window and the program ends with 0', async () => {
    await startWith('out ready\\r\\n; wait-input x; exit-code 0; exit 0');
    // Keys count from the reply to term_start on, which the output follows.
    await program.waitForLine((line) => line === 'ready', 'the host to start');
    await program.type('x');
    assert.deepEqual(await program.waitExit(), { code: 0, signal: null });
  });

  test('closing the window while the host runs: Stop reaches it, the program ends with 0, no host is left', async () => {
    await startWith('spawn $DIR/child.pid; out ready\\r\\n');
    await program.waitForLine((line) => line === 'ready', 'the host to start');
    assert.ok(processesUnder(program.root).length >= 2, 'the host and its child run');
    await program.close();
    assert.deepEqual(await program.waitExit(), { code: 0, signal: null });
    const frames = program.hostLog().frames;
    assert.deepEqual(frames.at(-1), { kind: 'X', length: 0, payload: Buffer.alloc(0) });
    await waitFor('no process of the root left', () => processesUnder(program.root).length === 0, 10000);
  });
});
