#!/usr/bin/env python3
"""Window tests, each on a private Xvfb (tools/with-xvfb.sh): start the real program or the window
test app, find its window from outside, act on it as a user would, and check what the process does.

Usage: window_tests.py CASE --program PATH --test-app PATH --test-host PATH
Every wait is bounded; a process left running is killed at the end."""

import argparse
import atexit
import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

WAIT = 30  # seconds, for anything the test waits on


_scratch = []


def scratch_dir(prefix):
    path = tempfile.mkdtemp(prefix=prefix)
    _scratch.append(path)
    return path


@atexit.register
def _remove_scratch():
    for path in _scratch:
        shutil.rmtree(path, ignore_errors=True)


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(what, predicate, timeout=WAIT, interval=0.1):
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def run_tool(*args):
    result = subprocess.run(args, capture_output=True, text=True, timeout=WAIT)
    return result.returncode, result.stdout


def find_windows(title_regex):
    code, out = run_tool("xdotool", "search", "--onlyvisible", "--name", title_regex)
    return [int(line) for line in out.split()] if code == 0 else []


def window_title(window):
    code, out = run_tool("xprop", "-id", str(window), "WM_NAME")
    if code != 0 or "=" not in out:
        return None
    return out.split("=", 1)[1].strip().strip('"')


def window_size(window):
    code, out = run_tool("xwininfo", "-id", str(window))
    check(code == 0, f"xwininfo failed for window {window}")
    fields = {}
    for line in out.splitlines():
        if ":" in line:
            key, value = line.split(":", 1)
            fields[key.strip()] = value.strip()
    return int(fields["Width"]), int(fields["Height"])


def close_window(window):
    """Sends WM_DELETE_WINDOW, as a window manager does when the user closes the window."""
    code, _ = run_tool(os.environ["TAMBLIX_CLOSE_WINDOW"], str(window))
    check(code == 0, f"the close message could not be sent to window {window}")


class Program:
    """A started process with its output collected in files."""

    def __init__(self, args, env=None, scratch=None):
        self.scratch = scratch or scratch_dir("window-test-")
        self.out_path = os.path.join(self.scratch, "stdout")
        self.err_path = os.path.join(self.scratch, "stderr")
        full_env = dict(os.environ)
        # The web view's data folder goes to a scratch folder, not the user's.
        full_env["XDG_DATA_HOME"] = os.path.join(self.scratch, "data")
        full_env.update(env or {})
        for name, value in list(full_env.items()):
            if value is None:
                del full_env[name]
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(args, stdout=out, stderr=err, env=full_env,
                                            stdin=subprocess.DEVNULL)

    def stdout(self):
        with open(self.out_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr(self):
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait(self, timeout=WAIT):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the process did not end within {timeout} s")

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=WAIT)

    def window(self, title_regex):
        def found():
            check(self.process.poll() is None,
                  f"the process ended early with status {self.process.returncode}:\n"
                  f"{self.stderr()}")
            return find_windows(title_regex)
        windows = wait_until(f"a window titled {title_regex!r}", found)
        check(len(windows) == 1, f"expected one window, found {windows}")
        return windows[0]

    def title_becomes(self, window, prefix, timeout=WAIT):
        return wait_until(f"the title to start with {prefix!r}",
                          lambda: (lambda t: t if t and t.startswith(prefix) else None)(
                              window_title(window)), timeout=timeout)


def page_title_reports(o, page, prefix, expected, timeout=WAIT):
    """Runs the test app on a page that reports its result in the window title, and checks it."""
    app = Program([o.test_app, page])
    try:
        window = app.window(f"^(window test|{prefix}.*)$")
        title = app.title_becomes(window, prefix, timeout)
        check(title == expected, title)
    finally:
        app.kill()


def test_root(test_host, script):
    """A program root whose runtime shell is the scripted test host."""
    root = scratch_dir("window-root-")
    bin_dir = os.path.join(root, "runtime", "usr", "bin")
    os.makedirs(bin_dir)
    os.symlink(os.path.abspath(test_host), os.path.join(bin_dir, "bash.exe"))
    script_dir = os.path.join(root, "app", "build", "windows")
    os.makedirs(script_dir)
    with open(os.path.join(script_dir, "launch.sh"), "w") as f:
        f.write("# started by the test host, which ignores it\n")
    return {"TAMBLIX_TERMINAL_ROOT": root, "TAMBLIX_TEST_HOST_SCRIPT": script}


def read_log(path):
    try:
        with open(path) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def answers_http(port):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=2) as response:
            return response.status == 200
    except OSError:
        return False


