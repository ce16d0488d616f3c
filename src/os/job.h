#pragma once
// The kill-on-close job that holds a host's process tree. Closing the job ends every process
// still in it; so does the end of the program's own process, for any reason.

#include "os/process.h"
#include "os/result.h"

namespace os {

// Move-only owner of the job's one handle. Releasing it ends the host and every process it
// started (including ones that left its session or process group).
class Job {
 public:
  Job();
  Job(Job&&) noexcept;
  Job& operator=(Job&&) noexcept;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job();

  bool valid() const;

  struct Handles;  // backend-defined

 private:
  friend struct JobAccess;
  Handles* h_ = nullptr;
};

// Makes a kill-on-close job and puts the host into it. On failure returns the error text and
// leaves the host untouched (it then runs outside any job).
Result<Job> create_child_job(Process& host);

}  // namespace os
