#pragma once
// A temporary root folder laid out like the program's runtime:
//   ROOT/runtime/usr/bin/bash.exe   (the host program)
//   ROOT/app/build/windows/launch.sh
// Removed with everything in it when the TestRoot is released.

#include <string>
#include <string_view>

namespace test_support {

class TestRoot {
 public:
  // An empty folder under the system's temporary directory; the name may be given a part of
  // its own (for example one with spaces).
  explicit TestRoot(std::string_view name_part = "root");
  TestRoot(const TestRoot&) = delete;
  TestRoot& operator=(const TestRoot&) = delete;
  ~TestRoot();

  const std::string& path() const { return path_; }
  // ROOT + "/" + relative.
  std::string at(std::string_view relative) const;
  std::string shell_path() const { return at("runtime/usr/bin/bash.exe"); }
  std::string script_path() const { return at("app/build/windows/launch.sh"); }

  // Both runtime files: bash.exe the scripted test host (TAMBLIX_TEST_HOST_PATH; a symbolic
  // link to it on POSIX, a copy on Windows), launch.sh a small placeholder file. The host, so
  // started, reads its script from TAMBLIX_TEST_HOST_SCRIPT.
  TestRoot& install_host();
  // Only one of the two.
  TestRoot& install_shell();
  TestRoot& install_script();

  // Writes a file (parent folders made), with the given mode.
  TestRoot& write_file(std::string_view relative, std::string_view content, unsigned mode = 0644);
  // Makes a folder and its parents.
  TestRoot& make_dir(std::string_view relative);
  // A symbolic link at `relative` pointing at `target`.
  TestRoot& make_link(std::string_view relative, const std::string& target);

 private:
  std::string path_;
};

}  // namespace test_support
