#pragma once
// An event sink that records every event, for tests. Thread-safe; waits are bounded.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/event_sink.h"

namespace test_support {

struct RecordedEvent {
  std::string name;
  std::string payload;  // JSON text as emitted
  bool operator==(const RecordedEvent&) const = default;
};

class RecordingSink : public shell::EventSink {
 public:
  using Events = std::vector<RecordedEvent>;

  os::Result<void> emit(std::string_view event, std::string payload_json) override;

  Events events() const;

  // Waits until `done` holds for the events recorded so far, at most `timeout`; true if it did.
  // `done` runs under the sink's lock: it must not call the sink.
  bool wait_until(const std::function<bool(const Events&)>& done,
                  std::chrono::milliseconds timeout) const;
  // The first event of that name, waiting at most `timeout` for it.
  std::optional<RecordedEvent> wait_for(std::string_view name,
                                        std::chrono::milliseconds timeout) const;

  // Runs on the emitting thread for each event, before it is recorded.
  void on_emit(std::function<void(const RecordedEvent&)> hook);
  // From now on every emit fails (after being recorded), as a closed page would.
  void set_failing(bool failing);

  // output_bytes_of(events()).
  std::string output_bytes() const;
  // How many events of that name were recorded.
  size_t count(std::string_view name) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Events events_;
  std::function<void(const RecordedEvent&)> hook_;
  bool failing_ = false;
};

// The bytes of every "term:output" event of `events`, decoded and joined in order. (For
// wait_until's condition, which must not call back into the sink.)
std::string output_bytes_of(const RecordingSink::Events& events);

// The bytes that a "term:output" payload (a JSON string of standard Base64) carries. Written
// here apart from the program's encoder. Throws std::runtime_error on a malformed payload.
std::string decode_output_payload(const std::string& json);

}  // namespace test_support
