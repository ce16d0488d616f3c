#include "os/environment.h"

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include "os/error.h"
#include "os/utf8.h"
#include "os/win32/process_handles.h"

namespace os {

std::optional<std::string> get_env(const std::string& name) {
  const std::wstring wname = win32::wide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n =
        ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      // 0 is also the length of a variable that is set to the empty text.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      break;
    }
    value.resize(n);  // n is the room needed, the terminating NUL included
  }
  return win32::narrow(value);
}

std::vector<EnvVar> environment_snapshot() {
  std::vector<EnvVar> env;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return env;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view text(entry);
    // A name may begin with '=' (the hidden per-drive directories such as "=C:"); the
    // separator is the first '=' after the first character.
    const size_t eq = text.find(L'=', 1);
    if (eq != std::wstring_view::npos) {
      env.push_back({win32::narrow(text.substr(0, eq)), win32::narrow(text.substr(eq + 1))});
    }
    entry += text.size() + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return env;
}

void save_program_args(int, char**) {}

std::vector<std::string> program_args() {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (argv == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(win32::narrow(argv[i]));
  ::LocalFree(argv);
  return args;
}

Result<std::string> own_executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return last_os_error();
    if (n < path.size()) {
      path.resize(n);
      return win32::narrow(path);
    }
    path.resize(path.size() * 2);  // cut short: try again with more room
  }
}

}  // namespace os
