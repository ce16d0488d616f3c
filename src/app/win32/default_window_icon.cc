/*
 * Reads the application icon group from the running executable at a requested size and turns it
 * into RGBA rows for the shell. load_icon_group_image loads the icon, splits it into colour and
 * mask bitmaps, reads them as top-down BGRA through read_bits, and swaps the colour bytes to RGBA.
 * default_window_icon maps sizes of 0 or less to the fallback and passes failures to the warning
 * log; load_default_window_icon supplies the system icon metrics.
 */
#include "app/win32/default_window_icon.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "os/error.h"

namespace app {

namespace {

// Owners for the handles LoadImageW and GetIconInfo hand out, so every early return releases them.
struct IconDeleter {
  void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
struct BitmapDeleter {
  void operator()(HBITMAP bitmap) const { ::DeleteObject(bitmap); }
};
using IconPtr = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;
using BitmapPtr = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter>;

// The bitmap's pixels as 32-bit top-down rows (B, G, R, A per pixel).
os::Result<std::vector<uint8_t>> read_bits(HBITMAP bitmap, int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // negative: top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  // Four bytes per pixel, for example 4096 bytes for 32 x 32; GetDIBits writes rows here in the
  // format set in info.
  std::vector<uint8_t> bits(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  HDC dc = ::GetDC(nullptr);
  if (dc == nullptr) return os::error(os::last_error_text());
  const int rows =
      ::GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), bits.data(), &info, DIB_RGB_COLORS);
  // Read before ReleaseDC, which may overwrite the last error.
  const DWORD code = ::GetLastError();
  ::ReleaseDC(nullptr, dc);
  // Fewer rows than asked for counts as failure, described by the code GetDIBits left.
  if (rows != height) return os::error(os::error_text(static_cast<int>(code)));
  return bits;
}

}  // namespace

int icon_size_from_metric(int metric) {
  return metric > 0 ? metric : kFallbackIconSize;
}

os::Result<shell::Image> load_icon_group_image(int group, int width, int height) {
  IconPtr icon(static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(group),
                                               IMAGE_ICON, width, height, LR_DEFAULTCOLOR)));
  if (!icon) return os::error(os::last_error_text());

  ICONINFO parts{};
  if (!::GetIconInfo(icon.get(), &parts)) return os::error(os::last_error_text());
  // GetIconInfo creates both bitmaps for the caller; both are owned before the colour check, so an
  // icon without a colour bitmap still frees its mask.
  BitmapPtr color(parts.hbmColor);
  BitmapPtr mask(parts.hbmMask);
  if (!color) return os::error("the icon has no colour image");

  BITMAP shape{};
  if (::GetObjectW(color.get(), sizeof shape, &shape) == 0) {
    return os::error("the icon's colour image cannot be read");
  }
  // Both reads use the colour bitmap's own size, so the buffer matches what GetDIBits writes.
  const int w = shape.bmWidth;
  const int h = shape.bmHeight;
  os::Result<std::vector<uint8_t>> bgra = read_bits(color.get(), w, h);
  if (!bgra) return std::move(bgra).take_error();

  shell::Image image;
  image.width = static_cast<uint32_t>(w);
  image.height = static_cast<uint32_t>(h);
  image.rgba = std::move(*bgra);
  bool has_alpha = false;
  for (size_t i = 0; i < image.rgba.size(); i += 4) {
    // Bytes 10, 20, 30, 0 (B, G, R, A) become 30, 20, 10, 0.
    std::swap(image.rgba[i], image.rgba[i + 2]);  // BGRA to RGBA
    // Alpha bytes that are all zero mean the bitmap carries no transparency of its own.
    has_alpha = has_alpha || image.rgba[i + 3] != 0;
  }
  // An image without an alpha channel takes its transparency from the mask (set = transparent).
  if (!has_alpha && mask) {
    os::Result<std::vector<uint8_t>> and_mask = read_bits(mask.get(), w, h);
    if (!and_mask) return std::move(and_mask).take_error();
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
      // The mask is read as 32-bit pixels too, so the first byte of each pixel tells set from
      // clear: set pixels become transparent, clear ones opaque.
      image.rgba[i + 3] = (*and_mask)[i] != 0 ? 0 : 255;
    }
  }
  return image;
}

std::optional<shell::Image> default_window_icon(int width, int height, const WarningLog& warn) {
  os::Result<shell::Image> image = load_icon_group_image(
      APP_ICON_RESOURCE_ID, icon_size_from_metric(width), icon_size_from_metric(height));
  if (!image) {
    // An empty warn is skipped rather than called.
    if (warn) warn(default_window_icon_warning(image.error()));
    return std::nullopt;
  }
  return std::move(image).value();
}

std::optional<shell::Image> load_default_window_icon(const WarningLog& warn) {
  return default_window_icon(::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), warn);
}

}  // namespace app