class LoopbackServer:
    """A web server of another origin on 127.0.0.1: answers every GET with one document and
    keeps the bodies that pages POST to it."""

    def __init__(self, document):
        self.posted = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = document.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                server.posted.append(self.rfile.read(length).decode())
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def not_allowed(command):
    return f"command `{command}` is not allowed by access control"


def reports(program):
    """The test_report lines of the test app, as JSON values."""
    return [json.loads(line[len("report "):]) for line in program.stdout().splitlines()
            if line.startswith("report ")]


# ---- cases on the window test app


def click(window, x, y):
    run_tool("xdotool", "mousemove", "--window", str(window), str(x), str(y))
    run_tool("xdotool", "click", "1")


def test_app_navigation_stays(o):
    app = Program([o.test_app, "nav.html"])
    try:
        window = app.window("^navigating$")
        # Script navigations first: a location change, window.open, a frame from elsewhere.
        title = app.title_becomes(window, "click ")
        check(title == "click shellapp://localhost/nav.html", title)
        # Then a user's clicks: a button calling window.open, a target=_blank link.
        click(window, 500, 150)
        time.sleep(0.5)
        click(window, 500, 500)
        title = app.title_becomes(window, "landed ")
        out = app.stdout()
        for url in ("https://example.invalid/", "https://example.invalid/frame",
                    "https://example.invalid/popup", "https://example.invalid/blank"):
            check(f"navigation refused {url}\n" in out, f"no refusal of {url}:\n{out}")
        check("navigation allowed shellapp://localhost/nav.html" in out, out)
        check("allowed https://example.invalid" not in out, out)
        # The page went on after every refusal, and its own navigation still works.
        check(title == "landed shellapp://localhost/landed.html", title)
        check(len(find_windows(".")) == 1, "another window was opened")
    finally:
        app.kill()


def test_app_page_calls(o):
    page_title_reports(o, "ipc.html", "ipc ", "ipc ok")


def test_app_call_names_read_whole(o):
    # A name is compared whole: with a NUL or an unpaired surrogate it names nothing, the call
    # does not run (no frame reaches the host, the title stays), and a name that is not
    # well-formed text is named in the refusal with its invalid parts replaced.
    log = os.path.join(scratch_dir("window-host-"), "host.log")
    app = Program([o.test_app, "names.html"], env=test_root(o.test_host, f"log {log}"))
    try:
        found = wait_until("the page's report", lambda: reports(app))
        not_found = lambda name: {"ok": False, "error": f"command `{name}` not found"}
        expected = [
            not_found("term_input\ufffdzz"), not_found("term_input\ufffd"),
            not_found("term_input\x00x"),
            not_found("term_resize\ufffd"), not_found("term_resize\ufffd"),
            not_found("term_resize\x00"),
            {"ok": False, "error": not_allowed("shell:window|set_title\x00x")},
            not_found("shell:window|set_title\ufffd"), not_found("shell:window|set_title\ufffd"),
            not_found("nope\ufffdx"), not_found("nope\ufffdx"), not_found("nope\x00x"),
        ]
        results = found[0]["results"]
        check(len(results) == len(expected), f"results {results}")
        for got, want in zip(results, expected):
            check(got == want, f"{got!r}, expected {want!r}")
        check(found[0]["title"] == "window test", f"title {found[0]['title']!r}")
        # The marker is the only frame the host reads.
        wait_until("the marker input", lambda: any(line.startswith("I ") for line in read_log(log)))
        frames = [line for line in read_log(log) if not line.startswith("args")]
        check(frames == ["I 1 5a"], f"the host read {frames}")
    finally:
        app.kill()


def test_app_events_in_order(o):
    page_title_reports(o, "events.html", "events ", "events ok 3000", timeout=90)


def test_app_events_after_reload(o):
    page_title_reports(o, "reload.html", "reload ", "reload ok")


def test_app_events_beside_a_stray_pull(o):
    page_title_reports(o, "stray_pull.html", "stray ", "stray ok")


def test_app_page_closes_window(o):
    app = Program([o.test_app, "close.html"])
    try:
        status = app.wait()
        check(status == 0, f"status {status}: {app.stderr()}")
        out = app.stdout()
        check(out.index("run event ready") < out.index("run event exit-requested")
              < out.index("run event exit\n"), out)
    finally:
        app.kill()


