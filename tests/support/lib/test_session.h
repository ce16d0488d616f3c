#pragma once
// A session around the scripted test host, put together as the session start does it: the host
// with its three pipes and (optionally) its job, the frame queue, the three session threads, and
// the session stored in TermState while the lock is held. Header-only, so that only the tests
// that link the bridge use it.

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/session_threads.h"
#include "bridge/term_state.h"
#include "os/job.h"
#include "shell/app_handle.h"
#include "support/lib/recording_sink.h"
#include "support/lib/test_host.h"

namespace test_support {

// An application with a recording sink and a TermState in its store.
struct TestApp {
  TestApp() { store->manage(std::make_unique<bridge::TermState>()); }
  bridge::TermState& state() const { return *store->try_get<bridge::TermState>(); }

  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<shell::StateStore> store = std::make_shared<shell::StateStore>();
  shell::AppHandle app{sink, store};
};

struct StartedSession {
  long host_pid = -1;
  bool has_job = false;
};

// Starts the test host on `script` and a session for it. The threads are detached, as the
// program's are; each holds a clone of the application handle.
inline os::Result<StartedSession> start_test_session(TestApp& t, const std::string& script,
                                                     bool with_job = true,
                                                     const std::vector<std::string>& args = {}) {
  auto lock = t.state().lock();
  if (t.state().slot()) return os::error("a session is already running");
  os::Result<os::HostProcess> started = start_test_host(script, args);
  if (!started) return std::move(started).take_error();
  os::HostProcess child = std::move(started).value();

  os::Job job;
  if (with_job) {
    os::Result<os::Job> made = os::create_child_job(child.process);
    if (made) {
      job = std::move(made).value();
    } else if (child.process.try_wait() != os::ExitCheck::kExited) {
      // A host that has ended already cannot join a job (Windows refuses it); its session goes
      // on without one, as the program's does. Any other failure is the test's.
      return std::move(made).take_error();
    }
  }
  auto [sender, receiver] = bridge::make_frame_queue();
  os::FileHandle in = std::move(child.stdin_pipe);
  os::FileHandle out = std::move(child.stdout_pipe);
  os::FileHandle err = std::move(child.stderr_pipe);
  child.stdin_pipe.reset();
  child.stdout_pipe.reset();
  child.stderr_pipe.reset();

  std::thread(bridge::run_input_writer, std::move(receiver), std::move(in)).detach();
  std::thread(bridge::run_diagnostics_reader, t.app, std::move(err)).detach();
  std::thread(bridge::run_output_reader, t.app, std::move(out)).detach();

  StartedSession info{child.process.id(), job.valid()};
  t.state().slot().emplace(
      bridge::HostSession{std::move(child), std::move(sender), std::move(job)});
  return info;
}

}  // namespace test_support
