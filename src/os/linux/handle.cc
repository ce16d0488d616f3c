#include "os/handle.h"

#include <unistd.h>

namespace os {

void FileHandle::reset(NativeHandle h) {
  if (h_ != invalid()) ::close(h_);  // EINTR: the descriptor is gone on Linux either way
  h_ = h;
}

}  // namespace os
