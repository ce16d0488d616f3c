#include "os/job.h"

#include <windows.h>

#include <memory>

#include "os/error.h"
#include "os/win32/process_handles.h"

namespace os {

#ifdef _WIN64
static_assert(sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION) == 144);
#endif

// Closing the job's only handle: kill-on-close ends every process still in it.
void Job::HandlesDeleter::operator()(Handles* h) const noexcept {
  delete h;
}

bool Job::valid() const {
  return h_ != nullptr && h_->job.valid();
}

Result<Job> create_child_job(Process& host) {
  Process::Handles* ph = ProcessAccess::handles(host);
  if (ph == nullptr || !ph->process.valid()) return os_error(ERROR_INVALID_HANDLE);

  // Unnamed, no security attributes: the handle is not inheritable and is the only one.
  HANDLE raw = ::CreateJobObjectW(nullptr, nullptr);
  if (raw == nullptr) return last_os_error();
  FileHandle job(raw);

  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits) ||
      !::AssignProcessToJobObject(job.get(), ph->process.get())) {
    // Read before the close can change it; the job is closed on return, the host untouched.
    return last_os_error();
  }

  auto handles = std::make_unique<Job::Handles>();
  handles->job = std::move(job);
  return JobAccess::adopt(handles.release());
}

}  // namespace os
