/*
 * Tests remote_debugging_port, which reads a browser argument string and returns the port of the
 * --remote-debugging-port= switch, or nothing. Arguments may be separated by spaces or tabs,
 * leading zeros are accepted, and when the switch repeats only its last value counts. Nothing is
 * returned for a missing or empty value, zero, values above 65535, non-digits, a space instead of
 * "=", or a switch glued to a preceding word.
 */
#include "shell/browser_args.h"

#include <gtest/gtest.h>

namespace {

TEST(RemoteDebuggingPort, ReadFromTheSwitch) {
  EXPECT_EQ(shell::remote_debugging_port("--remote-debugging-port=9222"), 9222);
  EXPECT_EQ(
      shell::remote_debugging_port("--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
                                   "--remote-debugging-port=09222"),
      9222);
  // The later switch wins (65535, not 1), and a tab separates arguments just as a space does.
  EXPECT_EQ(
      shell::remote_debugging_port("--remote-debugging-port=1 --x\t--remote-debugging-port=65535"),
      65535);
}

TEST(RemoteDebuggingPort, NothingWithoutAUsablePort) {
  // The last case shows a bad final occurrence yields nothing, even though an earlier one was
  // valid.
  for (const char* args : {"", "--disable-features=x", "--remote-debugging-port=",
                           "--remote-debugging-port=0", "--remote-debugging-port=00000",
                           "--remote-debugging-port=65536", "--remote-debugging-port=99999",
                           "--remote-debugging-port=123456", "--remote-debugging-port=92a2",
                           "--remote-debugging-port 9222", "x--remote-debugging-port=9222",
                           "--remote-debugging-port=9222 --remote-debugging-port=bad"}) {
    EXPECT_FALSE(shell::remote_debugging_port(args)) << args;
  }
}

}  // namespace
