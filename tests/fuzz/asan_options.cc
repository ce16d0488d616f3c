// The address sanitizer's settings for every fuzz target. Freed memory is held back from reuse
// (the quarantine that catches a use after free) for the last 16 MiB freed instead of the
// default 256 MiB: one input frees a few KiB here, so a use after free within an input, or
// thousands of inputs later, is still caught, while the allocator no longer hands out memory
// gone cold for every allocation, at which the argument reader's target spent most of its time
// in page faults at 500 MB resident. ASAN_OPTIONS still overrides it.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "quarantine_size_mb=16";
}
