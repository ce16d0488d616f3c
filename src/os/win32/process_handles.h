#pragma once
// The Win32 layout behind Process and Job, shared by process.cc and job.cc, and small helpers
// of this backend.

#include <windows.h>

#include <string>
#include <string_view>

#include "os/handle.h"
#include "os/handles_access.h"
#include "os/job.h"
#include "os/process.h"

namespace os {

struct Process::Handles {
  FileHandle process;  // process handle: exit checks, kill, wait, job assignment
  FileHandle thread;   // main-thread handle, kept as long as the process record
  DWORD pid = 0;
};

struct Job::Handles {
  FileHandle job;  // the job's only handle: closing it ends every process in the job
};

namespace win32 {

// A WTF-8 string (os/windows_rules.h) as a NUL-terminated wide string for the W functions.
std::wstring wide(std::string_view wtf8);
// A wide string from the system as WTF-8, unpaired surrogates kept.
std::string narrow(std::wstring_view text);

}  // namespace win32

}  // namespace os
