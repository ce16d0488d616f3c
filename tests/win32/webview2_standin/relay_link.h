#pragma once
// The stand-in's link to its browser: a loopback connection to the relay
// (browser_relay.mjs) on the Linux side, which runs the real page in Debian's Chromium. Messages
// go both ways framed as a 32-bit little-endian length, a kind byte and the body: kind 0 a JSON
// object, kind 1 (from the relay) a frame of what the page draws, as width, height and top-down
// BGRA rows. What arrives is handed to the UI thread's message loop in the order it came.

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace standin {

struct Frame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // top-down rows of BGRA
};

class RelayLink {
 public:
  // Connects to 127.0.0.1:`port`; an unconnected link when that fails (`connected()` false).
  // `on_message` and `on_frame` run on the UI thread (through `post`), `on_closed` once when the
  // relay goes.
  RelayLink(int port, std::function<void(nlohmann::json)> on_message,
            std::function<void()> on_frame, std::function<void()> on_closed);
  ~RelayLink();
  RelayLink(const RelayLink&) = delete;
  RelayLink& operator=(const RelayLink&) = delete;

  bool connected() const { return socket_ != kNoSocket; }
  void send(const nlohmann::json& message);
  // The newest frame, copied out under the link's lock.
  template <class Fn>
  void with_frame(Fn fn) {
    std::lock_guard<std::mutex> guard(frame_lock_);
    fn(static_cast<const Frame&>(frame_));
  }

 private:
  void read_loop();

  static constexpr uintptr_t kNoSocket = ~uintptr_t{0};  // INVALID_SOCKET
  uintptr_t socket_ = kNoSocket;                         // a SOCKET
  std::mutex send_lock_;
  std::mutex frame_lock_;
  Frame frame_;
  std::function<void(nlohmann::json)> on_message_;
  std::function<void()> on_frame_;
  std::function<void()> on_closed_;
  std::thread reader_;
};

}  // namespace standin
