// Whole-program benchmarks in the real window (run under Xvfb through bench/e2e/run.sh): the
// bridge's output path against a pipe copy, the steps of start-up, output rate against the page
// alone (each kind several times, the median reported) with the memory of both, round after
// round (--rounds N), keystroke round trip, the program's peak and the main thread's delay over
// a 10 MiB paste, and Ctrl+C under a flood; each figure with its target.
// Figures, not tests: nothing here passes or fails.
//
// Start-up runs the program several times on a host that only writes a first line. Its steps
// come from the program's start-up trace (TAMBLIX_TERMINAL_TRACE, on standard error), the kernel's
// start times of the web engine's processes, the page's navigation timing and marks (read through
// the inspector only once the host has written, so as not to weigh on the start), and the host's
// own marks; all on the monotonic clock, from the moment the program was started.
//
// One run of the program does it all, its host the scripted test host, which takes its cue for
// each stage from a word typed into it and notes its own times (the monotonic clock, which
// process.hrtime shares) in a marks file.
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { Program, pssMiB, scratch, sleep, testHostPath, testRoot, tool, waitFor } from '../../tests/e2e/support.mjs';

const MiB = 1024 * 1024;
const SIZE = 32 * MiB;
const WARM_UP = 8 * MiB;
const ROUND_TRIPS = 200;
const STAGE_WAIT_MS = 300000;
const option = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : null);
const jsonOut = option('--json');
// --only bridge,startup,paste,mixed,ascii,keys,interrupt: a part of the stages (the host still
// runs the warm-up).
const only = new Set((option('--only') ?? 'bridge,startup,paste,mixed,ascii,keys,interrupt').split(','));
const PASTE = 10 * MiB;
const STARTUP_RUNS = Number(option('--startup-runs') ?? 5);
const STARTUP_TARGET_MS = 1000;

const marksPath = join(scratch('tamblix-bench-'), 'marks');
// Output measurements are repeated, the kinds taking turns, and their medians reported.
const OUTPUT_ROUNDS = Number(option('--rounds') ?? 3);
const KINDS = ['mixed', 'ascii'];
const outputStages = [];
for (let round = 1; round <= OUTPUT_ROUNDS; round++) {
  for (const kind of KINDS) outputStages.push({ kind, round, name: `${kind}-${round}` });
}
const script = [
  `marks ${marksPath}`,
  ...(only.has('paste') ? ['wait-input <pasted>', 'mark pasted'] : []),
  'wait-input <warm>', `text ${WARM_UP} mixed`, 'ask-cursor 1', 'mark warm-end',
  ...outputStages.flatMap(({ kind, name }) => [
    `wait-input <${name}>`, `mark ${name}-start`, `text ${SIZE} ${kind}`, 'ask-cursor 1', `mark ${name}-end`,
  ]),
  'wait-input <keys>', `ask-cursor ${ROUND_TRIPS}`, 'mark keys-end',
  'wait-input <flood>', `flood-until \\x03 ${option('--flood-frame') ?? 65536}`,
].join('\n');

function marks() {
  let text = '';
  try {
    text = readFileSync(marksPath, 'utf8');
  } catch {
    // not written yet
  }
  const all = text.split('\n').filter(Boolean).map((line) => line.split(' '));
  const one = (name) => {
    const found = all.find(([n]) => n === name);
    return found ? Number(found[1]) : undefined;
  };
  return { one, all: (name) => all.filter(([n]) => n === name).map(([, v]) => Number(v)) };
}

// The same bytes the host writes for a stage: the test host run alone, its frames unpacked.
function hostText(kind, size) {
  return new Promise((resolve, reject) => {
    const child = spawn(testHostPath, [`--script=text ${size} ${kind}; close-stdout`], { stdio: ['ignore', 'pipe', 'inherit'] });
    const chunks = [];
    child.stdout.on('data', (chunk) => chunks.push(chunk));
    child.on('error', reject);
    child.on('exit', () => {
      const stream = Buffer.concat(chunks);
      const payloads = [];
      for (let at = 0; at + 5 <= stream.length; ) {
        const length = stream.readUInt32BE(at + 1);
        payloads.push(stream.subarray(at + 5, at + 5 + length));
        at += 5 + length;
      }
      resolve(Buffer.concat(payloads));
    });
  });
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};

