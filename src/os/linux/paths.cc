#include "os/paths.h"

#include <sys/stat.h>

namespace os {

bool names_a_file(const std::string& path) {
  struct stat st {};
  // stat follows links, so a dangling link counts as missing.
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace os
