/*
 * Starts a child process that inherits only its standard stream handles. start_process collects
 * the distinct stream handles, has InheritGuard set their inherit flag and HandleList build a
 * one-entry attribute list naming them, then calls CreateProcessW with inheritance on. Both
 * helpers are locals, so on every return, success or failure, the list is deleted and the flags
 * that were set are cleared. command_line_of supplies the quoted command line.
 */
#include "os/win32/start.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "os/error.h"
#include "os/utf8.h"
#include "os/win32/process_handles.h"
#include "os/windows_rules.h"

namespace os::win32 {

namespace {

// The attribute list that names the handles a child may inherit.
class HandleList {
 public:
  HandleList() = default;
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  ~HandleList() {
    if (initialised_) ::DeleteProcThreadAttributeList(list());
  }

  // Returns the error code of a failed call, 0 on success.
  DWORD init(std::vector<HANDLE> handles) {
    handles_ = std::move(handles);
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<unsigned char[]>(size);
    if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size)) return ::GetLastError();
    // Set right after a successful initialisation, so a later UpdateProcThreadAttribute failure
    // still has the destructor delete the list.
    initialised_ = true;
    // The size is in bytes: two distinct handles give 2 * sizeof(HANDLE).
    if (!::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return ::GetLastError();
    }
    return 0;
  }

  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
  }

 private:
  std::unique_ptr<unsigned char[]> storage_;
  std::vector<HANDLE> handles_;  // must outlive the attribute list
  bool initialised_ = false;
};

// Marks the handles inheritable for the lifetime of the guard and clears the mark after, so
// that no later start picks them up even without a handle list.
class InheritGuard {
 public:
  explicit InheritGuard(const std::vector<HANDLE>& handles) : handles_(handles) {}
  InheritGuard(const InheritGuard&) = delete;
  InheritGuard& operator=(const InheritGuard&) = delete;
  ~InheritGuard() {
    // Only handles actually marked are cleared, so a failure partway through mark leaves the rest
    // untouched.
    for (HANDLE h : marked_) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  }

  DWORD mark() {
    for (HANDLE h : handles_) {
      if (!::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        return ::GetLastError();
      }
      marked_.push_back(h);
    }
    return 0;
  }

 private:
  std::vector<HANDLE> handles_;
  std::vector<HANDLE> marked_;
};

}  // namespace

std::string command_line_of(const std::string& program, const std::vector<std::string>& args) {
  // With arguments, args is the whole argv and args[0] is written as the program name instead of
  // `program`; without them the line is just the quoted path, e.g. "C:\a.exe" in quotes.
  return args.empty() ? build_windows_command_line({program}) : build_windows_command_line(args);
}

Result<PROCESS_INFORMATION> start_process(const StartRequest& request) {
  // One entry per distinct handle: the list refuses duplicates.
  std::vector<HANDLE> inherited;
  // In launch_detached output and error are one handle, giving two entries.
  for (HANDLE h : {request.std_input, request.std_output, request.std_error}) {
    if (std::find(inherited.begin(), inherited.end(), h) == inherited.end()) inherited.push_back(h);
  }

  InheritGuard guard(inherited);
  // The guard is declared before the list, so it is destroyed after it and the flags are cleared
  // last.
  if (DWORD code = guard.mark()) return os_error(static_cast<int>(code));
  HandleList list;
  if (DWORD code = list.init(inherited)) return os_error(static_cast<int>(code));

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = request.std_input;
  info.StartupInfo.hStdOutput = request.std_output;
  info.StartupInfo.hStdError = request.std_error;
  info.lpAttributeList = list.list();

  const std::wstring program = wide(request.program);
  std::wstring command_line = wide(request.command_line);  // CreateProcessW may write to it
  // EXTENDED_STARTUPINFO_PRESENT makes CreateProcessW read lpAttributeList; without it the handle
  // list would be ignored.
  DWORD flags = CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT;
  if (request.suspended) flags |= CREATE_SUSPENDED;
  void* environment = nullptr;
  if (request.environment != nullptr) {
    flags |= CREATE_UNICODE_ENVIRONMENT;
    // CreateProcessW takes a non-const pointer; the block ends in the double zero from
    // build_windows_environment_block and must live until the call returns.
    environment = const_cast<char16_t*>(request.environment->data());
  }

  PROCESS_INFORMATION started{};
  // bInheritHandles must be TRUE for the handle list to take effect; the program path is passed as
  // the application name, so no search is made.
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                        environment, nullptr, &info.StartupInfo, &started)) {
    return last_os_error();
  }
  return started;
}

}  // namespace os::win32
