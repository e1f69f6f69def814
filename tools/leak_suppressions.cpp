// SPDX-License-Identifier: MIT
// The leak checker's suppressions for the command of a sanitizer build with the preview window:
// SDL2 starts D-Bus for the window and never shuts it down, so libdbus's connection buffers are
// still held when the process ends. Only that library's own allocations are suppressed; a leak
// in our code still fails the run, and the list of suppressions used is not printed, so that the
// command's output stays its own. The sanitizer's runtime looks these functions up by their
// names, so they are exported in spite of the build's hidden default.
extern "C" __attribute__((visibility("default"))) const char *__lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

extern "C" __attribute__((visibility("default"))) const char *__lsan_default_options() {
    return "print_suppressions=0";
}
