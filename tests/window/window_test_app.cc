// window_test_app: the desktop shell as the program uses it (the program's navigation filter,
// permissions, command dispatch and exit hook), on test pages of its own, for the window tests.
//
// Usage: window_test_app PAGE [--fail-setup] [--label LABEL]
//   PAGE            one of the pages below ("nav.html", "ipc.html", ...), perhaps with a query
//   --fail-setup    the setup hook returns the error "forced setup failure"
//   --label LABEL   the window's label (default "main", the only label the grants name)
// Every navigation decision is printed to standard output: "navigation allowed|refused URL".
// Extra commands for the pages: test_echo (resolves with its arguments), test_bytes (resolves
// with {length, sum} of a byte payload), test_emit {event, count, size, thread} (emits count
// events {seq, data} from a new thread, or from the main thread when thread is false),
// test_report (prints "report " and its arguments' JSON on one line of standard output: the
// report channel of pages that may not set their title).

#include <brotli/encode.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/navigation.h"
#include "app/permissions.h"
#include "app/window.h"
#include "bridge/commands.h"
#include "bridge/stop_session.h"
#include "bridge/term_state.h"
#include "os/environment.h"
#include "shell/builder.h"
#include "shell/page_api.h"

namespace {

using nlohmann::json;

// Reports a check's outcome through the window title, which the test reads from outside.
constexpr const char* kReport = R"js(
function report(text) { window.__desktopShell.currentWindow().setTitle(text); }
)js";

