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
  // Released with the record, the guardian is told to let the tree go first; the program's
  // death, which sends nothing, ends the tree.
  FileHandle lifeline;
};

struct Job::Handles {
  FileHandle lifeline;  // closing it ends the host's whole tree
};

}  // namespace os
