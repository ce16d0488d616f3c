#pragma once
// The three threads of a session and the output event.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bridge/frame_queue.h"
#include "os/handle.h"
#include "shell/app_handle.h"

namespace bridge {

inline constexpr size_t OUTPUT_READ_SIZE = 65536;
inline constexpr size_t DIAGNOSTICS_READ_SIZE = 4096;

// Writes queued frames whole to the host's standard input until the queue ends or a write fails;
// then releases the receiving end and closes standard input.
void run_input_writer(FrameReceiver frames, os::FileHandle host_stdin);
// Passes standard error to the page, a carriage return before every line feed.
void run_diagnostics_reader(shell::AppHandle app, os::FileHandle host_stderr);
// Reassembles output frames, emits output, keeps the exit code, ends the session at the end:
// takes the session out of TermState, waits for the host (at the end of the stream at most
// STOP_GRACE, then, or at once after a failed read or an over-long frame, stops it as
// stop_session does, since it may still run), releases it, then emits "term:exit" with the last
// exit code (1 when none came).
void run_output_reader(shell::AppHandle app, os::FileHandle host_stdout);

// A copy of one chunk of standard error with a carriage return put before every line feed
// (CR LF becomes CR CR LF); each chunk is converted on its own.
std::vector<uint8_t> insert_carriage_returns(std::span<const uint8_t> chunk);

// "term:output" with the bytes in standard Base64 (padded); a failed emit is ignored.
void emit_output(const shell::AppHandle& app, std::span<const uint8_t> bytes);

}  // namespace bridge