// The steps of start-up, in the order they normally come: [key, what].
const STARTUP_STEPS = [
  ['main', 'process start to main()'],
  ['context-built', 'context thread built the app context'],
  ['gtk-init', 'GTK initialised'],
  ['app-built', 'application built'],
  ['loop-first-pass', 'run loop first pass (setup hook)'],
  ['web-context', 'web context created'],
  ['web-view', 'web view created'],
  ['load-uri', 'page load requested'],
  ['window-shown', 'window shown'],
  ['network-process', 'network process started (10 ms ticks)'],
  ['web-process', 'web process started (10 ms ticks)'],
  ['window-mapped', 'window mapped'],
  ['load-started', 'navigation started'],
  ['page-fetch', "page: document fetch started"],
  ['load-committed', 'navigation committed'],
  ['page-response', 'page: document received'],
  ['page-scripts', 'page: last library script received'],
  ['tamblix:script', 'page: terminal.js runs'],
  ['tamblix:terminal-open', 'page: terminal opened'],
  ['tamblix:renderer', 'page: WebGL renderer set up'],
  ['page-dom-ready', 'page: DOMContentLoaded done'],
  ['page-load', 'page: load event done'],
  ['load-finished', 'navigation finished'],
  ['tamblix:fonts-ready', 'page: fonts ready'],
  ['tamblix:term-start', 'page: term_start invoked'],
  ['host-start', 'host started'],
  ['first-output-sent', "host wrote its first output"],
  ['tamblix:first-output', 'page: first output parsed'],
  ['tamblix:first-render', 'page: first output drawn'],
];

// Kernel start time of a process, in clock ticks since boot (field 22 of /proc/PID/stat).
function startTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
}

// One start of the program: each step's time in ms from the program's start.
async function startupOnce() {
  const hostMarks = join(scratch('tamblix-start-'), 'marks');
  const hostScript = [`marks ${hostMarks}`, 'mark host-start', 'out tamblix$\\s', 'mark first-output-sent', 'wait-eof'].join('\n');
  const program = await Program.start({ ...testRoot(hostScript).env, TAMBLIX_TERMINAL_TRACE: '1' });
  // spawn() returns once the program has been executed.
  const startNs = process.hrtime.bigint();
  const startWall = Date.now();
  const at = {};
  const sinceStart = (ns) => Number(BigInt(ns) - startNs) / 1e6;
  try {
    const hostMark = (name) => {
      try {
        const line = readFileSync(hostMarks, 'utf8').split('\n').find((l) => l.startsWith(`${name} `));
        return line ? line.split(' ')[1] : undefined;
      } catch {
        return undefined;
      }
    };
    await waitFor('the host to write', () => hostMark('first-output-sent'), 60000, 20);
    for (const name of ['host-start', 'first-output-sent']) at[name] = sinceStart(hostMark(name));
    for (const [, name, ns] of program.stderr.matchAll(/^tamblix-trace (\S+) (\d+)$/gm)) at[name] ??= sinceStart(ns);
    const ticks = startTicks(program.child.pid);
    const pids = program.processes();
    for (const [key, pid] of [['web-process', pids.web], ['network-process', pids.network]]) {
      if (pid) at[key] = ((startTicks(pid) - ticks) / 100) * 1000;
    }
    await program.terminalReady();
    const page = await waitFor(
      'the page to draw its first output',
      () =>
        program.evaluate(`(() => {
          if (!performance.getEntriesByName('tamblix:first-render').length) return null;
          const nav = performance.getEntriesByType('navigation')[0];
          const scripts = performance.getEntriesByType('resource').filter((r) => r.name.endsWith('.js') && !r.name.endsWith('terminal.js'));
          const marks = Object.fromEntries(performance.getEntriesByType('mark').map((m) => [m.name, m.startTime]));
          return {
            origin: performance.timeOrigin,
            'page-fetch': nav.fetchStart,
            'page-response': nav.responseEnd,
            'page-scripts': Math.max(...scripts.map((r) => r.responseEnd)),
            'page-dom-ready': nav.domContentLoadedEventEnd,
            'page-load': nav.loadEventEnd,
            ...marks,
          };
        })()`),
      20000,
      20,
    );
    for (const [name, ms] of Object.entries(page)) {
      if (name === 'origin' || !(ms > 0)) continue;
      at[name] = page.origin + ms - startWall;
    }
  } finally {
    await program.kill();
  }
  return at;
}