def test_app_label_rule(o):
    # The grants name the window "main" only: in a window with another label every shell
    # operation is refused, while the program's commands are served in both.
    program_outcomes = {
        "test_echo": {"ok": True, "value": {"x": 1}},
        "term_resize": {"ok": False, "error": "command `term_resize`: missing argument `rows`"},
        "no_such_command": {"ok": False, "error": "command `no_such_command` not found"},
    }
    granted = {
        "listen": {"ok": True},
        "shell:window|set_title": {"ok": True, "value": None},
        "shell:window|title": {"ok": True, "value": "label page"},
        "shell:application|name": {"ok": True, "value": "window-test-app"},
        "shell:paths|join": {"ok": True, "value": "a/b"},
        "shell:events|emit": {"ok": True, "value": None},
    }
    for label in ("main", "other", "Main", "main2"):
        app = Program([o.test_app, "label.html", "--label", label])
        try:
            found = wait_until("the page's report", lambda: reports(app))
            check(len(found) == 1, f"{label}: {found}")
            check(found[0]["label"] == label, f"{label}: {found[0]}")
            results = found[0]["results"]
            expected = dict(program_outcomes)
            expected["shell:window|minimize"] = {"ok": False,
                                                 "error": not_allowed("shell:window|minimize")}
            for name, outcome in granted.items():
                if label == "main":
                    expected[name] = outcome
                else:
                    command = "shell:events|listen" if name == "listen" else name
                    expected[name] = {"ok": False, "error": not_allowed(command)}
            for name, outcome in expected.items():
                check(results.get(name) == outcome,
                      f"{label}: {name} gave {results.get(name)}, expected {outcome}")
            window = app.window("^(window test|label page)$")
            title = window_title(window)
            check(title == ("label page" if label == "main" else "window test"),
                  f"{label}: title {title!r}")
        finally:
            app.kill()


# The frame's document: it has no page API (that is for the top document only), so it posts to
# the shell's message channel itself and sends the raw answers back to the test's server.
FRAME_DOCUMENT = """<!doctype html><html><body><script>
const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.shell;
const calls = [
  ['test_report', { from: 'frame' }],
  ['test_echo', { x: 1 }],
  ['term_start', { rows: 24, cols: 80 }],
  ['shell:application|name', {}],
  ['shell:window|set_title', { title: 'from frame' }],
  ['shell:events|listen', { event: 'test:frame', handler: 1 }],
];
(async () => {
  const answers = { api: typeof window.__desktopShell, channel: !!channel };
  if (channel) {
    for (const [cmd, args] of calls) {
      try {
        answers[cmd] = String(await channel.postMessage({ cmd, args: JSON.stringify(args) }));
      } catch (error) {
        answers[cmd] = 'thrown ' + error;
      }
    }
  }
  await fetch('/result', { method: 'POST', body: JSON.stringify(answers) });
})();
</script></body></html>"""


def test_app_frame_of_another_origin(o):
    # The navigation filter lets the local app host name through, and this test app's policy
    # allows frames: a frame of another origin inside the local page, in window "main". The
    # page API is not there, but the message channel is: every call from it must be refused.
    server = LoopbackServer(FRAME_DOCUMENT)
    app = Program([o.test_app, f"frame.html?port={server.port}"])
    try:
        window = app.window("^(window test|frame loaded|from frame)$")
        posted = wait_until("the frame's answers", lambda: server.posted)
        answers = json.loads(posted[0])
        check(answers.pop("api") == "undefined", f"the frame has the page API: {answers}")
        check(answers.pop("channel") is True, "the frame cannot reach the message channel")
        for command, answer in answers.items():
            check(answer.startswith("0") and json.loads(answer[1:]) == not_allowed(command),
                  f"{command} from the frame: {answer}")
        app.title_becomes(window, "frame loaded")
        check(window_title(window) == "frame loaded", window_title(window))
        check(reports(app) == [], f"a call of the frame reached the program: {reports(app)}")
        check(f"navigation allowed http://shellapp.localhost:{server.port}/frame.html"
              in app.stdout(), app.stdout())
    finally:
        app.kill()
        server.close()


def test_app_setup_error(o):
    app = Program([o.test_app, "ipc.html", "--fail-setup"])
    try:
        status = app.wait()
        check(status == 101, f"status {status}")
        check("forced setup failure" in app.stderr(), app.stderr())
        check("run event" not in app.stdout(), "a run event came: " + app.stdout())
    finally:
        app.kill()


# ---- cases on the program


def program_build_error(o):
    app = Program([o.program], env={"DISPLAY": None, "WAYLAND_DISPLAY": None})
    try:
        status = app.wait()
        check(status == 101, f"status {status}")
        check("Failed to start the Tamblix terminal window: " in app.stderr(), app.stderr())
    finally:
        app.kill()


