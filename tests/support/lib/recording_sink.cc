/*
 * Records every emitted event under one mutex and wakes all waiters after each append, so
 * wait_until and wait_for re-check their condition as events arrive. The emit hook is copied out
 * under the lock and run outside it, so a hook may call the sink itself. The failing flag is read
 * in the same locked step as the append, so a failing emit still leaves its event recorded. Output
 * bytes are rebuilt from "term:output" payloads by a Base64 decoder of its own.
 */
#include "support/lib/recording_sink.h"

#include <stdexcept>

namespace test_support {

os::Result<void> RecordingSink::emit(std::string_view event, std::string payload_json) {
  RecordedEvent recorded{std::string(event), std::move(payload_json)};
  // A copy, so that an on_emit on another thread cannot replace the hook while it runs.
  std::function<void(const RecordedEvent&)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = hook_;
  }
  if (hook) hook(recorded);
  bool failing;
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(recorded));
    failing = failing_;
  }
  // Notified after the lock is released; each waiter then re-runs its condition on the new list.
  changed_.notify_all();
  if (failing) return os::error("the page is gone");
  return {};
}

RecordingSink::Events RecordingSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool RecordingSink::wait_until(const std::function<bool(const Events&)>& done,
                               std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate is checked before any wait, so events already recorded settle it at once;
  // spurious wakeups only cause a re-check.
  return changed_.wait_for(lock, timeout, [&] { return done(events_); });
}

std::optional<RecordedEvent> RecordingSink::wait_for(std::string_view name,
                                                     std::chrono::milliseconds timeout) const {
  std::optional<RecordedEvent> found;
  // The return value is not needed: `found` is set only when a match was seen, and stays empty on
  // timeout.
  wait_until(
      [&](const Events& events) {
        for (const RecordedEvent& e : events) {
          if (e.name == name) {
            found = e;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

void RecordingSink::on_emit(std::function<void(const RecordedEvent&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void RecordingSink::set_failing(bool failing) {
  std::lock_guard lock(mutex_);
  failing_ = failing;
}

std::string RecordingSink::output_bytes() const {
  return output_bytes_of(events());
}

std::string output_bytes_of(const RecordingSink::Events& events) {
  std::string out;
  for (const RecordedEvent& e : events) {
    if (e.name == "term:output") out += decode_output_payload(e.payload);
  }
  return out;
}

size_t RecordingSink::count(std::string_view name) const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  // The bool adds 0 or 1.
  for (const RecordedEvent& e : events_) n += e.name == name;
  return n;
}

std::string decode_output_payload(const std::string& json) {
  // Only the surrounding quotes are stripped; no JSON unescaping is done.
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') {
    throw std::runtime_error("not a JSON string: " + json.substr(0, 40));
  }
  const std::string_view text = std::string_view(json).substr(1, json.size() - 2);
  // An empty payload ("") passes with empty text and decodes to "".
  if (text.size() % 4 != 0) throw std::runtime_error("Base64 length not a multiple of 4");
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    uint32_t acc = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // '=' is padding only in the last group, at position 3, or at position 2 when position 3 is
      // '=' too. Example "QQ==": Q is 16, so acc is (16<<6|16)<<12 = 4259840, pad 2, and one byte
      // 65 ('A') comes out.
      if (c == '=' && last && j >= 2 && (j == 3 || text[i + 3] == '=')) {
        ++pad;
        acc <<= 6;
        continue;
      }
      const int v = value(c);
      if (v < 0 || pad > 0) throw std::runtime_error("bad Base64 character");
      acc = (acc << 6) | uint32_t(v);
    }
    // Each group holds 24 bits; the top byte is always kept, and each pad drops one trailing byte.
    out += char(acc >> 16);
    if (pad < 2) out += char((acc >> 8) & 255);
    if (pad < 1) out += char(acc & 255);
  }
  return out;
}

}  // namespace test_support
