#!/usr/bin/env node
// Copies the pinned terminal-library release files from node_modules to ui/vendor/.
// With --install it first runs `npm ci` when node_modules is missing or older than the lock file.
// Usage: node tools/vendor_ui/vendor.mjs [--install]
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const vendorDir = join(repoRoot, 'ui', 'vendor');

// Served name -> release file. The .js files are the UMD builds, which define the globals
// Terminal, FitAddon, Unicode11Addon, WebLinksAddon and WebglAddon when loaded as classic scripts.
export const VENDOR_FILES = [
  { name: 'xterm.js', from: '@xterm/xterm/lib/xterm.js' },
  { name: 'xterm.css', from: '@xterm/xterm/css/xterm.css' },
  { name: 'addon-fit.js', from: '@xterm/addon-fit/lib/addon-fit.js' },
  { name: 'addon-unicode11.js', from: '@xterm/addon-unicode11/lib/addon-unicode11.js' },
  { name: 'addon-web-links.js', from: '@xterm/addon-web-links/lib/addon-web-links.js' },
  { name: 'addon-webgl.js', from: '@xterm/addon-webgl/lib/addon-webgl.js' },
];

function mtime(path) {
  return existsSync(path) ? statSync(path).mtimeMs : -Infinity;
}

export function installIfStale() {
  const lock = join(repoRoot, 'package-lock.json');
  // npm writes node_modules/.package-lock.json on every install; it dates the installed tree.
  const installed = join(repoRoot, 'node_modules', '.package-lock.json');
  if (mtime(installed) >= mtime(lock)) return false;
  execFileSync('npm', ['ci', '--no-audit', '--no-fund', '--loglevel=error'], { cwd: repoRoot, stdio: 'inherit' });
  return true;
}

export function copyVendorFiles() {
  mkdirSync(vendorDir, { recursive: true });
  for (const file of VENDOR_FILES) {
    const source = join(repoRoot, 'node_modules', file.from);
    if (!existsSync(source)) {
      throw new Error(`${source} is missing: run npm ci at ${repoRoot}`);
    }
    copyFileSync(source, join(vendorDir, file.name));
  }
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  try {
    if (process.argv.includes('--install')) installIfStale();
    copyVendorFiles();
  } catch (error) {
    console.error(`vendor_ui: ${error.message}`);
    process.exit(1);
  }
}
