// Windows only; the bounded reads of os_probe.h for Windows are here too.
#ifdef _WIN32
#include "support/lib/win32_probe.h"

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "os/environment.h"
#include "os/paths.h"
#include "os/pipe.h"
#include "os/windows_rules.h"

namespace test_support {

std::wstring wide(const std::string& s) {
  // On Windows wchar_t is 16 bits, so the code units copy one to one; WTF-8 keeps unpaired
  // surrogates through the round trip.
  const std::u16string u = os::wtf8_to_utf16(s);
  return std::wstring(u.begin(), u.end());
}

std::string narrow(const std::wstring& s) {
  return os::utf16_to_wtf8(std::u16string(s.begin(), s.end()));
}

std::string own_directory() {
  return os::parent_directory(os::own_executable_path().value()).value();
}

TempDir::TempDir(const std::string& name_part) {
  wchar_t base[MAX_PATH + 1];
  ::GetTempPathW(MAX_PATH + 1, base);
  // The counter and the process id keep names distinct within and across processes: pid 500's
  // first TempDir is "tamblix-500-0-NAME".
  static std::atomic<int> counter{0};
  path_ = os::join_path(narrow(base), "tamblix-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                          std::to_string(counter++) + "-" + name_part);
  // Passed as a wide path, so the name reaches the file system as UTF-16 rather than through the
  // narrow code page.
  std::filesystem::create_directories(std::filesystem::path(wide(path_)));
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(wide(path_)), ignored);
}

std::string TempDir::at(const std::string& relative) const {
  return os::join_path(path_, relative);
}

bool copy_file(const std::string& from, const std::string& to) {
  const std::filesystem::path target(wide(to));
  std::error_code error;
  // Parent folders are made first, with errors ignored; FALSE lets CopyFileW overwrite an existing
  // target.
  std::filesystem::create_directories(target.parent_path(), error);
  return ::CopyFileW(wide(from).c_str(), wide(to).c_str(), FALSE) != 0;
}

std::optional<std::string> read_file(const std::string& path) {
  // Sharing read and write lets a file that another process still holds open for writing be read.
  HANDLE h = ::CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  os::FileHandle file(h);
  std::string text;
  char buffer[4096];
  DWORD n = 0;
  // The loop stops at end of file (n == 0) or on a failed read; the text so far is returned either
  // way.
  while (::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr) && n > 0)
    text.append(buffer, n);
  return text;
}

namespace {

// Runs the reads on a thread of their own so that the wait is bounded; the handle is
// duplicated, so the thread never reads a closed handle.
std::optional<std::string> bounded_read(const os::FileHandle& h, std::chrono::milliseconds limit,
                                        bool one_line) {
  HANDLE copy = nullptr;
  // The copy belongs to the reading thread, which can outlive this call after a timeout, while the
  // caller is free to close the original.
  if (!::DuplicateHandle(::GetCurrentProcess(), h.get(), ::GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return std::nullopt;
  }
  // Shared, so the promise stays alive for a thread that finishes after the caller has given up.
  auto done = std::make_shared<std::promise<std::string>>();
  std::future<std::string> result = done->get_future();
  std::thread([done, copy, one_line] {
    os::FileHandle handle(copy);
    std::string text;
    uint8_t buffer[4096];
    for (;;) {
      // In line mode one byte at a time, so no byte past the newline is taken from the pipe.
      const size_t want = one_line ? 1 : sizeof buffer;
      os::Result<size_t> n = os::read_some(handle, std::span<uint8_t>(buffer, want));
      // An error or end of stream ends the read; in line mode a last line without '\n' is returned
      // as it is.
      if (!n || *n == 0) break;
      text.append(reinterpret_cast<const char*>(buffer), *n);
      if (one_line && text.back() == '\n') {
        text.pop_back();
        break;
      }
    }
    done->set_value(std::move(text));
  }).detach();
  // On timeout nothing is returned, and the thread goes on reading in the background.
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

}  // namespace

std::optional<std::string> read_to_end(const os::FileHandle& h, std::chrono::milliseconds limit) {
  return bounded_read(h, limit, false);
}

std::optional<std::string> read_line(const os::FileHandle& h, std::chrono::milliseconds limit) {
  return bounded_read(h, limit, true);
}

os::FileHandle open_process(long pid) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
                           FALSE, static_cast<DWORD>(pid));
  // A null from OpenProcess becomes an invalid handle, which ends_within treats as not ending.
  return os::FileHandle(h == nullptr ? os::FileHandle::invalid() : h);
}

bool ends_within(const os::FileHandle& process, std::chrono::milliseconds limit) {
  // An invalid handle gives false without waiting; the limit is passed as a count of milliseconds.
  return process.valid() &&
         ::WaitForSingleObject(process.get(), static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
}

void terminate(long pid) {
  os::FileHandle h = open_process(pid);
  // The process exits with code 9; a pid that cannot be opened is left alone.
  if (h.valid()) ::TerminateProcess(h.get(), 9);
}

std::optional<DWORD> exit_status(const os::FileHandle& process) {
  DWORD code = 0;
  // Nothing while the process still runs or when the query fails.
  if (!::GetExitCodeProcess(process.get(), &code) || code == STILL_ACTIVE) return std::nullopt;
  return code;
}

}  // namespace test_support

#endif  // _WIN32
