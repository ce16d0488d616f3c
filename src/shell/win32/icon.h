#pragma once
// The window icon made from the application context's RGBA image.

#include <windows.h>

#include "shell/context.h"

namespace shell::win32 {

// An icon of the image's size with its alpha channel; null when the image is empty or its
// pixels do not fill it. The icon lives as long as the process.
HICON icon_from_image(const Image& image);

}  // namespace shell::win32
