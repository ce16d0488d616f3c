// The executable's resources: the icon group and its images, the manifest's dependency, the
// version block; and the default window icon read from them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "app/win32/default_window_icon.h"
#include "icon_rgba.h"
#include "os/environment.h"
#include "os/process.h"
#include "support/lib/win32_probe.h"

namespace {

using namespace std::chrono_literals;

constexpr WORD kUsEnglish = 1033;

// Collects every language under which the executable holds the resource `type`/`name`, in
// enumeration order; the tests compare it with ElementsAre, so a second language or a missing
// resource fails the check.
std::vector<WORD> languages_of(LPCWSTR type, LPCWSTR name) {
  std::vector<WORD> found;
  ::EnumResourceLanguagesW(
      ::GetModuleHandleW(nullptr), type, name,
      [](HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) -> BOOL {
        // The vector travels through the LONG_PTR parameter; returning TRUE keeps the enumeration
        // going to the last language.
        reinterpret_cast<std::vector<WORD>*>(param)->push_back(language);
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&found));
  return found;
}

// Returns the raw bytes of the resource in kUsEnglish from the executable's own module (null
// module handle), or an empty span when no such resource exists, so callers can check its size
// before reading.
std::span<const uint8_t> resource_bytes(LPCWSTR type, LPCWSTR name) {
  HRSRC info = ::FindResourceExW(nullptr, type, name, kUsEnglish);
  if (info == nullptr) return {};
  HGLOBAL loaded = ::LoadResource(nullptr, info);
  return {static_cast<const uint8_t*>(::LockResource(loaded)), ::SizeofResource(nullptr, info)};
}

#pragma pack(push, 2)
// One 14-byte entry of an icon group as stored in the resource; the 2-byte packing keeps `id`
// right after `bytes` with no padding, so entries can be copied straight out of the byte stream.
struct GroupEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST(Win32Resources, IconGroupHoldsSevenPngImages) {
  EXPECT_THAT(languages_of(RT_GROUP_ICON, MAKEINTRESOURCEW(app::APP_ICON_RESOURCE_ID)),
              testing::ElementsAre(kUsEnglish));
  const std::span<const uint8_t> group =
      resource_bytes(RT_GROUP_ICON, MAKEINTRESOURCEW(app::APP_ICON_RESOURCE_ID));
  // The group starts with three WORDs: reserved, type and count.
  ASSERT_GE(group.size(), 6u);
  WORD header[3];
  std::memcpy(header, group.data(), sizeof header);
  EXPECT_EQ(header[0], 0);  // reserved
  EXPECT_EQ(header[1], 1);  // icons, not cursors
  ASSERT_EQ(header[2], 7);
  // Six header bytes plus seven 14-byte entries: 6 + 98 = 104 bytes, with nothing trailing.
  ASSERT_EQ(group.size(), 6 + 7 * sizeof(GroupEntry));