const std::map<std::string, std::string>& pages() {
  static const std::map<std::string, std::string> table = {
      // Top half: a button that opens a window; bottom half: a target=_blank link. The test
      // clicks both once the title says "click".
      {"/nav.html", std::string("<!doctype html><html><body style='margin:0'>"
                                "<button id=open style='position:fixed;left:0;top:0;width:100%;"
                                "height:50%'>open</button><a id=blank target=_blank "
                                "href='https://example.invalid/blank' style='position:fixed;"
                                "left:0;top:50%;width:100%;height:50%;display:block'>x</a>"
                                "<script>") +
                        kReport + R"js(
let clicks = 0;
function clicked() { clicks++; if (clicks === 2) setTimeout(finish, 500); }
document.getElementById('open').addEventListener('click', () => {
  window.open('https://example.invalid/popup');
  clicked();
});
document.getElementById('blank').addEventListener('click', () => setTimeout(clicked, 0));
function finish() { location.href = 'shellapp://localhost/landed.html'; }
report('navigating');
setTimeout(() => { location.href = 'https://example.invalid/'; }, 200);
setTimeout(() => { window.open('https://example.invalid/script-popup'); }, 500);
setTimeout(() => {
  const frame = document.createElement('iframe');
  frame.src = 'https://example.invalid/frame';
  document.body.appendChild(frame);
}, 800);
setTimeout(() => { report('click ' + location.href); }, 1300);
)js" + "</script></body></html>"},
      {"/landed.html", std::string("<!doctype html><html><body><script>") + kReport +
                           "report('landed ' + location.href);</script></body></html>"},
      {"/ipc.html", std::string("<!doctype html><html><body><script>") + kReport + R"js(
const shell = window.__desktopShell;
async function expectReject(promise, text) {
  try { await promise; } catch (error) {
    if (error !== text) throw new Error('rejected with ' + JSON.stringify(error));
    return;
  }
  throw new Error('resolved, expected ' + text);
}
let step = 'start';
(async () => {
  try {
    if (shell.currentWindow().label !== 'main') throw new Error('label');
    const echoed = await shell.invoke('test_echo', { a: [1, 'x', null], b: { c: true } });
    if (JSON.stringify(echoed) !== '{"a":[1,"x",null],"b":{"c":true}}') throw new Error('echo');
    step = 'bytes';
    const bytes = await shell.invoke('test_bytes', new Uint8Array([1, 2, 3, 255]));
    if (bytes.length !== 4 || bytes.sum !== 261) throw new Error('bytes ' + JSON.stringify(bytes));
    await expectReject(shell.invoke('no_such_command', {}), 'command `no_such_command` not found');
    await expectReject(shell.invoke('shell:window|set_title', {}),
                       'command `shell:window|set_title`: missing argument `title`');
    await expectReject(shell.invoke('shell:window|minimize', {}),
                       'command `shell:window|minimize` is not allowed by access control');
    let seen = 0;
    const unlisten = await shell.listen('test:gone', () => { seen++; });
    await unlisten();
    await shell.invoke('test_emit', { event: 'test:gone', count: 3, size: 1, thread: false });
    await new Promise((resolve) => setTimeout(resolve, 300));
    if (seen !== 0) throw new Error('handler called after unlisten');
    report('ipc ok');
  } catch (error) {
    report('ipc fail ' + step + ' ' + (error instanceof Error ? error.message : JSON.stringify(error)));
  }
})();
)js" + "</script></body></html>"},
      {"/events.html", std::string("<!doctype html><html><body><script>") + kReport + R"js(
const params = { event: 'test:tick', count: 3000, size: 20000, thread: true };
let next = 0, bad = false;
window.__desktopShell.listen('test:tick', (payload) => {
  if (payload.seq !== next || payload.data.length !== params.size) bad = true;
  next++;
  if (next === params.count) report(bad ? 'events bad' : 'events ok ' + next);
}).then(() => window.__desktopShell.invoke('test_emit', params));
)js" + "</script></body></html>"},
      // Listens, reloads, and listens again: the new document gets each event once.
      {"/reload.html", std::string("<!doctype html><html><body><script>") + kReport + R"js(
const shell = window.__desktopShell;
if (!sessionStorage.getItem('reloaded')) {
  shell.listen('test:tick', () => {}).then(() => {
    sessionStorage.setItem('reloaded', '1');
    location.reload();
  });
} else {
  let seen = 0;
  shell.listen('test:tick', () => {
    seen++;
    if (seen === 100) setTimeout(() => report(seen === 100 ? 'reload ok' : 'reload bad'), 300);
  }).then(() => shell.invoke('test_emit', { event: 'test:tick', count: 100, size: 10 }));
}
)js" + "</script></body></html>"},
      // A pull of the page's own script, with the page key (which it takes from what the page
      // API posts), while the page API's pull waits: both are answered, each event goes to one
      // of them, and the page's handler goes on getting events.
      {"/stray_pull.html", std::string("<!doctype html><html><body><script>") + kReport + R"js(
const shell = window.__desktopShell;
const handler = window.webkit.messageHandlers.shell;
const post = handler.postMessage.bind(handler);
let key = null;
handler.postMessage = (message) => {
  if (key === null && typeof message.key === 'string') key = message.key;
  return post(message);
};
const seen = [];
const emit = (count) => shell.invoke('test_emit', { event: 'test:tick', count, size: 10, thread: false });
const settle = () => new Promise((resolve) => setTimeout(resolve, 300));
(async () => {
  await shell.listen('test:tick', (payload) => { seen.push(payload.seq); });
  await settle();
  if (key === null) return report('stray no key');
  const stray = post({ pull: 1, key }).then(String, (error) => 'refused ' + error);
  // The first event goes to the pull that came first, the page's; its next pull waits behind
  // the stray one, which takes one event of the next run.
  await emit(1);
  for (let i = 0; i < 20 && seen.length === 0; i++) await settle();
  await emit(100);
  const taken = await Promise.race([stray, settle().then(settle).then(() => 'no answer')]);
  await settle();
  const strayCount = taken.startsWith('[') ? JSON.parse(taken.slice(0, taken.indexOf('\n'))).length : 0;
  // Each run counts from 0: the page has the first run's 0, the stray pull the second run's 0,
  // the page the rest of it.
  const expected = JSON.stringify(Array.from({ length: 100 }, (_, i) => i));
  report(JSON.stringify(seen) === expected && strayCount === 1
    ? 'stray ok'
    : 'stray bad ' + JSON.stringify({ seen: seen.length, last: seen[seen.length - 1], taken: taken.slice(0, 60) }));
})();
)js" + "</script></body></html>"},
      {"/close.html", std::string("<!doctype html><html><body><script>") + R"js(
setTimeout(() => { window.close(); }, 200);
setTimeout(() => { window.__desktopShell.currentWindow().close(); }, 800);
)js" + "</script></body></html>"},
      // Every kind of call once, each outcome reported through test_report (which works
      // whatever the label, so the report does not depend on what the test checks).
      {"/label.html", std::string("<!doctype html><html><body><script>") + R"js(
const shell = window.__desktopShell;
const calls = [
  ['shell:window|set_title', { title: 'label page' }],
  ['shell:window|title', {}],
  ['shell:application|name', {}],
  ['shell:paths|join', { paths: ['a', 'b'] }],
  ['shell:events|emit', { event: 'test:label', payload: 1 }],
  ['shell:window|minimize', {}],
  ['test_echo', { x: 1 }],
  ['term_resize', {}],
  ['no_such_command', {}],
];
(async () => {
  const results = {};
  try {
    await shell.listen('test:label', () => {});
    results.listen = { ok: true };
  } catch (error) {
    results.listen = { ok: false, error };
  }
  for (const [cmd, args] of calls) {
    try {
      results[cmd] = { ok: true, value: await shell.invoke(cmd, args) };
    } catch (error) {
      results[cmd] = { ok: false, error };
    }
  }
  await shell.invoke('test_report', { label: shell.currentWindow().label, results });
})();
)js" + "</script></body></html>"},
      // A frame of another origin (the test's server on loopback, at the local app host name,
      // which the navigation filter lets through): the frame has no page API, but it can post
      // to the shell's message channel itself. The parent only says that it has loaded.
      {"/frame.html", std::string("<!doctype html><html><body><script>") + kReport + R"js(
const port = new URLSearchParams(location.search).get('port');
const frame = document.createElement('iframe');
frame.src = 'http://shellapp.localhost:' + port + '/frame.html';
frame.addEventListener('load', () => report('frame loaded'));
document.body.appendChild(frame);
)js" + "</script></body></html>"},
      // Names with a NUL or an unpaired surrogate, of a program command, a shell operation and
      // an unknown name, after a session has started; then one good input as a marker. The
      // outcomes and the title go to test_report (by index: the names would not survive it).
      {"/names.html", std::string("<!doctype html><html><body><script>") + R"js(
const shell = window.__desktopShell;
const names = [
  'term_input\uD800zz', 'term_input\uDC00', 'term_input\u0000x',
  'term_resize\uDFFF', 'term_resize\uD800', 'term_resize\u0000',
  'shell:window|set_title\u0000x', 'shell:window|set_title\uD800', 'shell:window|set_title\uDFFF',
  'nope\uD800x', 'nope\uDC00x', 'nope\u0000x',
];
const args = { data: [65, 10], rows: 1, cols: 2, title: 'T' };
(async () => {
  const results = [];
  try {
    await shell.invoke('term_start', { rows: 24, cols: 80 });
    for (const name of names) {
      try {
        results.push({ ok: true, value: await shell.invoke(name, args) });
      } catch (error) {
        results.push({ ok: false, error });
      }
    }
    await shell.invoke('term_input', { data: [90] });
  } catch (error) {
    results.push({ failed: String(error) });
  }
  const title = await shell.invoke('shell:window|title', {});
  await shell.invoke('test_report', { results, title });
})();
)js" + "</script></body></html>"},
      {"/session.html", std::string("<!doctype html><html><body><script>") + kReport + R"js(
window.__desktopShell.invoke('term_start', { rows: 24, cols: 80 })
  .then(() => report('session running'), (error) => report('session failed ' + error));
)js" + "</script></body></html>"},
  };
  return table;
}

