/*
 * Turns the compiled-in ICO file into a window icon of a requested size. read_directory parses the
 * ICO header and directory into entries that are views into the file's own bytes, icon_image picks
 * the entry nearest the wanted size, decode_png turns its PNG data into packed RGBA, and resample
 * scales it when its size differs. window_icon_from and default_window_icon wrap this so that any
 * failure becomes an absent icon and an optional warning.
 */
#include "app/default_icon.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace app {
namespace {

// Little-endian reads with no bounds check of their own: callers keep at + 1, or at + 3 for u32le,
// inside the span.
uint32_t u16le(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8;
}
uint32_t u32le(std::span<const uint8_t> b, size_t at) {
  return u16le(b, at) | u16le(b, at + 2) << 16;
}

struct Entry {
  uint32_t size;  // the larger of width and height, 256 where the directory says 0
  std::span<const uint8_t> data;
};

// The header is 6 bytes (a zero, type 1, the image count), then one 16-byte record per image; two
// images need at least 6 + 32 = 38 bytes before any record is read.
os::Result<std::vector<Entry>> read_directory(std::span<const uint8_t> ico) {
  if (ico.size() < 6) return os::error("the icon file is too short");
  if (u16le(ico, 0) != 0 || u16le(ico, 2) != 1) return os::error("not an icon file");
  const size_t count = u16le(ico, 4);
  if (count == 0) return os::error("the icon file holds no image");
  if (ico.size() < 6 + 16 * count) return os::error("the icon directory is cut short");
  std::vector<Entry> entries;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = 6 + 16 * i;
    uint32_t width = ico[at] == 0 ? 256 : ico[at];
    uint32_t height = ico[at + 1] == 0 ? 256 : ico[at + 1];
    uint32_t length = u32le(ico, at + 8);
    uint32_t offset = u32le(ico, at + 12);
    // Two comparisons keep offset + length from overflowing: offset 100 with length 50 needs a
    // file of at least 150 bytes. Each entry's data is a view into ico, so ico must outlive the
    // entries.
    if (offset > ico.size() || length > ico.size() - offset) {
      return os::error("icon image " + std::to_string(i + 1) + " lies outside the file");
    }
    entries.push_back({std::max(width, height), ico.subspan(offset, length)});
  }
  return entries;
}

os::Result<shell::Image> decode_png(std::span<const uint8_t> data) {
  static constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Only PNG-encoded entries are accepted; an entry stored in any other form fails this signature
  // test.
  if (data.size() < sizeof kSignature || std::memcmp(data.data(), kSignature, 8) != 0) {
    return os::error("the icon image is not a PNG image");
  }
  png_image image;
  // The simplified libpng API needs a zeroed png_image with its version set before reading begins.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
    return os::error(std::string("the icon image cannot be read: ") + image.message);
  }
  // Capping each side at 4096 bounds the pixel buffer to 4096 × 4096 × 4 bytes, 64 MiB.
  if (image.width > 4096 || image.height > 4096) {
    png_image_free(&image);
    return os::error("the icon image is too large");
  }
  // Asking for RGBA after the header is read makes libpng convert any colour type to 4 bytes per
  // pixel, and PNG_IMAGE_SIZE then gives width × height × 4.
  image.format = PNG_FORMAT_RGBA;
  shell::Image out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  // Row stride 0: packed rows, top to bottom.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return os::error("the icon image cannot be read: " + message);
  }
  return out;
}