def program_window_size_and_close(o):
    app = Program([o.program], env={"TAMBLIX_TERMINAL_DEBUG_PORT": None})
    try:
        window = app.window("^Tamblix$")
        wait_until("the content size 1040x680", lambda: window_size(window) == (1040, 680))
        # The compiled-in default window icon.
        code, icon = run_tool("xprop", "-id", str(window), "_NET_WM_ICON")
        check(code == 0 and "Icon (" in icon, f"no window icon: {icon[:200]}")
        run_tool("xdotool", "windowsize", str(window), "100", "100")
        time.sleep(1)
        width, height = window_size(window)
        check(width >= 480 and height >= 300, f"shrunk to {width}x{height}")
        run_tool("xdotool", "windowsize", str(window), "480", "300")
        wait_until("the size 480x300", lambda: window_size(window) == (480, 300))
        close_window(window)
        status = app.wait()
        check(status == 0, f"status {status}: {app.stderr()}")
        # The browser profile lives under the user's data folder, named by the identifier.
        profile = os.path.join(app.scratch, "data", "com.tamblix.cli.windows")
        check(os.path.isdir(profile), f"no browser profile folder {profile}")
    finally:
        app.kill()


def processes_under(path):
    code, out = run_tool("pgrep", "-f", path)
    return out.split() if code == 0 else []


def program_close_stops_session(o):
    # A host that ends on Stop, then one that ignores it and is killed after the grace period.
    for ignores_stop in (False, True):
        log = os.path.join(scratch_dir("window-host-"), "host.log")
        env = test_root(o.test_host, f"log {log}" + ("; ignore-stop" if ignores_stop else ""))
        app = Program([o.program], env=env)
        try:
            window = app.window("^Tamblix$")
            # The page starts the session by itself once its fonts are there.
            wait_until("the host to start", lambda: read_log(log))
            check(processes_under(env["TAMBLIX_TERMINAL_ROOT"]), "no host process found")
            start = time.monotonic()
            close_window(window)
            status = app.wait()
            took = time.monotonic() - start
            check(status == 0, f"status {status}: {app.stderr()}")
            check(took < 15, f"the program took {took:.1f} s to end")
            if ignores_stop:
                check(took > 4, f"the host was not given its grace period ({took:.1f} s)")
            lines = read_log(log)
            check(any(line.startswith("X 0") for line in lines), f"no Stop frame in {lines}")
            check(not processes_under(env["TAMBLIX_TERMINAL_ROOT"]), "the host still runs")
        finally:
            app.kill()


def program_close_after_session_ended(o):
    # The host reports 1 and ends: the page offers a restart; closing then finds no session.
    log = os.path.join(scratch_dir("window-host-"), "host.log")
    env = test_root(o.test_host, f"log {log}; exit-code 1; exit 0")
    app = Program([o.program], env=env)
    try:
        window = app.window("^Tamblix$")
        wait_until("the host to start", lambda: read_log(log))
        wait_until("the host to end", lambda: not processes_under(env["TAMBLIX_TERMINAL_ROOT"]))
        start = time.monotonic()
        close_window(window)
        status = app.wait()
        took = time.monotonic() - start
        check(status == 0, f"status {status}: {app.stderr()}")
        check(took < 4, f"the program took {took:.1f} s to end without a session")
        check(not any(line.startswith("X") for line in read_log(log)), "a Stop frame was sent")
    finally:
        app.kill()


def program_debug_port(o):
    for port_set in (False, True):
        port = free_port()
        env = {"TAMBLIX_TERMINAL_DEBUG_PORT": str(port) if port_set else None,
               "WEBKIT_INSPECTOR_HTTP_SERVER": None if port_set else f"127.0.0.1:{port}"}
        app = Program([o.program], env=env)
        try:
            window = app.window("^Tamblix$")
            if port_set:
                wait_until(f"the inspector on port {port}", lambda: answers_http(port))
            else:
                time.sleep(2)
                check(not answers_http(port), f"something answers on port {port}")
            close_window(window)
            check(app.wait() == 0, app.stderr())
        finally:
            app.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case")
    parser.add_argument("--program", required=True)
    parser.add_argument("--test-app", required=True)
    parser.add_argument("--test-host", required=True)
    options = parser.parse_args()
    case = globals().get(options.case)
    if case is None:
        print(f"unknown case {options.case}", file=sys.stderr)
        return 2
    try:
        case(options)
    except Failure as failure:
        print(f"FAIL {options.case}: {failure}", file=sys.stderr)
        return 1
    print(f"ok {options.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
