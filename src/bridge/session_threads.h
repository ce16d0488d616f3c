#pragma once
// The three threads of a session and the output event.

#include <cstddef>
#include <cstdint>
#include <span>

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
// Reassembles output frames, emits output, keeps the exit code, ends the session at the end.
void run_output_reader(shell::AppHandle app, os::FileHandle host_stdout);

// "term:output" with the bytes in standard Base64 (padded); a failed emit is ignored.
void emit_output(const shell::AppHandle& app, std::span<const uint8_t> bytes);

}  // namespace bridge
