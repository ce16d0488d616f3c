// Linux only: the Windows backend has no guardian.
#ifndef _WIN32
// The encoding that carries the host's program, arguments and environment to the guardian.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "os/linux/guardian.h"
#include "os/linux/guardian_launch.h"

namespace {

using os::linux_backend::encode_host_launch;
using os::linux_backend::HostLaunch;
using namespace std::string_literals;

// The guardian's decoding, its words copied out.
std::optional<HostLaunch> decode_host_launch(std::string bytes) {
  // Sizes the pointer slots from the bytes before decoding; decode_host_launch fills them to give
  // the null-terminated argv and envp lists in words, and a false return means the bytes are not
  // an encoding.
  std::vector<char*> slots(os::linux_backend::host_launch_words(bytes.data(), bytes.size()));
  os::linux_backend::HostWords words;
  if (!os::linux_backend::decode_host_launch(bytes.data(), bytes.size(), slots.data(), &words)) {
    return std::nullopt;
  }
  // Program, arguments, environment, in that aggregate order; each list is read up to its null
  // entry and copied into owned strings, so the result can be compared with the encoder's input.
  HostLaunch launch{words.program, {}, {}};
  for (char* const* a = words.argv; *a != nullptr; ++a) launch.args.emplace_back(*a);
  for (char* const* e = words.envp; *e != nullptr; ++e) launch.env.emplace_back(*e);
  return launch;
}

TEST(GuardianHostLaunch, RoundTripsWhatExecCanCarry) {
  const HostLaunch cases[] = {
      {"/bin/sh", {"/bin/sh", "-c", "echo hi", "", "a b", "\xc3\xa9", "*"}, {"PATH=/bin", "E="}},
      {"/p", {}, {}},
      {"/p", {"only"}, {}},
      {"/p", {}, {"A=1", "B=x y"}},
      {"", {""}, {""}},
      {"/p", {"0", "2", "x"}, {"3"}},  // numbers inside never read as the count
  };
  for (const HostLaunch& launch : cases) {
    const std::string bytes = encode_host_launch(launch);
    EXPECT_EQ(decode_host_launch(bytes), launch) << launch.program << " " << launch.args.size();
  }
}

// Only the part before the first NUL survives, and the rest is dropped rather than becoming a
// further entry: "E=1\0F=2" decodes to the one variable "E=1".
TEST(GuardianHostLaunch, CutsEachStringAtItsFirstNulAsExecWould) {
  const HostLaunch launch{"/p\0x"s, {"a\0b"s, "c"}, {"E=1\0F=2"s}};
  EXPECT_EQ(decode_host_launch(encode_host_launch(launch)),
            (HostLaunch{"/p", {"a", "c"}, {"E=1"}}));
}

// The leading count must be plain decimal digits and every string it counts must be present and
// NUL-closed: "1\0/p\0a\0" is accepted, yet "1\0/p\0" and "2\0/p\0a\0" are short, and "0\0/p\0E=1"
// fails because its last string has no closing NUL.
TEST(GuardianHostLaunch, RejectsWhatIsNoEncoding) {
  const std::string cases[] = {
      ""s,
      "0"s,
      "0\0"s,
      "x\0/p\0"s,
      "-1\0/p\0"s,
      "1\0/p\0"s,
      "2\0/p\0a\0"s,
      "0\0/p\0E=1"s,
      " 0\0/p\0"s,
      "\0/p\0"s,
      "99999999999999999999999\0/p\0"s,
  };
  for (const std::string& bytes : cases) {
    EXPECT_FALSE(decode_host_launch(bytes).has_value()) << testing::PrintToString(bytes);
  }
  EXPECT_TRUE(decode_host_launch("1\0/p\0a\0"s).has_value());
}

}  // namespace

#endif  // _WIN32