// The pages as the asset table holds them: one Brotli stream each.
shell::AssetTable test_assets(std::vector<std::vector<uint8_t>>& storage) {
  shell::AssetTable table;
  storage.reserve(pages().size());
  for (const auto& [key, text] : pages()) {
    std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
    size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                          text.size(), reinterpret_cast<const uint8_t*>(text.data()), &size,
                          out.data());
    out.resize(size);
    storage.push_back(std::move(out));
    table.entries.emplace(key, std::span<const uint8_t>(storage.back()));
    table.document_hashes.emplace(key, std::vector<std::string>{});
  }
  return table;
}

shell::AppContext test_context(shell::AssetTable assets) {
  shell::AppContext context;
  context.config.product_name = "window-test-app";
  context.config.app_version = "1.0.0";
  context.config.app_identifier = "com.tamblix.window-test";
  // Frames from anywhere, so that a frame's load reaches the navigation filter.
  context.config.page_csp = "default-src 'self' 'unsafe-inline'; frame-src *";
  context.config.global_page_api = true;
  context.assets = std::make_shared<const shell::AssetTable>(std::move(assets));
  context.page_permissions = app::page_permissions();
  context.global_api_scripts = std::vector<std::string>{shell::page_api_script()};
  return context;
}

bool test_commands(shell::Invocation& call) {
  if (call.command == "test_echo") {
    call.reply.resolve(std::get<shell::JsonArgs>(call.body).tree().dump());
    return true;
  }
  if (call.command == "test_bytes") {
    const auto* bytes = std::get_if<std::vector<uint8_t>>(&call.body);
    if (bytes == nullptr) {
      call.reply.reject(json("expected a byte payload").dump());
      return true;
    }
    unsigned sum = 0;
    for (uint8_t b : *bytes) sum += b;
    call.reply.resolve(json{{"length", bytes->size()}, {"sum", sum}}.dump());
    return true;
  }
  if (call.command == "test_report") {
    std::printf("report %s\n", std::get<shell::JsonArgs>(call.body).tree().dump().c_str());
    std::fflush(stdout);
    call.reply.resolve("null");
    return true;
  }
  if (call.command == "test_emit") {
    const json args = std::get<shell::JsonArgs>(call.body).tree();
    const std::string event = args.at("event");
    const int count = args.at("count");
    const size_t size = args.at("size");
    auto emit_all = [app = call.app, event, count, size] {
      const std::string data(size, 'x');
      for (int i = 0; i < count; ++i)
        (void)app.emit(event, json{{"seq", i}, {"data", data}}.dump());
    };
    if (args.value("thread", true)) {
      std::thread(emit_all).detach();
    } else {
      emit_all();
    }
    call.reply.resolve("null");
    return true;
  }
  return bridge::dispatch_command(call);
}

}  // namespace

