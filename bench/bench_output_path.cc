// The output path through a real pipe: a writer process sends 256 MiB as Output frames; the
// output reader reassembles them and emit_output encodes each to a sink that only counts. The
// same bytes copied through a pipe with nothing done to them give the baseline.
//
//   bench_output_path [MiB]                     runs the comparison (default 256 MiB)
//   bench_output_path --writer BYTES FRAME      (internal) writes BYTES of payload as Output
//                                               frames of FRAME bytes, or raw when FRAME is 0

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bridge/session_threads.h"
#include "bridge/term_state.h"
#include "os/environment.h"
#include "os/pipe.h"
#include "os/process.h"
#include "shell/app_handle.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

int run_writer(size_t total, size_t frame_size) {
  const size_t chunk = frame_size == 0 ? (1u << 20) : frame_size;
  const size_t header = frame_size == 0 ? 0 : 5;
  std::vector<uint8_t> buf(header + chunk);
  for (size_t i = 0; i < chunk; ++i) buf[header + i] = static_cast<uint8_t>(i * 131 + 7);
  size_t sent = 0;
  while (sent < total) {
    const size_t n = std::min(chunk, total - sent);
    if (header) {
      buf[0] = 'O';
      buf[1] = uint8_t(n >> 24);
      buf[2] = uint8_t(n >> 16);
      buf[3] = uint8_t(n >> 8);
      buf[4] = uint8_t(n);
    }
    const uint8_t* p = buf.data();
    size_t left = header + n;
    while (left > 0) {
      const ssize_t w = ::write(1, p, left);
      if (w <= 0) return 1;
      p += w;
      left -= size_t(w);
    }
    sent += n;
  }
  return 0;
}

class CountingSink : public shell::EventSink {
 public:
  os::Result<void> emit(std::string_view event, std::string payload_json) override {
    if (event == "term:output") {
      chars += payload_json.size();
      ++events;
    }
    return {};
  }
  std::atomic<size_t> chars{0};
  std::atomic<size_t> events{0};
};

os::HostProcess start_writer(const std::string& self, size_t total, size_t frame_size) {
  os::ProcessOptions options;
  options.program = self;
  options.args = {self, "--writer", std::to_string(total), std::to_string(frame_size)};
  options.environment = os::environment_snapshot();
  auto started = os::start_host_process(options);
  if (!started) {
    std::fprintf(stderr, "cannot start the writer: %s\n", started.error().c_str());
    std::exit(1);
  }
  return std::move(started).value();
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A plain copy: read 64 KiB at a time and drop the bytes.
double plain_copy(const std::string& self, size_t total) {
  os::HostProcess child = start_writer(self, total, 0);
  child.stdin_pipe.reset();
  std::vector<uint8_t> buf(bridge::OUTPUT_READ_SIZE);
  size_t got = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (;;) {
    auto n = os::read_some(*child.stdout_pipe, buf);
    if (!n || *n == 0) break;
    got += *n;
  }
  const double s = seconds_since(t0);
  (void)child.process.wait();
  if (got != total) std::fprintf(stderr, "plain copy: %zu of %zu bytes\n", got, total);
  return s;
}

double output_path(const std::string& self, size_t total, size_t frame_size) {
  auto sink = std::make_shared<CountingSink>();
  auto store = std::make_shared<shell::StateStore>();
  store->manage(std::make_unique<bridge::TermState>());
  shell::AppHandle app(sink, store);

  os::HostProcess child = start_writer(self, total, frame_size);
  child.stdin_pipe.reset();
  const auto t0 = std::chrono::steady_clock::now();
  bridge::run_output_reader(app, std::move(*child.stdout_pipe));
  const double s = seconds_since(t0);
  (void)child.process.wait();
  const size_t frames = (total + frame_size - 1) / frame_size;
  if (sink->events != frames)
    std::fprintf(stderr, "%zu of %zu events\n", sink->events.load(), frames);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--writer") == 0) {
    return run_writer(std::strtoull(argv[2], nullptr, 10), std::strtoull(argv[3], nullptr, 10));
  }
  const size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const size_t total = mib << 20;
  auto self = os::own_executable_path();
  if (!self) {
    std::fprintf(stderr, "%s\n", self.error().c_str());
    return 1;
  }
  // The three runs take turns in each round, so that a busy machine weighs on them alike. Each
  // round gives a ratio of neighbouring runs; the median ratio and the best speeds are shown.
  constexpr int kRounds = 7;
  const size_t frames[] = {size_t(1) << 20, size_t(4096)};
  std::vector<double> plain, ratio[2], framed[2];
  for (int round = 0; round < kRounds; ++round) {
    plain.push_back(plain_copy(*self, total));
    for (int i = 0; i < 2; ++i) {
      framed[i].push_back(output_path(*self, total, frames[i]));
      ratio[i].push_back(plain.back() / framed[i].back());
    }
  }
  auto best = [](std::vector<double> v) { return *std::min_element(v.begin(), v.end()); };
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double mb = double(total) / 1e6;
  std::printf("%zu MiB, %d rounds\n", mib, kRounds);
  std::printf("  plain pipe copy                   best %6.0f MB/s\n", mb / best(plain));
  for (int i = 0; i < 2; ++i) {
    std::printf("  output path, %7zu-byte frames  best %6.0f MB/s   median ratio %.2f\n", frames[i],
                mb / best(framed[i]), median(ratio[i]));
  }
  return 0;
}