async function startup() {
  const runs = [];
  for (let i = 0; i < STARTUP_RUNS; i++) {
    runs.push(await startupOnce());
    console.error(`start-up run ${i + 1}: host started at ${runs.at(-1)['host-start'].toFixed(0)} ms, first output drawn at ${runs.at(-1)['tamblix:first-render']?.toFixed(0)} ms (load ${loadavg()[0].toFixed(1)})`);
  }
  const steps = STARTUP_STEPS.map(([key, what]) => ({ key, what, ms: median(runs.map((r) => r[key])) }));
  return { runs, steps, load: loadavg()[0] };
}

// The bridge's output path (pipe, frames, Base64, sink) against a plain pipe copy: the C++
// benchmark beside the program, its median ratios read from what it prints.
function bridge() {
  const bench = join(process.env.TAMBLIX_BUILD_DIR ?? 'build/release', 'bench', 'bench_output_path');
  const run = spawnSync(bench, ['256'], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`${bench} failed: ${run.stderr}`);
  const ratios = [...run.stdout.matchAll(/output path, +(\d+)-byte frames.*median ratio ([\d.]+)/g)];
  return Object.fromEntries(ratios.map(([, frame, ratio]) => [frame, Number(ratio)]));
}

async function main() {
  let results = {};
  if (only.has('bridge')) results.bridge = bridge();
  if (only.has('startup')) results.startup = await startup();
  const output = ['paste', 'mixed', 'ascii', 'keys', 'interrupt'].some((stage) => only.has(stage));
  if (output) {
    const program = await Program.start(testRoot(script).env);
    try {
      results = { ...results, ...(await stages(program)) };
    } finally {
      await program.kill();
    }
  }
  report(results);
  if (jsonOut) writeFileSync(jsonOut, JSON.stringify(results, null, 2));
}

const median = (values) => {
  const sorted = values.filter((v) => v !== undefined).sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : undefined;
};

// The page alone: the same bytes handed to the terminal in 1 MiB pieces, all queued at once,
// timed to the last piece's parse. They reach the page over the inspector in small messages
// (it drops those above about 128 KB), several at a time, as arguments of a function called on
// the page (sent as 512 scripts of text a round, they left the web process larger round after
// round), placed by index and joined there, and are let go of when the run is over.
async function pageAlone(program, bytes) {
  await program.evaluate('window.__pieces = []; window.__parts = []; true');
  const PART = 64 * 1024;
  const place = 'function (i, text) { window.__parts[i] = Uint8Array.fromBase64(text); }';
  for (let at = 0; at < bytes.length; at += MiB) {
    const sends = [];
    for (let part = at, i = 0; part < Math.min(at + MiB, bytes.length); part += PART, i++) {
      const text = bytes.subarray(part, Math.min(part + PART, at + MiB)).toString('base64');
      sends.push(program.call(place, i, text));
    }
    await Promise.all(sends);
    await program.evaluate(`(() => {
      const parts = window.__parts;
      const piece = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
      let at = 0;
      for (const p of parts) { piece.set(p, at); at += p.length; }
      window.__pieces.push(piece);
      window.__parts = [];
      return true;
    })()`);
  }
  await program.evaluate(`(() => {
    const term = window.__tamblixTerminal;
    const pieces = window.__pieces;
    window.__pieces = null;
    window.__parts = null;
    window.__alone = null;
    const start = performance.now();
    pieces.forEach((piece, i) =>
      term.write(piece, i === pieces.length - 1 ? () => (window.__alone = performance.now() - start) : undefined));
    return true;
  })()`);
  return waitFor('the page alone', () => program.evaluate('window.__alone'), STAGE_WAIT_MS, 50);
}

