#pragma once
// The Win32 layout behind Process and Job, shared by process.cc and job.cc.

#include <windows.h>

#include "os/handle.h"
#include "os/handles_access.h"
#include "os/job.h"
#include "os/process.h"

namespace os {

// Released by Process::HandlesDeleter, which closes the process handle before the thread's.
struct Process::Handles {
  FileHandle process;  // process handle: exit checks, kill, wait, job assignment
  FileHandle thread;   // main-thread handle: resumes a host started suspended
  DWORD pid = 0;
};

struct Job::Handles {
  FileHandle job;  // the job's only handle: closing it ends every process in the job
};

}  // namespace os
