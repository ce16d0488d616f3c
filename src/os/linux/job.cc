#include "os/job.h"

#include <memory>

#include "os/error.h"
#include "os/linux/child.h"
#include "os/linux/guardian.h"
#include "os/linux/process_handles.h"

namespace os {

// Closing the lifeline: the guardian kills the host's whole tree.
void Job::HandlesDeleter::operator()(Handles* h) const noexcept {
  delete h;
}

bool Job::valid() const {
  return h_ != nullptr && h_->lifeline.valid();
}

Result<Job> create_child_job(Process& host) {
  Process::Handles* ph = ProcessAccess::handles(host);
  if (ph == nullptr || !ph->lifeline.valid()) {
    return error("the host has no guardian that could hold a job");
  }
  // The guardian holds the tree from its start; the job takes over the lifeline, so no release
  // is ever sent, and its end, by release or by the program's death, ends the tree. A write that
  // fails finds the guardian gone: there is nothing that could hold a job.
  if (!linux_backend::write_full(ph->lifeline.get(), &linux_backend::kLifelineArm, 1)) {
    return last_os_error();
  }
  auto handles = std::make_unique<Job::Handles>();
  handles->lifeline = std::move(ph->lifeline);
  return JobAccess::adopt(handles.release());
}

}  // namespace os