async function stages(program) {
  const results = {};
  {
    await program.window();
    await program.terminalReady();
    const type = async (word) => {
      await waitFor(`the host to take ${word}`, async () => {
        const state = await program.evaluate(`(() => {
          const w = window.__bench ??= {};
          if (w[${JSON.stringify(word)}] === undefined || w[${JSON.stringify(word)}] === 'refused') {
            w[${JSON.stringify(word)}] = 'sent';
            window.__desktopShell.invoke('term_input', { data: Array.from(new TextEncoder().encode(${JSON.stringify(word)})) })
              .then(() => (w[${JSON.stringify(word)}] = 'taken'), () => (w[${JSON.stringify(word)}] = 'refused'));
          }
          return w[${JSON.stringify(word)}];
        })()`);
        return state === 'taken';
      });
    };
    const pids = program.processes();
    const PROCESSES = ['program', 'web', 'network'];
    // PSS in MiB of each process and their sum.
    const split = () => {
      const each = Object.fromEntries(PROCESSES.map((name) => [name, pssMiB(pids[name])]));
      return { ...each, total: PROCESSES.reduce((sum, name) => sum + each[name], 0) };
    };
    const memory = () => split().total;
    // Samples every 100 ms until stopped: the peak of the sum, and each process's own peak.
    const sampler = () => {
      let peak = memory();
      const peaks = split();
      const timer = setInterval(() => {
        const now = split();
        for (const name of PROCESSES) peaks[name] = Math.max(peaks[name], now[name]);
        peak = Math.max(peak, now.total);
      }, 100);
      return {
        stop() {
          clearInterval(timer);
          return { peak, peaks };
        },
      };
    };
    await sleep(3000);
    const idle = split();
    results.idleMiB = idle.total;
    results.idleSplit = idle;

    if (only.has('paste')) {
      // One paste of 10 MiB as Ctrl+V hands it to the terminal (the page sends it on as
      // term_input calls), against the program's own peak resident size: the web process builds
      // and sends the calls' text, the program reads it. Meanwhile a call that the shell refuses
      // at once times how long the program's main thread takes to come to it; the paste is
      // through when the host has read its last line.
      const kib = (field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(readFileSync(`/proc/${pids.program}/status`, 'utf8'))[1]);
      writeFileSync(`/proc/${pids.program}/clear_refs`, '5');
      const before = kib('VmRSS');
      const started = performance.now();
      await program.evaluate(`(() => {
        const line = 'The quick brown fox jumps over the lazy dog, 0123456789 times; all good men come.\\n';
        const text = line.repeat(Math.ceil(${PASTE} / line.length)).slice(0, ${PASTE} - '<pasted>'.length) + '<pasted>';
        window.__probe = null;
        window.__tamblixTerminal.paste(text);
        const asked = performance.now();
        window.__desktopShell.invoke('bench_probe', {}).then(
          () => (window.__probe = -1),
          () => (window.__probe = performance.now() - asked));
        return true;
      })()`);
      await waitFor('the pasted text at the host', () => marks().one('pasted') !== undefined, STAGE_WAIT_MS, 50);
      const tookMs = performance.now() - started;
      const probeMs = await waitFor('the call made during the paste', () => program.evaluate('window.__probe'), STAGE_WAIT_MS, 50);
      results.paste = { beforeMiB: before / 1024, peakMiB: kib('VmHWM') / 1024, tookMs, probeMs };
    }

    await type('<warm>');
    await waitFor('the warm-up', () => marks().one('warm-end'), STAGE_WAIT_MS, 50);

    // The page alone, in the same web view: the bytes the host writes for a kind, each round.
    const hostBytes = {};
    const rounds = { mixed: [], ascii: [] };
    for (const { kind, name } of outputStages) {
      if (!only.has(kind)) {
        // Stages left out still run in the host, which goes through them in order.
        await type(`<${name}>`);
        await waitFor(`the ${name} run`, () => marks().one(`${name}-end`), STAGE_WAIT_MS, 50);
        continue;
      }
      const sampled = sampler();
      await type(`<${name}>`);
      await waitFor(`the ${name} run`, () => marks().one(`${name}-end`), STAGE_WAIT_MS, 50);
      const { peak, peaks } = sampled.stop();
      const seconds = (marks().one(`${name}-end`) - marks().one(`${name}-start`)) / 1e9;
      await sleep(3000);
      const settledSplit = split();
      const settled = settledSplit.total;
      hostBytes[kind] ??= await hostText(kind, SIZE);
      // The page alone's own peak, from the bytes' arrival in the page to their last parse.
      const aloneSampled = sampler();
      const aloneMs = await pageAlone(program, hostBytes[kind]);
      const alonePeak = aloneSampled.stop().peak;
      await sleep(3000);
      const run = {
        mbPerSecond: SIZE / 1e6 / seconds,
        aloneMbPerSecond: SIZE / 1e6 / (aloneMs / 1000),
        peakMiB: peak,
        settledMiB: settled,
        alonePeakMiB: alonePeak,
        aloneSettledMiB: memory(),
        peaks,
        settledSplit,
      };
      run.ratio = run.mbPerSecond / run.aloneMbPerSecond;
      rounds[kind].push(run);
      console.error(`${name}: ${run.mbPerSecond.toFixed(1)} MB/s, page alone ${run.aloneMbPerSecond.toFixed(1)}, ratio ${run.ratio.toFixed(2)}, PSS peak ${peak.toFixed(0)} settled ${settled.toFixed(0)} MiB, page alone peak ${alonePeak.toFixed(0)} settled ${run.aloneSettledMiB.toFixed(0)} MiB; peak / settled per process: ${PROCESSES.map((n) => `${n} ${peaks[n].toFixed(0)} / ${settledSplit[n].toFixed(0)}`).join(', ')} (load ${loadavg()[0].toFixed(1)})`);
    }
    for (const kind of KINDS) {
      const runs = rounds[kind];
      if (runs.length === 0) continue;
      const mid = (field) => median(runs.map((run) => run[field]));
      results[kind] = {
        runs,
        mbPerSecond: mid('mbPerSecond'),
        aloneMbPerSecond: mid('aloneMbPerSecond'),
        ratio: mid('ratio'),
        peakMiB: mid('peakMiB'),
        settledMiB: mid('settledMiB'),
        alonePeakMiB: mid('alonePeakMiB'),
        aloneSettledMiB: mid('aloneSettledMiB'),
      };
    }

    if (!only.has('keys') && !only.has('interrupt')) return results;
    await type('<keys>');
    await waitFor('the round trips', () => marks().one('keys-end'), STAGE_WAIT_MS, 50);
    const trips = marks().all('cpr').slice(-ROUND_TRIPS).map((ns) => ns / 1e6);
    results.roundTrip = { p50: percentile(trips, 50), p99: percentile(trips, 99), max: Math.max(...trips) };
    if (!only.has('interrupt')) return results;

    // When the key reaches the page (wall clock, which the page's time origin shares).
    await program.evaluate(`window.addEventListener('keydown', (event) => {
      if (event.ctrlKey && event.key === 'c') window.__ctrlC ??= performance.timeOrigin + performance.now();
    }, true), true`);
    await type('<flood>');
    await sleep(3000); // the flood runs, held back by the page
    await program.window();
    await program.focus();
    const keyWall = Date.now();
    const keyAt = process.hrtime.bigint();
    await tool('xdotool', 'key', 'ctrl+c');
    await waitFor('the flood to stop', () => marks().one('last-output'), 20000, 20);
    const key = Number(keyAt);
    const pageAt = await waitFor('the page to answer', () => program.evaluate('window.__ctrlC'), 20000);
    results.interrupt = {
      toPageMs: pageAt - keyWall,
      toHostMs: (marks().one('input-seen') - key) / 1e6,
      toLastOutputMs: (marks().one('last-output') - key) / 1e6,
    };
  }
  return results;
}

