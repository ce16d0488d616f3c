#pragma once
// The kill-on-close job that holds a host's process tree. Closing the job ends every process
// still in it; so does the end of the program's own process, for any reason.

#include <memory>

#include "base/result.h"
#include "os/process.h"

namespace os {

// Move-only owner of the job's one handle. Releasing it ends the host and every process it
// started (including ones that left its session or process group).
class Job {
 public:
  Job() = default;

  bool valid() const;

  struct Handles;  // backend-defined
  struct HandlesDeleter {
    void operator()(Handles* h) const noexcept;
  };

 private:
  friend struct JobAccess;
  std::unique_ptr<Handles, HandlesDeleter> h_;
};

// Makes a kill-on-close job and puts the host into it. On failure returns the error text and
// leaves the host untouched (it then runs outside any job).
Result<Job> create_child_job(Process& host);

}  // namespace os
