#include "bridge/session_threads.h"

#include <algorithm>
#include <string>
#include <utility>

#include "bridge/base64.h"
#include "bridge/frame.h"
#include "bridge/stop_session.h"
#include "bridge/term_state.h"
#include "os/pipe.h"

namespace bridge {

void run_input_writer(FrameReceiver frames, os::FileHandle host_stdin) {
  while (std::optional<Frame> frame = frames.receive()) {
    if (!os::write_all(host_stdin, *frame)) break;  // the frame in hand is dropped
  }
  frames.release();  // frames still queued are dropped; later sends fail
  host_stdin.reset();
}

std::vector<uint8_t> insert_carriage_returns(std::span<const uint8_t> chunk) {
  std::vector<uint8_t> out;
  out.reserve(chunk.size() + 16);
  for (uint8_t b : chunk) {
    if (b == '\n') out.push_back('\r');
    out.push_back(b);
  }
  return out;
}

void run_diagnostics_reader(shell::AppHandle app, os::FileHandle host_stderr) {
  std::vector<uint8_t> buffer(DIAGNOSTICS_READ_SIZE);
  for (;;) {
    os::Result<size_t> n = os::read_some(host_stderr, buffer);
    if (!n || *n == 0) break;
    emit_output(app, insert_carriage_returns(std::span(buffer).first(*n)));
  }
  host_stderr.reset();
}

void run_output_reader(shell::AppHandle app, os::FileHandle host_stdout) {
  std::vector<uint8_t> buffer(OUTPUT_READ_SIZE);
  FrameReassembler reassembler;
  HostFrame frame;
  int32_t exit_code = 1;
  bool stream_ended = false;  // as opposed to a failed read or an over-long frame

  for (;;) {
    os::Result<size_t> n = os::read_some(host_stdout, buffer);
    if (!n) break;
    if (*n == 0) {
      stream_ended = true;
      break;
    }
    reassembler.feed(std::span(buffer).first(*n));
    FrameReassembler::Step step;
    while ((step = reassembler.next(frame)) == FrameReassembler::Step::kFrame) {
      if (frame.kind == static_cast<uint8_t>(FrameKind::Output)) {
        emit_output(app, frame.payload);
      } else if (frame.kind == static_cast<uint8_t>(FrameKind::Exit)) {
        if (std::optional<int32_t> code = exit_code_of(frame.payload)) exit_code = *code;
      }
    }
    if (step == FrameReassembler::Step::kOverLong) break;
  }

  // Free the buffers now: the end path may wait a while.
  buffer = std::vector<uint8_t>();
  frame = HostFrame();
  reassembler = FrameReassembler();

  if (!stream_ended) {
    // Nothing more is read: a host blocked writing to us sees a broken pipe at once.
    host_stdout.reset();
  }

  std::optional<HostSession> session = app.state<TermState>().take();
  if (session) {
    // A host that closed its output usually exits at once, and the wait on the process sees
    // that the moment it happens. One that keeps running can never show anything again, and
    // would hold the page's input and a later start's place: after the grace, or at once when
    // the host may still write to a pipe nobody reads, it is stopped in order (Stop, grace,
    // kill).
    if (stream_ended && session->child.process.wait_for(STOP_GRACE) == os::ExitCheck::kExited) {
      drop_session(std::move(*session));
    } else {
      stop_taken_session(std::move(*session));
    }
  }

  (void)app.emit("term:exit", std::to_string(exit_code));
  host_stdout.reset();
}

void emit_output(const shell::AppHandle& app, std::span<const uint8_t> bytes) {
  // Encoded through a small buffer and appended: the text is written once, with no
  // zero-filling of a string of the full size first.
  constexpr size_t kInChunk = 3 * 1024;
  char encoded[base64_encoded_size(kInChunk)];
  std::string payload;
  payload.reserve(base64_encoded_size(bytes.size()) + 2);
  payload += '"';
  while (!bytes.empty()) {
    const std::span<const uint8_t> part = bytes.first(std::min(kInChunk, bytes.size()));
    base64_encode_to(part, encoded);
    payload.append(encoded, base64_encoded_size(part.size()));
    bytes = bytes.subspan(part.size());
  }
  payload += '"';
  (void)app.emit("term:output", std::move(payload));
}

}  // namespace bridge