function report(r) {
  if (r.bridge) {
    console.log('bridge output path against a plain pipe copy, 256 MiB, median of 7 (target >= 0.5 for 1 MiB frames):');
    for (const [frame, ratio] of Object.entries(r.bridge)) console.log(`  ${frame}-byte frames: ${ratio.toFixed(2)}`);
    console.log('');
  }
  if (r.startup) reportStartup(r.startup);
  if (r.idleMiB === undefined) return;
  const rows = [];
  const row = (what, value, target = '') => rows.push([what, value, target]);
  const mb = (v) => `${v.toFixed(1)} MB/s`;
  for (const kind of KINDS) {
    const k = r[kind];
    if (!k) continue;
    const name = kind === 'mixed' ? 'mixed ls -lR text' : '80-column ASCII';
    const of = `median of ${k.runs.length}`;
    row(`output, ${name}, 32 MiB, end to end (${of})`, mb(k.mbPerSecond));
    row(`output, ${name}, 32 MiB, page alone (${of})`, mb(k.aloneMbPerSecond));
    row(`output, ${name}, ratio (${of}, each of one round)`, k.ratio.toFixed(2), '>= 0.9');
    row(`memory, ${name}: peak during (${of})`, `${k.peakMiB.toFixed(0)} MiB`, `<= page alone + 64 = ${(k.alonePeakMiB + 64).toFixed(0)} MiB`);
    row(`memory, ${name}: settled 3 s after (${of})`, `${k.settledMiB.toFixed(0)} MiB`, `<= idle + 64 = ${(r.idleMiB + 64).toFixed(0)} MiB`);
    row(`memory, ${name}: page alone peak / settled 3 s after (${of})`, `${k.alonePeakMiB.toFixed(0)} / ${k.aloneSettledMiB.toFixed(0)} MiB`);
    if (k.runs.length >= 2) {
      const second = k.runs[1].settledMiB;
      const last = k.runs.at(-1).settledMiB;
      row(`memory, ${name}: settled after round ${k.runs.length} / after round 2`, `${last.toFixed(0)} / ${second.toFixed(0)} MiB (${last >= second ? '+' : ''}${(last - second).toFixed(0)})`, 'within 64 MiB');
    }
  }
  row('memory, idle (program + web + network PSS)', `${r.idleMiB.toFixed(0)} MiB`);
  if (r.idleSplit) {
    row('memory, idle: program / web / network', ['program', 'web', 'network'].map((n) => r.idleSplit[n].toFixed(0)).join(' / ') + ' MiB');
  }
  if (r.paste) {
    row('paste of 10 MiB: program resident before / peak (added)', `${r.paste.beforeMiB.toFixed(0)} / ${r.paste.peakMiB.toFixed(0)} MiB (+${(r.paste.peakMiB - r.paste.beforeMiB).toFixed(0)})`, 'added <= 64 MiB');
    row('paste of 10 MiB: a call made at once answered after', `${r.paste.probeMs.toFixed(0)} ms`);
    row('paste of 10 MiB: all read by the host after', `${r.paste.tookMs.toFixed(0)} ms`);
  }
  if (r.roundTrip) {
    row(`keystroke round trip (${ROUND_TRIPS} cursor queries): p50 / p99`, `${r.roundTrip.p50.toFixed(2)} / ${r.roundTrip.p99.toFixed(2)} ms`, 'p99 < 16 ms');
  }
  if (r.interrupt) {
    row("Ctrl+C under a flood: key to the page's keydown", `${r.interrupt.toPageMs.toFixed(1)} ms`);
    row('Ctrl+C under a flood: key to host reading 0x03', `${r.interrupt.toHostMs.toFixed(1)} ms`);
    row("Ctrl+C under a flood: key to the host's last Output frame", `${r.interrupt.toLastOutputMs.toFixed(1)} ms`, '< 100 ms');
  }
  const widths = [0, 1, 2].map((i) => Math.max(...rows.map((x) => x[i].length), ['figure', 'value', 'target'][i].length));
  const line = (cells) => cells.map((c, i) => c.padEnd(widths[i])).join('  ').trimEnd();
  console.log(line(['figure', 'value', 'target']));
  console.log(line(widths.map((w) => '-'.repeat(w))));
  for (const r2 of rows) console.log(line(r2));
  if (KINDS.some((kind) => r[kind]?.runs.length > 1)) {
    console.log('');
    console.log('memory settled 3 s after each round, MiB (end to end, then the page alone):');
    for (const kind of KINDS) {
      const runs = r[kind]?.runs ?? [];
      if (runs.length) console.log(`  ${kind.padEnd(5)} ${runs.map((run) => `${run.settledMiB.toFixed(0)}/${run.aloneSettledMiB.toFixed(0)}`).join('  ')}`);
    }
  }
}

function reportStartup({ runs, steps, load }) {
  console.log(`start-up: median of ${runs.length} runs, ms from the program's start (load average ${load.toFixed(1)})`);
  console.log('  at ms   step ms  step');
  let previous = 0;
  for (const { what, ms } of steps) {
    if (ms === undefined) continue;
    console.log(`  ${ms.toFixed(0).padStart(5)}   ${(ms - previous).toFixed(0).padStart(7)}  ${what}`);
    previous = Math.max(previous, ms);
  }
  const target = (key, what) => {
    const ms = steps.find((s) => s.key === key).ms;
    console.log(`  ${what}: ${ms === undefined ? '-' : ms.toFixed(0)} ms (target <= ${STARTUP_TARGET_MS} ms)`);
  };
  target('host-start', 'host started');
  target('tamblix:first-render', 'first output on screen');
  console.log('');
}

main().then(
  () => process.exit(0),
  (error) => {
    console.error(error);
    process.exit(1);
  },
);