int main(int argc, char** argv) {
  os::save_program_args(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_test_app PAGE [--fail-setup] [--label LABEL]\n");
    return 2;
  }
  const std::string page = argv[1];
  bool fail_setup = false;
  std::string label = "main";
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fail-setup") == 0) {
      fail_setup = true;
    } else if (std::strcmp(argv[i], "--label") == 0 && i + 1 < argc) {
      label = argv[++i];
    } else {
      std::fprintf(stderr, "window_test_app: unknown argument %s\n", argv[i]);
      return 2;
    }
  }

  shell::Builder builder;
  builder.manage(std::make_unique<bridge::TermState>());
  builder.command_handler(test_commands);
  builder.setup([page, fail_setup, label](shell::App& app) -> os::Result<void> {
    if (fail_setup) return os::error("forced setup failure");
    auto window =
        shell::WindowBuilder(app, label, page)
            .title("window test")
            .inner_size(app::MAIN_WINDOW_SIZE)
            .min_inner_size(app::MAIN_WINDOW_MIN_SIZE)
            .on_navigation([](const shell::Url& url) {
              const bool allowed = app::allow_navigation(url);
              std::printf("navigation %s %s\n", allowed ? "allowed" : "refused", url.href.c_str());
              std::fflush(stdout);
              return allowed;
            })
            .build();
    if (!window) return std::move(window).take_error();
    return {};
  });

  std::vector<std::vector<uint8_t>> storage;
  auto app = std::move(builder).build(test_context(test_assets(storage)));
  if (!app) {
    std::fprintf(stderr, "Failed to start the window test app: %s\n", app.error().c_str());
    return 101;
  }
  app->run([](const shell::AppHandle& handle, const shell::RunEvent& event) {
    const char* kind = event.kind == shell::RunEventKind::kReady           ? "ready"
                       : event.kind == shell::RunEventKind::kExitRequested ? "exit-requested"
                                                                           : "exit";
    std::printf("run event %s\n", kind);
    std::fflush(stdout);
    if (event.kind == shell::RunEventKind::kExit) {
      bridge::stop_session(handle.state<bridge::TermState>());
    }
  });
}