// Area-weighted resampling in premultiplied alpha, so transparent edges keep their colour.
shell::Image resample(const shell::Image& source, uint32_t width, uint32_t height) {
  shell::Image out;
  out.width = width;
  out.height = height;
  out.rgba.resize(size_t{width} * height * 4);
  // sx and sy are source pixels per output pixel, so output pixel x covers the source span [x·sx,
  // (x+1)·sx): scaling 64 to 32 gives sx = 2 and a 2 × 2 block per pixel, while 16 to 32 gives sx
  // = 0.5 and half-pixel weights.
  const double sx = static_cast<double>(source.width) / width;
  const double sy = static_cast<double>(source.height) / height;
  for (uint32_t y = 0; y < height; ++y) {
    const double y0 = y * sy, y1 = (y + 1) * sy;
    for (uint32_t x = 0; x < width; ++x) {
      const double x0 = x * sx, x1 = (x + 1) * sx;
      double r = 0, g = 0, b = 0, a = 0, area = 0;
      for (auto py = static_cast<uint32_t>(y0); py < source.height && py < y1; ++py) {
        const double wy = std::min<double>(py + 1, y1) - std::max<double>(py, y0);
        for (auto px = static_cast<uint32_t>(x0); px < source.width && px < x1; ++px) {
          const double w = wy * (std::min<double>(px + 1, x1) - std::max<double>(px, x0));
          const uint8_t* p = &source.rgba[(size_t{py} * source.width + px) * 4];
          const double alpha = p[3] / 255.0;
          r += w * p[0] * alpha;
          g += w * p[1] * alpha;
          b += w * p[2] * alpha;
          a += w * alpha;
          area += w;
        }
      }
      uint8_t* q = &out.rgba[(size_t{y} * width + x) * 4];
      // Dividing by the summed alpha weight undoes premultiplication; where a is 0 the colour
      // stays at the zero from resize. Two opaque red and two transparent pixels give r = 510, a =
      // 2, area = 4, so red 255 and alpha lround(127.5) = 128.
      if (a > 0) {
        q[0] = static_cast<uint8_t>(std::lround(std::min(255.0, r / a)));
        q[1] = static_cast<uint8_t>(std::lround(std::min(255.0, g / a)));
        q[2] = static_cast<uint8_t>(std::lround(std::min(255.0, b / a)));
      }
      q[3] = static_cast<uint8_t>(std::lround(std::min(255.0, 255.0 * a / area)));
    }
  }
  return out;
}

}  // namespace

os::Result<shell::Image> icon_image(std::span<const uint8_t> ico, int width, int height) {
  // A side of 0 or less becomes kFallbackIconSize; entries are ranked by their larger side against
  // the larger requested side.
  const auto w = static_cast<uint32_t>(width > 0 ? width : kFallbackIconSize);
  const auto h = static_cast<uint32_t>(height > 0 ? height : kFallbackIconSize);
  auto entries = read_directory(ico);
  if (!entries) return std::move(entries).take_error();
  const uint32_t wanted = std::max(w, h);
  const Entry* best = nullptr;
  for (const Entry& e : *entries) {
    // Exact beats larger beats smaller; among larger the smallest, among smaller the largest.
    auto rank = [wanted](const Entry& x) { return x.size >= wanted ? 0 : 1; };
    if (best == nullptr || rank(e) < rank(*best) ||
        (rank(e) == rank(*best) && (rank(e) == 0 ? e.size < best->size : e.size > best->size))) {
      best = &e;
    }
  }
  auto image = decode_png(best->data);
  if (!image) return image;
  if (image->width == 0 || image->height == 0) return os::error("the icon image is empty");
  // The entry's size comes from the directory, not the PNG, so any decoded size other than w × h,
  // including another aspect ratio, is resampled to exactly w × h.
  if (image->width == w && image->height == h) return image;
  return resample(*image, w, h);
}

std::optional<shell::Image> window_icon_from(std::span<const uint8_t> ico, int width, int height,
                                             const WarningLog& warn) {
  // Every failure from reading, choosing or decoding becomes nullopt; the warning is sent only
  // when warn tests true.
  auto image = icon_image(ico, width, height);
  if (!image) {
    if (warn) warn(default_window_icon_warning(image.error()));
    return std::nullopt;
  }
  return std::move(image).value();
}

std::optional<shell::Image> default_window_icon(int width, int height, const WarningLog& warn) {
  return window_icon_from(app_icon_resource(), width, height, warn);
}

}  // namespace app
