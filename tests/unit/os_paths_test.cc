/*
 * Checks the os path and error helpers: joining with POSIX or platform separators, taking a parent
 * directory, making Windows (WTF-8) and POSIX byte paths displayable with U+FFFD replacements,
 * telling whether a path leads to a regular file, and the "(os error N)" form of system error
 * texts. Platform-only cases sit under _WIN32 guards, and names_a_file is checked against real
 * files, links and a directory built in a fresh temporary directory.
 */
#include "os/paths.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <fstream>

#include "os/error.h"

namespace {

// An empty base yields the name alone and a trailing slash on the base is not doubled; join_path
// uses the separator of the platform it is built for.
TEST(Paths, PosixJoin) {
  EXPECT_EQ(os::join_posix_path("", "runtime"), "runtime");
  EXPECT_EQ(os::join_posix_path("/opt/t", "runtime"), "/opt/t/runtime");
  EXPECT_EQ(os::join_posix_path("/opt/t/", "runtime"), "/opt/t/runtime");
  EXPECT_EQ(os::join_posix_path("/", "runtime"), "/runtime");
#ifdef _WIN32
  EXPECT_EQ(os::join_path("rel", "x"), "rel\\x");
#else
  EXPECT_EQ(os::join_path("rel", "x"), "rel/x");
#endif
}

// Trailing and repeated separators are skipped ("/usr/bin/" gives "/usr", "a//b" gives "a"); a
// bare name has the empty string as its parent, while a root, "//" or the empty path has none at
// all.
TEST(Paths, ParentDirectory) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
#ifdef _WIN32
      {"C:\\app\\tamblix.exe", "C:\\app"},
      {"C:\\tamblix.exe", "C:\\"},
      {"C:/app/x/", "C:/app"},
      {"C:tamblix.exe", "C:"},
      {"C:\\", std::nullopt},
      {"C:", std::nullopt},
#endif
      {"/usr/bin/tamblix", "/usr/bin"},
      {"/usr/bin/", "/usr"},
      {"/tamblix", "/"},
      {"a//b", "a"},
      {"tamblix", ""},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"//", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(os::parent_directory(c.in), c.out) << c.in;
}

TEST(Paths, DisplayOfAWindowsPathReplacesEachUnpairedSurrogate) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"C:\\ok\\\xc3\xa9\xf0\x9f\x98\x80", "C:\\ok\\\xc3\xa9\xf0\x9f\x98\x80"},
      {"C:\\a\xed\xa0\x80"
       "b",
       "C:\\a\xef\xbf\xbd"
       "b"},
      {"\xed\xb0\x80\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd"},
      // Written apart, a lead and a trail still form their pair.
      {"\xed\xa0\x80\xed\xb0\x80", "\xf0\x90\x80\x80"},
      {"a\xff", "a\xef\xbf\xbd"},
  };
  for (const Case& c : cases) EXPECT_EQ(os::display_windows_path(c.in), c.out) << c.in;
#ifdef _WIN32
  // display_path follows the platform's rule: on Windows a lone surrogate's three bytes become one
  // replacement, on POSIX each of those bytes is invalid on its own, giving three.
  EXPECT_EQ(os::display_path("\xed\xa0\x80"), "\xef\xbf\xbd");
#else
  EXPECT_EQ(os::display_path("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
#endif
}

TEST(Paths, DisplayOfAPosixPathReplacesInvalidUtf8) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"/ok/\xc3\xa9", "/ok/\xc3\xa9"},
      {"/a\xff/b", "/a\xef\xbf\xbd/b"},
      // A truncated sequence is one replacement; each stray continuation byte is its own.
      {"x\xe2\x82", "x\xef\xbf\xbd"},
      {"\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd"},
      // Overlong forms and surrogates are invalid.
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(os::display_posix_path(c.in), c.out) << c.in;
}

#ifndef _WIN32
// Symlinks are followed: a link to a file counts, while a dangling link, a directory, a link to
// one, a missing name, a path below a file and the empty path do not.
TEST(Paths, NamesAFile) {
  char tmpl[] = "/tmp/os_paths_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string file = dir + "/file";
  std::ofstream(file) << "x";
  ASSERT_EQ(::symlink(file.c_str(), (dir + "/link").c_str()), 0);
  ASSERT_EQ(::symlink((dir + "/none").c_str(), (dir + "/dangling").c_str()), 0);
  ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((dir + "/sub").c_str(), (dir + "/dirlink").c_str()), 0);

  EXPECT_TRUE(os::names_a_file(file));
  EXPECT_TRUE(os::names_a_file(dir + "/link"));
  EXPECT_FALSE(os::names_a_file(dir + "/dangling"));
  EXPECT_FALSE(os::names_a_file(dir + "/sub"));
  EXPECT_FALSE(os::names_a_file(dir + "/dirlink"));
  EXPECT_FALSE(os::names_a_file(dir + "/none"));
  EXPECT_FALSE(os::names_a_file(file + "/below"));
  EXPECT_FALSE(os::names_a_file(""));

  for (const char* name : {"/file", "/link", "/dangling", "/dirlink"})
    ::unlink((dir + name).c_str());
  ::rmdir((dir + "/sub").c_str());
  ::rmdir(dir.c_str());
}

#endif

// Trailing whitespace, CR and LF included, is trimmed before the code is appended; an empty text
// still gets the suffix, which leaves a leading space.
TEST(Errors, OsErrorForm) {
  EXPECT_EQ(os::format_error_text("Broken pipe\r\n \t", 32), "Broken pipe (os error 32)");
  EXPECT_EQ(os::format_error_text("", 5), " (os error 5)");
}

#ifndef _WIN32
// last_error_text reads the current errno, so after setting it to 13 it must give the same text as
// asking for 13 directly.
TEST(Errors, PosixMessages) {
  const std::string text = os::error_text(2);
  EXPECT_EQ(text, "No such file or directory (os error 2)");
  errno = 13;
  EXPECT_EQ(os::last_error_text(), os::error_text(13));
}
#endif

}  // namespace
