#pragma once
// Anonymous pipes and blocking I/O on pipe ends.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"
#include "os/handle.h"

namespace os {

struct Pipe {
  FileHandle read_end;
  FileHandle write_end;
};

// A new anonymous pipe whose ends are not inherited by child processes
// (close-on-exec on Linux, not inheritable on Windows).
Result<Pipe> make_pipe();

// Reads up to out.size() bytes, blocking until at least one byte or the end is there.
// Returns the count read; 0 is the end of the stream (a closed or broken pipe reads as the end).
// An interrupted read is repeated.
Result<size_t> read_some(const FileHandle& h, std::span<uint8_t> out);

// Writes some of the bytes, blocking; returns the count accepted (may be less than asked).
// An interrupted write is repeated. A broken pipe is an error.
Result<size_t> write_some(const FileHandle& h, std::span<const uint8_t> bytes);

// Writes every byte; a write that accepts 0 bytes counts as failed.
Result<void> write_all(const FileHandle& h, std::span<const uint8_t> bytes);

}  // namespace os
