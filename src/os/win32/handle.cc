#include "os/handle.h"

#include <windows.h>

namespace os {

void FileHandle::reset(NativeHandle h) {
  // A null handle is what some calls return for "none"; it is never closed.
  if (h_ != invalid() && h_ != nullptr) ::CloseHandle(h_);
  h_ = h;
}

}  // namespace os
