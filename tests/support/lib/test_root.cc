/*
 * Builds a throwaway directory tree under the system temporary directory and removes it, with
 * everything in it, when the TestRoot is destroyed. The constructor tries random names until
 * create_directory makes a fresh folder. The builder methods then add files, folders and links
 * relative to that root, make missing parents first, and return the root so that calls chain.
 * install_host is install_shell followed by install_script.
 */
#include "support/lib/test_root.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace test_support {
namespace fs = std::filesystem;

namespace {

void make_parents(const fs::path& p) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
}

}  // namespace

TestRoot::TestRoot(std::string_view name_part) {
  std::random_device random;
  const fs::path base = fs::temp_directory_path();
  // create_directory returns false when the name already exists, so a clash retries with a new
  // random number; after 100 clashes the constructor throws.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate =
        base / ("tamblix-" + std::string(name_part) + "-" + std::to_string(random()));
    if (fs::create_directory(candidate)) {
      path_ = candidate.string();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary root folder under " + base.string());
}

TestRoot::~TestRoot() {
  std::error_code ignored;
  // The error_code form keeps the destructor from throwing; a failed removal is ignored.
  fs::remove_all(path_, ignored);
}

std::string TestRoot::at(std::string_view relative) const {
  // Plain joining with '/', with no normalising; a leading '/' in `relative` gives a double slash.
  return path_ + "/" + std::string(relative);
}

TestRoot& TestRoot::install_host() {
  return install_shell().install_script();
}

TestRoot& TestRoot::install_shell() {
#ifdef _WIN32
  fs::path p = at("runtime/usr/bin/bash.exe");
  make_parents(p);
  // Default copy options: this throws when the target already exists.
  fs::copy_file(TAMBLIX_TEST_HOST_PATH, p);
  return *this;
#else
  return make_link("runtime/usr/bin/bash.exe", TAMBLIX_TEST_HOST_PATH);
#endif
}

TestRoot& TestRoot::install_script() {
  return write_file("app/build/windows/launch.sh", "# read by the test host's scripts only\n");
}

TestRoot& TestRoot::write_file(std::string_view relative, std::string_view content, unsigned mode) {
  fs::path p = at(relative);
  make_parents(p);
  {
    // The inner scope closes the stream before the permissions are set; trunc replaces any earlier
    // content.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
  }
  // replace sets exactly `mode`: the default 0644 gives the owner read and write and everyone else
  // read.
  fs::permissions(p, static_cast<fs::perms>(mode), fs::perm_options::replace);
  return *this;
}

TestRoot& TestRoot::make_dir(std::string_view relative) {
  fs::create_directories(at(relative));
  return *this;
}

TestRoot& TestRoot::make_link(std::string_view relative, const std::string& target) {
  fs::path p = at(relative);
  make_parents(p);
  // Throws if something already exists at `p`.
  fs::create_symlink(target, p);
  return *this;
}

}  // namespace test_support
