// The output path through a real pipe: a writer process sends 256 MiB as Output frames; the
// output reader reassembles them and emit_output encodes each to a sink that only counts. The
// same bytes copied through a pipe with nothing done to them give the baseline. Besides the
// speeds it shows what the reading thread spent: its processor time and how often it blocked
// (voluntary context switches, each one a wake-up), per MiB; on a busy machine these say more
// than the wall clock.
//
//   bench_output_path [MiB]                     runs the comparison (default 256 MiB)
//   bench_output_path --writer BYTES FRAME      (internal) writes BYTES of payload as Output
//                                               frames of FRAME bytes, or raw when FRAME is 0

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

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

// One run as the reading thread saw it.
struct Run {
  double seconds = 0;
  double cpu_seconds = 0;
  long blocks = 0;  // voluntary context switches
};

class RunClock {
 public:
  RunClock() : wall_(std::chrono::steady_clock::now()), cpu_(thread_cpu()), blocks_(blocks()) {}
  Run stop() const {
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count(),
            thread_cpu() - cpu_, blocks() - blocks_};
  }

 private:
  static double thread_cpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
  }
  static long blocks() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
  }
  std::chrono::steady_clock::time_point wall_;
  double cpu_;
  long blocks_;
};

// A plain copy: read 64 KiB at a time and drop the bytes.
Run plain_copy(const std::string& self, size_t total) {
  os::HostProcess child = start_writer(self, total, 0);
  child.stdin_pipe.reset();
  std::vector<uint8_t> buf(bridge::OUTPUT_READ_SIZE);
  size_t got = 0;
  const RunClock clock;
  for (;;) {
    auto n = os::read_some(child.stdout_pipe, buf);
    if (!n || *n == 0) break;
    got += *n;
  }
  const Run run = clock.stop();
  (void)child.process.wait();
  if (got != total) std::fprintf(stderr, "plain copy: %zu of %zu bytes\n", got, total);
  return run;
}

Run output_path(const std::string& self, size_t total, size_t frame_size) {
  auto sink = std::make_shared<CountingSink>();
  auto store = std::make_shared<shell::StateStore>();
  store->manage(std::make_unique<bridge::TermState>());
  shell::AppHandle app(sink, store);

  os::HostProcess child = start_writer(self, total, frame_size);
  child.stdin_pipe.reset();
  const RunClock clock;
  bridge::run_output_reader(app, std::move(child.stdout_pipe));
  const Run run = clock.stop();
  (void)child.process.wait();
  const size_t frames = (total + frame_size - 1) / frame_size;
  if (sink->events != frames)
    std::fprintf(stderr, "%zu of %zu events\n", sink->events.load(), frames);
  return run;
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
  // round gives a ratio of neighbouring runs; the median ratio and the best speeds are shown,
  // with the reading thread's median processor time and blocking reads per MiB.
  constexpr int kRounds = 7;
  const size_t frames[] = {size_t(1) << 20, size_t(4096)};
  std::vector<Run> plain, framed[2];
  std::vector<double> ratio[2];
  for (int round = 0; round < kRounds; ++round) {
    plain.push_back(plain_copy(*self, total));
    for (int i = 0; i < 2; ++i) {
      framed[i].push_back(output_path(*self, total, frames[i]));
      ratio[i].push_back(plain.back().seconds / framed[i].back().seconds);
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto field = [](const std::vector<Run>& runs, auto member) {
    std::vector<double> v;
    for (const Run& run : runs) v.push_back(double(run.*member));
    return v;
  };
  const double mb = double(total) / 1e6;
  auto line = [&](const char* what, const std::vector<Run>& runs) {
    const std::vector<double> wall = field(runs, &Run::seconds);
    std::printf("  %-33s best %6.0f MB/s   reader %5.3f ms CPU, %6.1f blocks per MiB", what,
                mb / *std::min_element(wall.begin(), wall.end()),
                median(field(runs, &Run::cpu_seconds)) * 1e3 / double(mib),
                median(field(runs, &Run::blocks)) / double(mib));
  };
  std::printf("%zu MiB, %d rounds\n", mib, kRounds);
  line("plain pipe copy", plain);
  std::printf("\n");
  for (int i = 0; i < 2; ++i) {
    char what[64];
    std::snprintf(what, sizeof what, "output path, %7zu-byte frames", frames[i]);
    line(what, framed[i]);
    std::printf("   median ratio %.2f\n", median(ratio[i]));
  }
  return 0;
}
