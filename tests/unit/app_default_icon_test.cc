#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/default_icon.h"

namespace app {
namespace {

std::vector<uint8_t> icon_file() {
  std::ifstream in(TAMBLIX_ICON_FILE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

size_t opaque_pixels(const shell::Image& image) {
  size_t n = 0;
  for (size_t i = 3; i < image.rgba.size(); i += 4) n += image.rgba[i] == 255;
  return n;
}

TEST(AppIconResource, IsTheIconFile) {
  std::vector<uint8_t> file = icon_file();
  ASSERT_FALSE(file.empty());
  std::span<const uint8_t> resource = app_icon_resource();
  EXPECT_TRUE(std::equal(resource.begin(), resource.end(), file.begin(), file.end()));
}

TEST(DefaultWindowIcon, PicksTheSizeWithAlpha) {
  for (int size : {32, 0, -5}) {
    auto icon = default_window_icon(size, size);
    ASSERT_TRUE(icon) << size;
    EXPECT_EQ(icon->width, 32u);
    EXPECT_EQ(icon->height, 32u);
    ASSERT_EQ(icon->rgba.size(), 32u * 32u * 4u);
    // Transparent corners around the rounded square, an opaque middle.
    EXPECT_EQ(icon->rgba[3], 0);
    EXPECT_EQ(icon->rgba[(32 * 32 - 1) * 4 + 3], 0);
    EXPECT_EQ(icon->rgba[(16 * 32 + 16) * 4 + 3], 255);
    EXPECT_GT(opaque_pixels(*icon), 32u * 32u / 2);
  }
  // Each size of the file comes out unscaled; the top row of the 32 image is its first row.
  for (int size : {16, 24, 48, 64, 128, 256}) {
    auto icon = default_window_icon(size, size);
    ASSERT_TRUE(icon) << size;
    EXPECT_EQ(icon->width, static_cast<uint32_t>(size));
    EXPECT_EQ(icon->rgba.size(), static_cast<size_t>(size) * size * 4);
  }
}

TEST(DefaultWindowIcon, RowsRunTopToBottom) {
  // The glyph's cursor bar sits in the lower half: more light pixels there than in the top.
  auto icon = default_window_icon(128, 128);
  ASSERT_TRUE(icon);
  auto light = [&](uint32_t y0, uint32_t y1) {
    size_t n = 0;
    for (uint32_t y = y0; y < y1; ++y) {
      for (uint32_t x = 0; x < 128; ++x) {
        const uint8_t* p = &icon->rgba[(y * 128 + x) * 4];
        n += p[0] > 0xc0 && p[1] > 0xc0 && p[2] > 0xc0 && p[3] == 255;
      }
    }
    return n;
  };
  EXPECT_GT(light(64, 128), 200u);
  EXPECT_EQ(light(0, 64), 0u);
}

TEST(DefaultWindowIcon, SizesBetweenEntriesAreScaled) {
  auto icon = default_window_icon(40, 20);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 40u);
  EXPECT_EQ(icon->height, 20u);
  EXPECT_EQ(icon->rgba.size(), 40u * 20u * 4u);
  EXPECT_EQ(icon->rgba[3], 0);
  EXPECT_EQ(icon->rgba[(10 * 40 + 20) * 4 + 3], 255);
}

TEST(IconImage, FailuresAreReportedAndLeaveTheIconAbsent) {
  std::vector<uint8_t> file = icon_file();
  ASSERT_GT(file.size(), 22u);
  std::vector<uint8_t> not_png = file;
  const uint32_t first = not_png[18] | not_png[19] << 8 | not_png[20] << 16 | not_png[21] << 24;
  not_png[first] = 'X';  // the 16 px entry loses its PNG signature
  std::vector<uint8_t> outside = file;
  outside[6 + 12 + 3] = 0x7f;  // the first entry's offset far beyond the file
  std::vector<uint8_t> cut(file.begin(), file.begin() + 30);
  const std::vector<uint8_t> empty;
  const std::vector<uint8_t> wrong_type = {0, 0, 2, 0, 1, 0};

  struct Case {
    const std::vector<uint8_t>* data;
    int size;
    std::string_view failure;
  };
  const Case cases[] = {
      {&empty, 32, "the icon file is too short"},
      {&wrong_type, 32, "not an icon file"},
      {&cut, 32, "the icon directory is cut short"},
      {&outside, 32, "icon image 1 lies outside the file"},
      {&not_png, 16, "the icon image is not a PNG image"},
  };
  for (const Case& c : cases) {
    auto image = icon_image(*c.data, c.size, c.size);
    ASSERT_FALSE(image) << c.failure;
    EXPECT_EQ(image.error(), c.failure);
  }
  // The 32 px entry is intact in `not_png`.
  EXPECT_TRUE(icon_image(not_png, 32, 32));
}

TEST(WindowIconFrom, FailureIsAWarningAndNoIcon) {
  std::vector<std::string> warnings;
  auto log = [&](std::string_view w) { warnings.emplace_back(w); };
  const std::vector<uint8_t> broken = {0, 0, 2, 0, 1, 0};
  EXPECT_FALSE(window_icon_from(broken, 32, 32, log));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "failed to load the default window icon from the application icon resource: "
            "not an icon file");
  // The program's log is off: nothing to call, and the build goes on.
  EXPECT_FALSE(window_icon_from(broken, 32, 32, diagnostic_log_off));
  EXPECT_FALSE(window_icon_from(broken, 32, 32, nullptr));

  warnings.clear();
  EXPECT_TRUE(window_icon_from(app_icon_resource(), 32, 32, log));
  EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace app
