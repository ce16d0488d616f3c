#!/usr/bin/env python3
"""Drives the demo host through its launch script, as the terminal window starts it, over pipes.

Usage: demo_host_test.py RUNTIME_SHELL LAUNCH_SCRIPT
"""
import os
import random
import re
import select
import struct
import subprocess
import sys
import tempfile
import time
import unittest

SHELL_EXE, LAUNCH_SH = sys.argv[1:3]
WAIT = 15.0


class Host:
    def __init__(self, rows=24, cols=80, **env):
        self.home = tempfile.TemporaryDirectory()
        environment = dict(os.environ, SHELL="/bin/bash", HOME=self.home.name, **env)
        self.proc = subprocess.Popen(
            [SHELL_EXE, LAUNCH_SH, str(rows), str(cols)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=environment, start_new_session=True)
        self.pending = b""
        self.frames = []  # (kind, payload) in arrival order
        self.eof = False

    def send(self, kind, payload=b""):
        self.proc.stdin.write(kind + struct.pack(">I", len(payload)) + payload)
        self.proc.stdin.flush()

    def type(self, text):
        self.send(b"I", text.encode())

    def output(self):
        return b"".join(p for k, p in self.frames if k == b"O")

    def exit_codes(self):
        return [struct.unpack(">i", p)[0] for k, p in self.frames if k == b"E"]

    def pump_until(self, done, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while not done():
            if self.eof:
                raise AssertionError(f"output ended first; output so far: {self.output()[-400:]!r}")
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"timed out; output so far: {self.output()[-400:]!r}")
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.proc.stdout.fileno(), 1 << 20)
            if not chunk:
                self.eof = True
                continue
            self.pending += chunk
            while len(self.pending) >= 5:
                (length,) = struct.unpack(">I", self.pending[1:5])
                if len(self.pending) < 5 + length:
                    break
                self.frames.append((self.pending[:1], self.pending[5:5 + length]))
                self.pending = self.pending[5 + length:]

    def wait_for_text(self, pattern):
        regex = re.compile(pattern)
        self.pump_until(lambda: regex.search(self.output()))
        return regex.search(self.output())

    def wait_end(self):
        self.pump_until(lambda: self.eof)
        return self.proc.wait(timeout=WAIT)

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, 9)
            self.proc.wait(timeout=WAIT)
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except OSError:
                pass
        # The shell has a session of its own and outlives the killed host by a moment: on the
        # hang-up it may still write its history into the home folder being removed.
        for _ in range(50):
            try:
                self.home.cleanup()
                return
            except OSError:
                time.sleep(0.1)
        self.home.cleanup()


def running(pattern):
    return subprocess.run(["pgrep", "-f", pattern], capture_output=True).returncode == 0


class DemoHostTest(unittest.TestCase):
    def host(self, *args, **kwargs):
        host = Host(*args, **kwargs)
        self.addCleanup(host.close)
        return host

    def test_command_output_then_exit_status(self):
        host = self.host()
        host.type('echo h""i\n')  # the echo of the command line itself does not hold "hi"
        host.wait_for_text(rb"\bhi\r\n")
        host.type("exit 3\n")
        self.assertEqual(host.wait_end(), 0)
        self.assertEqual(host.exit_codes(), [3])
        self.assertEqual(host.frames[-1][0], b"E", "the Exit frame comes last")

    def test_initial_size_and_resize_reach_the_terminal(self):
        host = self.host(30, 100)
        host.type('echo "size=$(stty size)"\n')
        host.wait_for_text(rb"size=30 100\r\n")
        host.send(b"R", struct.pack(">HH", 40, 120))
        host.type('echo "size=$(stty size)"\n')
        host.wait_for_text(rb"size=40 120\r\n")

    def test_input_split_across_frames_is_one_stream(self):
        host = self.host()
        command = 'echo "joined:é€"\n'.encode()
        for i in range(len(command)):
            host.send(b"I", command[i:i + 1])
        host.wait_for_text('joined:é€\r\n'.encode())

    def test_stop_hangs_up_the_shell_and_its_foreground_job(self):
        marker = f"sleep {random.randint(100000, 999999)}"
        host = self.host()
        host.type(marker + "\n")
        deadline = time.monotonic() + WAIT
        while not running(marker):
            self.assertLess(time.monotonic(), deadline, "the foreground job never started")
            time.sleep(0.05)
        host.send(b"X")
        self.assertEqual(host.wait_end(), 0)
        self.assertEqual(len(host.exit_codes()), 1)
        deadline = time.monotonic() + WAIT
        while running(marker):
            self.assertLess(time.monotonic(), deadline, "the foreground job outlived the hang-up")
            time.sleep(0.05)

    def test_stop_ends_a_shell_that_ignores_the_hang_up(self):
        host = self.host()
        host.type("trap '' HUP; exec sleep 300 </dev/null\n")
        host.pump_until(lambda: b"sleep 300" in host.output())
        time.sleep(0.3)
        started = time.monotonic()
        host.send(b"X")
        self.assertEqual(host.wait_end(), 0)
        self.assertLess(time.monotonic() - started, WAIT)
        self.assertEqual(len(host.exit_codes()), 1)

    def test_end_of_input_ends_the_host(self):
        host = self.host()
        host.type('echo rea""dy\n')
        host.wait_for_text(rb"ready\r\n")
        host.proc.stdin.close()
        self.assertEqual(host.wait_end(), 0)

    def test_a_shell_killed_by_a_signal_reports_128_plus_the_signal(self):
        host = self.host()
        host.type("kill -KILL $$\n")
        host.wait_end()
        self.assertEqual(host.exit_codes(), [137])

    def test_start_dir(self):
        with tempfile.TemporaryDirectory() as start:
            host = self.host(TAMBLIX_START_DIR=start)
            host.type('echo "[$PWD]"\n')
            host.wait_for_text(re.escape(f"[{start}]\r\n".encode()))

    def test_a_missing_start_dir_keeps_the_current_directory(self):
        host = self.host(TAMBLIX_START_DIR="/nonexistent/start")
        host.type('echo "[$PWD]"\n')
        host.wait_for_text(re.escape(f"[{os.getcwd()}]\r\n".encode()))

    def test_a_flood_arrives_whole_in_frames_within_the_limit(self):
        host = self.host()
        size = 3_000_000
        host.type(f"head -c {size} /dev/zero | tr '\\0' a; echo; exit 0\n")
        host.wait_end()
        self.assertEqual(host.exit_codes(), [0])
        self.assertGreaterEqual(host.output().count(b"a"), size)
        outputs = [p for k, p in host.frames if k == b"O"]
        self.assertLessEqual(max(len(p) for p in outputs), 1 << 20)
        print(f"\n{size} bytes arrived in {len(outputs)} Output frames", file=sys.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
