#pragma once
// The Linux layout behind Process and Job, shared by process.cc and job.cc.

#include <sys/types.h>

#include "os/handle.h"
#include "os/handles_access.h"
#include "os/job.h"
#include "os/process.h"

namespace os {

struct Process::Handles {
  FileHandle pidfd;  // pins the host: exit checks, kill and wait never hit a reused pid
  pid_t pid = -1;
  // The writing end of the guardian's lifeline until create_child_job moves it into the job.
  // Closing it unarmed lets the guardian go and leaves the host running.
  FileHandle lifeline;
};

struct Job::Handles {
  FileHandle lifeline;  // armed: closing it ends the host's whole tree
};

}  // namespace os
