// The window as a user sees it: screenshots at the default and the minimum size.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, test } from 'node:test';
import { Program, testRoot, tool, waitFor } from './support.mjs';

const shotDir = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', 'test-results', 'e2e');
const BACKGROUND = '#22272E';

// The distinct colours of a rectangle of the image.
async function colours(image, { x, y, width, height }) {
  const out = await tool('convert', image, '-crop', `${width}x${height}+${x}+${y}`, '+repage', '-unique-colors', '-depth', '8', 'txt:-');
  return [...out.matchAll(/#[0-9A-F]{6}/g)].map((m) => m[0]);
}

describe('the window on screen', { timeout: 120000 }, () => {
  test('page and viewport are one colour at the default and the minimum size; the terminal is inset 6/4/4/8', async () => {
    mkdirSync(shotDir, { recursive: true });
    const root = testRoot('out \\x1b[?25l$ ls\\r\\nREADME.md  src  ui\\r\\n');
    const program = await Program.start(root.env);
    try {
      await program.window();
      await program.terminalReady();
      await program.waitForLine((line) => line.startsWith('README.md'), 'the output');

      for (const [name, request, expected] of [
        ['default', null, { width: 1040, height: 680 }],
        ['minimum', { width: 200, height: 120 }, { width: 480, height: 300 }],
      ]) {
        if (request) await program.resize(request.width, request.height);
        const geometry = await waitFor(`the ${name} size`, async () => {
          const g = await program.geometry();
          return g.WIDTH === expected.width && g.HEIGHT === expected.height ? g : null;
        });
        await waitFor('the page at the window size', () =>
          program.evaluate(`innerWidth === ${expected.width} && innerHeight === ${expected.height}`),
        );
        const inset = await program.evaluate(`(() => {
          const box = document.getElementById('terminal').getBoundingClientRect();
          const root = document.documentElement;
          return [box.top, innerWidth - box.right, innerHeight - box.bottom, box.left,
                  root.scrollWidth > root.clientWidth || root.scrollHeight > root.clientHeight];
        })()`);
        assert.deepEqual(inset, [6, 4, 4, 8, false], name);

        const image = join(shotDir, `window-${name}.png`);
        const { X: left, Y: top, WIDTH: width, HEIGHT: height } = geometry;
        // The margins, and the lower half of the terminal, which holds no text: all background.
        const regions = {
          top: { x: left, y: top, width, height: 6 },
          left: { x: left, y: top, width: 8, height },
          right: { x: left + width - 4, y: top, width: 4, height },
          bottom: { x: left, y: top + height - 4, width, height: 4 },
          'lower half': { x: left, y: top + Math.floor(height / 2), width, height: Math.ceil(height / 2) },
        };
        const textArea = { x: left + 8, y: top + 6, width: width - 12, height: 40 };
        const look = async () => {
          await tool('import', '-window', 'root', image);
          const found = { text: (await colours(image, textArea)).length > 1 };
          for (const [where, region] of Object.entries(regions)) found[where] = await colours(image, region);
          return found;
        };
        const wanted = { text: true, ...Object.fromEntries(Object.keys(regions).map((k) => [k, [BACKGROUND]])) };
        // Without a window manager the window first takes the requested size and then its
        // minimum; the frames of that settle within moments. A lasting fault stays until the end.
        let seen;
        try {
          await waitFor(`the ${name} picture`, async () => {
            seen = await look();
            return JSON.stringify(seen) === JSON.stringify(wanted);
          }, 10000, 250);
        } catch {
          // the assertion below shows what differs
        }
        assert.deepEqual(seen, wanted, name);
      }
      await program.close();
      assert.equal((await program.waitExit()).code, 0);
    } finally {
      await program.kill();
    }
  });
});
