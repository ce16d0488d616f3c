/*
 * Locates a program by name and starts it with no link back to the caller. find_program takes a
 * name containing a slash or backslash as a path to check directly; a bare name is tried in this
 * executable's own directory, then the system directory, the Windows directory and each PATH entry
 * in order, and only absolute directories are searched. launch_detached gives the child the null
 * device for all three streams through win32::start_process and closes both returned handles at
 * once.
 */
#include "os/launcher.h"

#include <windows.h>

#include <string_view>

#include "os/environment.h"
#include "os/error.h"
#include "os/paths.h"
#include "os/utf8.h"
#include "os/win32/process_handles.h"
#include "os/win32/start.h"
#include "os/windows_rules.h"

namespace os {

namespace {

// "C:\..." or "\\server\..." (and their forward-slash forms): a directory that does not
// depend on the current one.
bool is_absolute(std::string_view dir) {
  const auto sep = [](char c) { return c == '\\' || c == '/'; };
  // The character before ':' is not checked, so any "x:\" prefix counts; "C:" alone is
  // drive-relative and rejected.
  if (dir.size() >= 3 && dir[1] == ':' && sep(dir[2])) return true;
  return dir.size() >= 2 && sep(dir[0]) && sep(dir[1]);
}

std::optional<std::string> in_directory(std::string_view dir, const std::string& name) {
  if (!is_absolute(dir)) return std::nullopt;  // never resolved against the current directory
  std::string candidate = join_windows_path(dir, name);
  if (names_a_file(candidate)) return candidate;
  return std::nullopt;
}

// A return of 0 means failure and one above MAX_PATH means the path did not fit; either yields "",
// which is_absolute rejects, so that directory is skipped.
std::string system_directory(UINT (*get)(LPWSTR, UINT)) {
  wchar_t buffer[MAX_PATH + 1];
  const UINT n = get(buffer, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return {};
  return win32::narrow(std::wstring_view(buffer, n));
}

UINT windows_directory(LPWSTR buffer, UINT size) {
  return ::GetWindowsDirectoryW(buffer, size);
}
UINT system32_directory(LPWSTR buffer, UINT size) {
  return ::GetSystemDirectoryW(buffer, size);
}

FileHandle open_null(DWORD access) {
  // Not inheritable here; start_process marks the handles inheritable only for the moment of the
  // start.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  return FileHandle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                                  OPEN_EXISTING, 0, nullptr));
}

}  // namespace

std::optional<std::string> find_program(const std::string& name) {
  if (name.find_first_of("\\/") != std::string::npos) {
    if (names_a_file(name)) return name;
    return std::nullopt;
  }
  if (Result<std::string> self = own_executable_path()) {
    if (std::optional<std::string> dir = parent_directory(*self)) {
      if (auto found = in_directory(*dir, name)) return found;
    }
  }
  if (auto found = in_directory(system_directory(system32_directory), name)) return found;
  if (auto found = in_directory(system_directory(windows_directory), name)) return found;
  const std::string path = get_env("PATH").value_or(std::string());
  // "<=" keeps the last segment: for "A;B" the segments are "A" (start becomes 2) and "B" (start
  // becomes 4, loop ends). An empty PATH gives one empty segment, which is skipped as not
  // absolute.
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(';', start);
    if (end == std::string::npos) end = path.size();
    std::string_view dir(path.data() + start, end - start);
    // A lone '"' (size 1) is left as it is and then fails is_absolute.
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') {
      dir = dir.substr(1, dir.size() - 2);
    }
    if (auto found = in_directory(dir, name)) return found;
    start = end + 1;
  }
  return std::nullopt;
}

Result<void> launch_detached(const std::string& program, const std::vector<std::string>& args) {
  // The null device for all three streams; no pipe is made.
  FileHandle null_in = open_null(GENERIC_READ);
  if (!null_in.valid()) return last_os_error();
  FileHandle null_out = open_null(GENERIC_WRITE);
  if (!null_out.valid()) return last_os_error();

  win32::StartRequest request;
  request.program = program;
  request.command_line = win32::command_line_of(program, args);
  request.std_input = null_in.get();
  request.std_output = null_out.get();
  // Output and error share one handle; start_process lists it only once.
  request.std_error = null_out.get();
  Result<PROCESS_INFORMATION> started = win32::start_process(request);
  if (!started) return std::move(started).take_error();
  // Not waited for and not kept.
  ::CloseHandle(started->hProcess);
  ::CloseHandle(started->hThread);
  return {};
}

}  // namespace os
