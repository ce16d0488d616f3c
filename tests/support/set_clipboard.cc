// set_clipboard TEXT: holds TEXT on the X clipboard until it is ended, as the application that
// the user copied from does (under Xvfb no clipboard manager keeps it once the owner is gone).
// Writes "ready" to standard output once it owns the clipboard.
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: set_clipboard TEXT\n");
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, argv[1], -1);
  if (!gtk_clipboard_wait_is_text_available(clipboard)) {
    std::fprintf(stderr, "the clipboard could not be taken\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
