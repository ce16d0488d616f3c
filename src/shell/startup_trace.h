#pragma once
// Start-up marks for the whole-program benchmark. With TAMBLIX_TERMINAL_TRACE set, each mark is
// written to standard error as the line "tamblix-trace NAME NANOSECONDS" (the monotonic clock,
// which the benchmark and the test host share); without it a mark costs one test of a flag read
// once.

namespace shell {

void trace_mark(const char* name);

}  // namespace shell
