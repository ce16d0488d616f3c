#pragma once
// Helpers of the tests on Windows: the child program, temporary folders, processes by id.
// (Bounded reads and waits: os_probe.h.)

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "os/handle.h"
#include "os/process.h"
#include "support/lib/os_probe.h"

namespace test_support {

// WTF-8 (the form in which the backend carries the system's strings) <-> wide.
std::wstring wide(const std::string& s);
std::string narrow(const std::wstring& s);

// The folder of the test executable.
std::string own_directory();

// A new empty folder under the temporary directory; removed with its content on release.
class TempDir {
 public:
  explicit TempDir(const std::string& name_part = "dir");
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string at(const std::string& relative) const;

 private:
  std::string path_;
};

// Copies a file (the target's folders made first).
bool copy_file(const std::string& from, const std::string& to);
std::optional<std::string> read_file(const std::string& path);

// An owned handle of the process with that id (synchronise, query, terminate), or none.
os::FileHandle open_process(long pid);
// True when the process has ended within `limit`.
bool ends_within(const os::FileHandle& process, std::chrono::milliseconds limit);
// Ends the process if it still runs (test clean-up).
void terminate(long pid);

// The exit status of an ended process.
std::optional<DWORD> exit_status(const os::FileHandle& process);

}  // namespace test_support
