// The guardian program (os/linux/guardian.h), started by start_host_process only.
#include <string.h>
#include <unistd.h>

#include "os/linux/guardian.h"

// Runs the guardian only when its single argument is the marker; otherwise writes a usage line to
// standard error and exits with status 2.
int main(int argc, char** argv) {
  if (argc != 2 || strcmp(argv[1], os::linux_backend::kGuardianMarker) != 0) {
    static const char kUsage[] = "tamblix_guard: started by the terminal program only\n";
    (void)!::write(2, kUsage, sizeof kUsage - 1);
    return 2;
  }
  os::linux_backend::run_guardian();
}