  const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
  for (WORD i = 0; i < 7; ++i) {
    SCOPED_TRACE("image " + std::to_string(i + 1));
    GroupEntry entry;
    // Entry i starts at 6 + 14 * i, e.g. the third image (i = 2) at byte 34.
    std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
    // Image ids run 1 to 7 in the same order as `sizes`, so a reordered group fails here.
    EXPECT_EQ(entry.id, i + 1);
    // A width or height byte cannot hold 256, so the largest image is expected as 0: 256 % 256 =
    // 0, while 16 % 256 stays 16.
    EXPECT_EQ(entry.width, sizes[i] % 256);  // 256 is written as 0
    EXPECT_EQ(entry.height, sizes[i] % 256);
    EXPECT_EQ(entry.planes, 1);
    EXPECT_EQ(entry.bit_count, 32);
    EXPECT_THAT(languages_of(RT_ICON, MAKEINTRESOURCEW(entry.id)),
                testing::ElementsAre(kUsEnglish));
    const std::span<const uint8_t> image = resource_bytes(RT_ICON, MAKEINTRESOURCEW(entry.id));
    // The size the group entry records must agree with the RT_ICON resource it points to.
    ASSERT_EQ(image.size(), entry.bytes);
    ASSERT_GE(image.size(), 26u);
    // Each image is a PNG: the eight-byte signature comes first.
    EXPECT_EQ(std::memcmp(image.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    // IHDR: width, height, then 8-bit depth, colour type 6 (RGBA), no interlace.
    const auto be32 = [&](size_t at) {
      return uint32_t(image[at]) << 24 | uint32_t(image[at + 1]) << 16 |
             uint32_t(image[at + 2]) << 8 | image[at + 3];
    };
    // After the 8-byte signature come the IHDR chunk's 4-byte length and 4-byte type, so the
    // big-endian width sits at byte 16 and the height at 20.
    EXPECT_EQ(be32(16), static_cast<uint32_t>(sizes[i]));
    EXPECT_EQ(be32(20), static_cast<uint32_t>(sizes[i]));
    // Bytes 24, 25 and 28 of the file are IHDR's bit depth, colour type and interlace method.
    EXPECT_EQ(image[24], 8);
    EXPECT_EQ(image[25], 6);
    EXPECT_EQ(image[28], 0);
  }
}

TEST(Win32Resources, DefaultWindowIconIsTheGroupAtTheSystemIconSize) {
  // A positive metric is used as is; zero or negative falls back to 32.
  EXPECT_EQ(app::icon_size_from_metric(48), 48);
  EXPECT_EQ(app::icon_size_from_metric(0), 32);
  EXPECT_EQ(app::icon_size_from_metric(-5), 32);

  std::vector<std::string> warnings;
  const std::optional<shell::Image> icon =
      app::load_default_window_icon([&](const std::string& w) { warnings.push_back(w); });
  // The first warning, if any, is printed to explain a missing icon.
  ASSERT_TRUE(icon) << (warnings.empty() ? "" : warnings.front());
  EXPECT_TRUE(warnings.empty());
  // The comparison below holds only when the system icon width is 32, which selects the 32 x 32
  // image of the group.
  ASSERT_EQ(::GetSystemMetrics(SM_CXICON), 32) << "this test expects the usual icon metric";
  ASSERT_EQ(icon->width, kIconWidth);
  ASSERT_EQ(icon->height, kIconHeight);
  ASSERT_EQ(icon->rgba.size(), sizeof kIconRgba);
  // The 32 x 32 image of the group, pixel for pixel: rows top to bottom, RGBA order, its alpha.
  size_t mismatches = 0;
  // Steps one RGBA pixel (four bytes) at a time.
  for (size_t i = 0; i < sizeof kIconRgba; i += 4) {
    const uint8_t alpha = kIconRgba[i + 3];
    // Alpha must match exactly; the three colour channels may differ by up to 2 each, and for
    // fully transparent pixels colour is not compared at all.
    bool same = icon->rgba[i + 3] == alpha;
    for (size_t c = 0; c < 3 && alpha != 0; ++c) {
      same = same && std::abs(int(icon->rgba[i + c]) - int(kIconRgba[i + c])) <= 2;
    }
    // Every mismatch is counted, but only the first five are reported, to keep the failure output
    // short.
    if (!same && mismatches++ < 5) {
      ADD_FAILURE() << "pixel " << i / 4 << ": " << int(icon->rgba[i]) << ","
                    << int(icon->rgba[i + 1]) << "," << int(icon->rgba[i + 2]) << ","
                    << int(icon->rgba[i + 3]) << " vs " << int(kIconRgba[i]) << ","
                    << int(kIconRgba[i + 1]) << "," << int(kIconRgba[i + 2]) << "," << int(alpha);
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(Win32Resources, WithoutTheIconGroupTheIconIsAbsentWithTheWarning) {
  // The test child carries no resources.
  os::Result<os::HostProcess> child =
      os::start_host_process(test_support::child_options({"default-icon"}));
  // The child is run with "default-icon" and reports on its first stdout line; it must appear
  // within 20 seconds.
  ASSERT_TRUE(child) << child.error();
  const std::optional<std::string> line = test_support::read_line(child->stdout_pipe, 20s);
  ASSERT_TRUE(line);
  // The reason must start with a non-space character and the line must end with the numeric OS
  // error code in parentheses.
  EXPECT_TRUE(std::regex_match(
      *line, std::regex("failed to load the default window icon from the application icon "
                        "resource: \\S.* \\(os error [0-9]+\\)")))
      << *line;
  EXPECT_TRUE(child->process.wait());
}

// An element of an XML text: its path of names from the root, as "assembly/dependency", and its
// attributes.
struct XmlElement {
  // Names from the root joined with "/", e.g. "assembly/dependency"; marker entries use a "#"
  // prefix instead.
  std::string path;
  std::map<std::string, std::string> attributes;
  bool operator==(const XmlElement&) const = default;
};

// Lets gtest print an element in failure messages as path { name="value" ... }.
void PrintTo(const XmlElement& e, std::ostream* out) {
  *out << e.path << " {";
  for (const auto& [name, value] : e.attributes) *out << " " << name << "=\"" << value << "\"";
  *out << " }";
}

// The elements of a small XML document in document order, after its XML declaration. Whatever
// else it holds (text other than white space, a comment, a processing instruction, a tag out of
// place) is an element whose path starts with "#", so that nothing goes unnoticed.
std::vector<XmlElement> xml_elements(const std::string& text) {
  // Anchored with ^, so the declaration is skipped only when it opens the text.
  static const std::regex declaration(R"re(^<\?xml\s[^?]*\?>)re");
  // Groups: 1 the closing slash, 2 the element name, 3 the attribute list, 4 the self-closing
  // slash.
  static const std::regex tag(
      R"re(^<(/?)([A-Za-z_][\w.:-]*)((?:\s+[\w.:-]+\s*=\s*"[^"<]*")*)\s*(/?)>)re");
  static const std::regex attribute(R"re(([\w.:-]+)\s*=\s*"([^"]*)")re");
  std::vector<XmlElement> found;
  std::vector<std::string> open;
  std::smatch m;
  size_t at = 0;
  // Trace for `<?xml version="1.0"?><a x="1"><b/></a>`: the declaration is skipped, `<a ...>`
  // gives {"a", {x: 1}} and is pushed, `<b/>` gives {"a/b", {}} and is not pushed, `</a>` pops.
  if (std::regex_search(text, m, declaration)) at = static_cast<size_t>(m.length(0));
  while (at < text.size()) {
    // find returns npos when no tag remains; clamping to the size lets the text check and the end
    // test share one value.
    const size_t next = std::min(text.find('<', at), text.size());
    // Only text that is not white space is reported, so indentation and line breaks between tags
    // pass unseen.
    if (text.find_first_not_of(" \t\r\n", at) < next) {
      found.push_back({"#text " + text.substr(at, next - at), {}});
    }
    if (next == text.size()) break;
    const std::string rest = text.substr(next);
    if (!std::regex_search(rest, m, tag)) {
      // With no '>' in the rest, find gives npos and npos + 1 wraps to 0, so the entry is just
      // "#markup ".
      found.push_back({"#markup " + rest.substr(0, rest.find('>') + 1), {}});
      break;
    }
    at = next + static_cast<size_t>(m.length(0));
    const std::string name = m[2].str();
    if (m[1].length() != 0) {
      // A closing tag that does not match the innermost open element is reported, yet one open
      // element is still popped.
      if (open.empty() || open.back() != name) found.push_back({"#unmatched </" + name + ">", {}});
      if (!open.empty()) open.pop_back();
      continue;
    }
    XmlElement element;
    for (const std::string& parent : open) element.path += parent + "/";
    element.path += name;
    const std::string attributes = m[3].str();
    for (std::sregex_iterator a(attributes.begin(), attributes.end(), attribute), end; a != end;
         ++a) {
      element.attributes[(*a)[1].str()] = (*a)[2].str();
    }
    found.push_back(std::move(element));
    // Self-closing tags get no children and so are not pushed.
    if (m[4].length() == 0) open.push_back(name);
  }
  // Names still open at the end are reported, outermost first.
  for (const std::string& name : open) found.push_back({"#unclosed <" + name + ">", {}});
  return found;
}

TEST(Win32Resources, ManifestDeclaresCommonControlsSixAloneAndIsActive) {
  // Manifest resource id 1 is the one the loader reads for an executable.
  EXPECT_THAT(languages_of(RT_MANIFEST, MAKEINTRESOURCEW(1)), testing::ElementsAre(kUsEnglish));
  const std::span<const uint8_t> manifest = resource_bytes(RT_MANIFEST, MAKEINTRESOURCEW(1));
  const std::string text(manifest.begin(), manifest.end());
  // An assembly manifest whose one dependency is Common-Controls 6, and nothing else: no DPI
  // awareness, no requested execution level, no supported Windows versions.
  const std::vector<XmlElement> expected = {
      {"assembly", {{"xmlns", "urn:schemas-microsoft-com:asm.v1"}, {"manifestVersion", "1.0"}}},
      {"assembly/dependency", {}},
      {"assembly/dependency/dependentAssembly", {}},
      {"assembly/dependency/dependentAssembly/assemblyIdentity",
       {{"type", "win32"},
        {"name", "Microsoft.Windows.Common-Controls"},
        {"version", "6.0.0.0"},
        {"processorArchitecture", "*"},
        {"language", "*"},
        {"publicKeyToken", "6595b64144ccf1df"}}},
  };
  EXPECT_EQ(xml_elements(text), expected) << text;

  // The process's activation context redirects comctl32 to version 6.
  ACTCTX_SECTION_KEYED_DATA data{};
  // cbSize must be set before the call, or the lookup fails.
  data.cbSize = sizeof data;
  EXPECT_TRUE(::FindActCtxSectionStringW(0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION,
                                         L"comctl32.dll", &data));
  // comctl32 then loads from the side-by-side folder of Common-Controls 6.0. (Wine's build of
  // it answers DllGetVersion with 5.81, so the folder is what tells.)
  HMODULE comctl = ::LoadLibraryW(L"comctl32.dll");
  ASSERT_NE(comctl, nullptr);
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(comctl, path, MAX_PATH);
  std::string loaded = test_support::narrow(std::wstring(path, n));
  // Lower-cases ASCII letters so the folder check below is case-insensitive.
  for (char& c : loaded) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  EXPECT_THAT(loaded,
              testing::HasSubstr(
                  "\\winsxs\\amd64_microsoft.windows.common-controls_6595b64144ccf1df_6.0."));
}

// The String entries of the version block's string table, read from the raw block.
std::map<std::string, std::string> string_table(const std::vector<uint8_t>& block,
                                                const std::wstring& table_name) {
  // One node of the version block: `begin`/`end` bound it, `value` and `children` are offsets past
  // the key's padding.
  struct Node {
    size_t begin, end, value, children;
    std::wstring key;
    WORD value_length, type;
  };
  const auto word = [&](size_t at) {
    WORD w;
    std::memcpy(&w, block.data() + at, 2);
    return w;
  };
  // Rounds up to a multiple of 4: 0x5E becomes 0x60, 0x60 stays 0x60.
  const auto align = [](size_t at) { return (at + 3) & ~size_t(3); };
  // Node layout: length, value length and type as WORDs, then a null-terminated UTF-16 key. E.g. a
  // node at 0x40 keyed "CompanyName" (11 units) has its terminator at 0x5C, so the value starts at
  // align(0x5E) = 0x60.
  const auto read_node = [&](size_t at) {
    Node n{};
    n.begin = at;
    n.end = at + word(at);
    n.value_length = word(at + 2);
    n.type = word(at + 4);
    size_t p = at + 6;
    while (word(p) != 0) {
      n.key += static_cast<wchar_t>(word(p));
      p += 2;
    }
    n.value = align(p + 2);
    // Type 1 marks a text value whose length counts WORDs, so the byte count is twice it.
    const size_t value_bytes = n.type == 1 ? n.value_length * 2u : n.value_length;
    n.children = align(n.value + value_bytes);
    return n;
  };
  std::map<std::string, std::string> strings;
  const Node root = read_node(0);
  // Siblings follow one another at 4-byte-aligned ends until the parent's end.
  for (size_t a = root.children; a < root.end; a = align(read_node(a).end)) {
    const Node file_info = read_node(a);
    if (file_info.key != L"StringFileInfo") continue;
    for (size_t b = file_info.children; b < file_info.end; b = align(read_node(b).end)) {
      const Node table = read_node(b);
      if (table.key != table_name) continue;
      for (size_t c = table.children; c < table.end; c = align(read_node(c).end)) {
        const Node entry = read_node(c);
        // The value is a null-terminated UTF-16 string; wchar_t is two bytes on Windows.
        std::wstring value(reinterpret_cast<const wchar_t*>(block.data() + entry.value));
        strings[test_support::narrow(entry.key)] = test_support::narrow(value);
      }
    }
  }
  return strings;
}

TEST(Win32Resources, VersionBlockReadsBack) {
  EXPECT_THAT(languages_of(RT_VERSION, MAKEINTRESOURCEW(1)), testing::ElementsAre(kUsEnglish));
  const std::wstring self = test_support::wide(os::own_executable_path().value());
  DWORD ignored = 0;
  // Zero here means the file has no version block or could not be read.
  const DWORD size = ::GetFileVersionInfoSizeW(self.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<uint8_t> block(size);
  ASSERT_TRUE(::GetFileVersionInfoW(self.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // The high word holds major, the low word minor: 1 << 16 | 32 reads as 1.32, and 5 << 16 as 5.0,
  // so the file version reads 1.32.5.0.
  EXPECT_EQ(fixed->dwFileVersionMS, (1u << 16) | 32u);
  EXPECT_EQ(fixed->dwFileVersionLS, 5u << 16);
  EXPECT_EQ(fixed->dwProductVersionMS, (1u << 16) | 32u);
  EXPECT_EQ(fixed->dwProductVersionLS, 5u << 16);
  EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, 0x40004u);
  EXPECT_EQ(fixed->dwFileType, 1u);
  EXPECT_EQ(fixed->dwFileSubtype, 0u);
  EXPECT_EQ(fixed->dwFileDateMS, 0u);
  EXPECT_EQ(fixed->dwFileDateLS, 0u);

  WORD* translation = nullptr;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
  // Four bytes hold exactly one language/code-page pair of WORDs.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0000);
  EXPECT_EQ(translation[1], 0x04B0);

  const std::map<std::string, std::string> expected = {
      {"CompanyName", "tamblix"},          {"FileDescription", "tamblix-cli-windows"},
      {"FileVersion", "1.32.5-beta.5"},    {"ProductName", "tamblix-cli-windows"},
      {"ProductVersion", "1.32.5-beta.5"},
  };
  for (const auto& [key, value] : expected) {
    wchar_t* text = nullptr;
    // The table name is those two WORDs written as eight hex digits: 0x0000 and 0x04B0 give
    // "000004b0".
    const std::wstring query = L"\\StringFileInfo\\000004b0\\" + test_support::wide(key);
    ASSERT_TRUE(
        ::VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &length))
        << key;
    EXPECT_EQ(test_support::narrow(text), value) << key;
  }
  // The table holds these five keys and no others.
  EXPECT_EQ(string_table(block, L"000004b0"), expected);
}

}  // namespace
