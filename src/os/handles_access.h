#pragma once
// Backend access to the layouts behind Process and Job (defined in <backend>/process_handles.h).

#include "os/job.h"
#include "os/process.h"

namespace os {

struct ProcessAccess {
  static Process::Handles* handles(Process& p) { return p.h_.get(); }
  static Process adopt(Process::Handles* h) {
    Process p;
    p.h_.reset(h);
    return p;
  }
};

struct JobAccess {
  static Job adopt(Job::Handles* h) {
    Job j;
    j.h_.reset(h);
    return j;
  }
};

}  // namespace os
