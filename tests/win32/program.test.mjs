// The Windows program in its window under Wine, showing the real page in the stand-in
// runtime's browser, with the Windows test host: keys, sizes, output, title and the session's
// ends, as the Linux whole-program tests check them on WebKitGTK.
import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';
import { WineProgram, inputBytes, processesUnder, waitFor } from './wine_program.mjs';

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

  test('typed text reaches the host as Input frames in order, and its echo is drawn', async () => {
    await startWith('echo; out ready\\r\\n');
    await program.waitForLine((line) => line === 'ready', 'the host to start');
    const text = 'hello wine ünïcode';
    for (const part of ['hello ', 'wine ', 'ünïcode']) await program.type(part);
    await waitFor('the typed text at the host', () => inputBytes(program.hostLog()).toString() === text);
    await program.waitForLine((line) => line === text, 'the echo on screen');
    // Enter is a carriage return.
    await program.key('Enter', { keyCode: 13, text: '\r' });
    await waitFor('Enter at the host', () => inputBytes(program.hostLog()).toString() === `${text}\r`);
  });
});
