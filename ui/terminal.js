// The terminal page: an xterm.js terminal joined to the host session through the shell's page API.
(() => {
  'use strict';

  // Start-up marks (User Timing), read by the benchmark through the inspector.
  const mark = (name) => performance.mark(`tamblix:${name}`);
  mark('script');

  const shell = window.__desktopShell;
  const invoke = shell.invoke.bind(shell);
  const listen = shell.listen.bind(shell);
  const appWindow = shell.currentWindow();

  // Fixed dark theme: the application asks for the background colour and picks its palette from it.
  const THEME = {
    background: '#22272e',
    foreground: '#d6dee6',
    cursor: '#d6dee6',
    cursorAccent: '#22272e',
    selectionBackground: '#3b5070',
    black: '#545d68',
    red: '#f47067',
    green: '#57ab5a',
    yellow: '#c69026',
    blue: '#539bf5',
    magenta: '#b083f0',
    cyan: '#39c5cf',
    white: '#909dab',
    brightBlack: '#636e7b',
    brightRed: '#ff938a',
    brightGreen: '#6bc46d',
    brightYellow: '#daaa3f',
    brightBlue: '#6cb6ff',
    brightMagenta: '#dcbdfb',
    brightCyan: '#56d4dd',
    brightWhite: '#cdd9e5',
  };

  const RESIZE_DEBOUNCE_MS = 30;
  // The most the terminal is given to parse at once (the write queue below).
  const WRITE_PIECE = 1024 * 1024;
  const ESC = '\x1b';

  const ignore = () => {};

  // A plain click on a link stays with the application, which may use the mouse itself.
  const openLink = (event, url) => {
    if (event.ctrlKey) invoke('open_url', { url }).catch(ignore);
  };

  const term = new Terminal({
    allowProposedApi: true, // needed for unicode.activeVersion
    cursorBlink: true,
    fontFamily: '"Cascadia Mono", "Cascadia Code", Consolas, "Microsoft YaHei UI", "Microsoft YaHei", monospace',
    fontSize: 14,
    scrollback: 20000,
    theme: THEME,
    // Links the application marks itself (OSC 8); without a handler the library asks through a
    // modal confirm() that stops the page.
    linkHandler: { activate: openLink },
  });
  const fit = new FitAddon.FitAddon();
  term.loadAddon(fit);
  term.loadAddon(new Unicode11Addon.Unicode11Addon());
  // Character widths (CJK, emoji) must agree with the ones the application computes.
  term.unicode.activeVersion = '11';

  term.loadAddon(new WebLinksAddon.WebLinksAddon(openLink));

  const element = document.getElementById('terminal');
  term.open(element);
  mark('terminal-open');

  try {
    const webgl = new WebglAddon.WebglAddon();
    webgl.onContextLoss(() => webgl.dispose());
    term.loadAddon(webgl);
  } catch {
    // No WebGL 2: the default renderer stays.
  }
  mark('renderer');

  // The first output parsed, then drawn.
  const firstOutput = term.onWriteParsed(() => {
    firstOutput.dispose();
    mark('first-output');
    const drawn = term.onRender(() => {
      drawn.dispose();
      mark('first-render');
    });
  });

  const encoder = new TextEncoder();

  // Everything the page writes goes through one queue, in order, and reaches the terminal one
  // piece of up to WRITE_PIECE bytes at a time: what is queued is joined into one piece, since
  // xterm.js parses a piece whole before anything else runs, but yields to keys and drawing
  // every 12 ms while it works through several. Under a flood every such yield is a frame drawn
  // (costly in a software-rendered web view), and the timers it goes on in are clamped to 4 ms
  // each once they are a few deep. So the next piece is handed over only once the last one is
  // parsed, after a message the page posts to itself: that lets keys and drawing in between and
  // is not clamped. (A message channel's port would do the same, but WebKit carries its
  // messages through another process.)
  const queued = []; // [bytes, done], oldest first
  let inTerminal = false;
  const HOP = 'tamblix:write';
  const writeQueued = () => {
    inTerminal = queued.length > 0;
    if (!inTerminal) return;
    let count = 1;
    let size = queued[0][0].length;
    while (count < queued.length && size + queued[count][0].length <= WRITE_PIECE) size += queued[count++][0].length;
    const taken = queued.splice(0, count);
    let piece = taken[0][0];
    if (count > 1) {
      piece = new Uint8Array(size);
      let at = 0;
      for (const [bytes] of taken) {
        piece.set(bytes, at);
        at += bytes.length;
      }
    }
    term.write(piece, () => {
      for (const [, done] of taken) if (done) done();
      // Posted to this window only, and taken only from it.
      window.postMessage(HOP, '*');
    });
  };
  window.addEventListener('message', (event) => {
    if (event.source === window && event.data === HOP) writeQueued();
  });
  const write = (bytes, done) => {
    queued.push([bytes, done]);
    if (!inTerminal) writeQueued();
  };
  const writeln = (text) => write(encoder.encode(`${text}\r\n`));

  // A call's bytes travel as a JSON array of numbers, several times their size at every step on
  // the way (the page's text, the engine's copies, the program's reading), and the program reads
  // a call whole before it answers anything else. So a long paste goes in pieces of one input
  // frame each, at most PIECES_IN_FLIGHT of them unanswered at a time; input that comes
  // meanwhile waits behind the rest, so the bytes reach the host in the order they came.
  const INPUT_PIECE = 32 * 1024;
  const PIECES_IN_FLIGHT = 2;
  let unsent = []; // byte arrays of at most INPUT_PIECE bytes, oldest first
  let inFlight = 0;
  const sendUnsent = () => {
    while (inFlight < PIECES_IN_FLIGHT && unsent.length > 0) {
      inFlight++;
      invoke('term_input', { data: Array.from(unsent.shift()) })
        .catch(ignore)
        .then(() => {
          inFlight--;
          sendUnsent();
        });
    }
  };
  const send = (bytes) => {
    // Calls are answered in the order they are made, so input with nothing waiting before it
    // goes at once.
    if (unsent.length === 0 && bytes.length <= INPUT_PIECE) {
      invoke('term_input', { data: Array.from(bytes) }).catch(ignore);
      return;
    }
    for (let at = 0; at < bytes.length; at += INPUT_PIECE) unsent.push(bytes.subarray(at, at + INPUT_PIECE));
    sendUnsent();
  };
  let running = false;
  let restart = null;
  let resizeTimer = 0;

  term.onData((text) => {
    if (running) send(encoder.encode(text));
  });
  term.onBinary((text) => {
    if (!running) return;
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i) & 0xff;
    send(bytes);
  });
  term.onResize(({ rows, cols }) => {
    if (running) invoke('term_resize', { rows, cols }).catch(ignore);
  });
  term.onTitleChange((title) => {
    appWindow.setTitle(title || 'Tamblix').catch(ignore);
  });

  const copySelection = () => {
    // The terminal answers the copy event by putting its selection on the clipboard.
    document.execCommand('copy');
    term.clearSelection();
  };

  term.attachCustomKeyEventHandler((event) => {
    // Ctrl with Alt is AltGr on Windows, which types characters.
    if (event.type !== 'keydown' || !event.ctrlKey || event.altKey) return true;
    const key = event.key.toLowerCase();
    if (key === 'c' && (event.shiftKey || term.hasSelection())) {
      copySelection();
      return false;
    }
    // The web view pastes; the terminal takes the pasted text from the paste event.
    if (key === 'v') return false;
    return true;
  });

  // WebKit lets a page read the clipboard while the right button's press is handled, but not in
  // the context-menu event that follows it: a right-click starts the read on the press, and its
  // context menu pastes what that read gives. The menu key, without a press, reads in the menu.
  let pressRead = null;
  document.addEventListener(
    'mousedown',
    (event) => {
      if (event.button !== 2 || term.hasSelection() || !running) return;
      pressRead = navigator.clipboard.readText();
      pressRead.catch(ignore);
    },
    true,
  );

  document.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    const read = pressRead;
    pressRead = null;
    if (term.hasSelection()) {
      copySelection();
    } else if (running) {
      Promise.resolve()
        .then(() => read ?? navigator.clipboard.readText())
        .then((text) => term.paste(text), ignore);
    }
  });

  const decode =
    typeof Uint8Array.fromBase64 === 'function'
      ? (text) => Uint8Array.fromBase64(text)
      : (text) => {
          const raw = atob(text);
          const bytes = new Uint8Array(raw.length);
          for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
          return bytes;
        };

  const start = () => {
    fit.fit();
    mark('term-start');
    invoke('term_start', { rows: term.rows, cols: term.cols }).then(
      () => {
        running = true;
      },
      (error) => {
        writeln(`\r\n${ESC}[31mTamblix could not start: ${String(error)}${ESC}[0m`);
      },
    );
  };

  const ended = (code) => {
    running = false;
    // The rest of a paste is not for a later session.
    unsent = [];
    if (code === 0) {
      appWindow.close().catch(ignore);
      return;
    }
    writeln(`\r\n${ESC}[2m[Tamblix exited with status ${code}. Press Enter to start again.]${ESC}[0m`);
    // One restart offer at a time, even if the end is reported twice.
    if (restart) restart.dispose();
    // onKey comes before the key is delivered as input, and running is still false then,
    // so the Enter that restarts never reaches the new session.
    restart = term.onKey(({ domEvent }) => {
      if (domEvent.key !== 'Enter') return;
      restart.dispose();
      restart = null;
      term.reset();
      start();
    });
  };

  // The page API pulls more output only as these promises settle, that is once the terminal has
  // parsed the bytes; so a flooding host is held back at the terminal's own pace and the
  // terminal's write buffer stays small.
  listen('term:output', (payload) => {
    const bytes = decode(payload);
    return new Promise((resolve) => {
      let at = 0;
      for (; at + WRITE_PIECE < bytes.length; at += WRITE_PIECE) write(bytes.subarray(at, at + WRITE_PIECE));
      write(bytes.subarray(at), resolve);
    });
  });
  listen('term:exit', ended);

  new ResizeObserver(() => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => fit.fit(), RESIZE_DEBOUNCE_MS);
  }).observe(element);

  // The fonts set the cell size, so the first measurement waits for them.
  document.fonts.ready.then(() => {
    mark('fonts-ready');
    start();
    term.focus();
  });

  window.addEventListener('focus', () => term.focus());

  window.__tamblixTerminal = term;
})();
