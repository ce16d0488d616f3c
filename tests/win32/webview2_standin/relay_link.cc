/*
 * Connects to a relay on a loopback TCP port and exchanges length-prefixed frames with it. Each
 * frame has a 4-byte little-endian length, then a body whose first byte picks its kind: 0 for JSON
 * text, 1 for a width, a height and 4 bytes per pixel. A reader thread started by the constructor
 * parses incoming frames, keeps the latest pixel frame under frame_lock_ and hands each callback
 * to post. Concurrent sends are serialized by send_lock_.
 */
#include <winsock2.h>
// after winsock2.h
#include <ws2tcpip.h>

#include "relay_link.h"

#include <utility>

#include "runtime.h"

namespace standin {

namespace {

bool read_exactly(SOCKET s, char* out, size_t size) {
  while (size > 0) {
    // Reads are capped at 1 MiB per call because recv takes an int length; a closed or failed
    // socket (n <= 0) ends the read.
    const int n = recv(s, out, static_cast<int>(std::min<size_t>(size, 1 << 20)), 0);
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

uint32_t little_endian(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  // b[3] is widened first, so a top byte of 0x80 or more does not shift into the sign bit of an
  // int.
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

}  // namespace

RelayLink::RelayLink(int port, std::function<void(nlohmann::json)> on_message,
                     std::function<void()> on_frame, std::function<void()> on_closed)
    : on_message_(std::move(on_message)),
      on_frame_(std::move(on_frame)),
      on_closed_(std::move(on_closed)) {
  WSADATA data;
  // On any failure the constructor returns with socket_ left as kNoSocket and no reader thread, so
  // send does nothing and the destructor has nothing to join.
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(s);
    return;
  }
  BOOL no_delay = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
             sizeof no_delay);
  socket_ = static_cast<uintptr_t>(s);
  reader_ = std::thread([this] { read_loop(); });
}

RelayLink::~RelayLink() {
  if (socket_ != kNoSocket) {
    // Shutting down makes the reader's blocked recv return, so the join below can finish.
    shutdown(static_cast<SOCKET>(socket_), SD_BOTH);
    closesocket(static_cast<SOCKET>(socket_));
  }
  if (reader_.joinable()) reader_.join();
}

void RelayLink::send(const nlohmann::json& message) {
  if (socket_ == kNoSocket) return;
  const std::string body = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string frame(5, '\0');
  // The length counts the kind byte: a 10-byte JSON body goes out as length 11, then the zero byte
  // left at frame[4], then the body.
  const uint32_t length = static_cast<uint32_t>(body.size() + 1);
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((length >> (8 * i)) & 0xff);
  frame += body;
  std::lock_guard<std::mutex> guard(send_lock_);
  const char* at = frame.data();
  size_t left = frame.size();
  while (left > 0) {
    const int n = ::send(static_cast<SOCKET>(socket_), at,
                         static_cast<int>(std::min<size_t>(left, 1 << 20)), 0);
    if (n <= 0) return;
    at += n;
    left -= static_cast<size_t>(n);
  }
}

void RelayLink::read_loop() {
  std::string body;
  for (;;) {
    char head[4];
    if (!read_exactly(static_cast<SOCKET>(socket_), head, 4)) break;
    const uint32_t length = little_endian(head);
    if (length == 0) break;
    body.resize(length);
    if (!read_exactly(static_cast<SOCKET>(socket_), body.data(), length)) break;
    if (body[0] == 0) {
      nlohmann::json message = nlohmann::json::parse(body.begin() + 1, body.end(), nullptr, false);
      if (!message.is_object()) continue;
      post([this, message = std::move(message)]() mutable { on_message_(std::move(message)); });
    } else if (body[0] == 1 && length >= 9) {
      const int width = static_cast<int>(little_endian(body.data() + 1));
      const int height = static_cast<int>(little_endian(body.data() + 5));
      // After the 9-byte header, exactly 4 bytes per pixel must follow: width 2 and height 3 need
      // length 33. The product is taken in 64 bits so large dimensions cannot overflow.
      if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4 != length - 9) continue;
      {
        std::lock_guard<std::mutex> guard(frame_lock_);
        frame_.width = width;
        frame_.height = height;
        frame_.pixels.assign(body.begin() + 9, body.end());
      }
      post([this] { on_frame_(); });
    }
  }
  post([this] { on_closed_(); });
}

}  // namespace standin
