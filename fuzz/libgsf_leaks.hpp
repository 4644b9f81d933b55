#pragma once

// libgsf 1.14 loses a few directory entries of some damaged compound files inside
// gsf_infile_msole_new (a leak of the library: nothing of it is ever handed to our code).
// LeakSanitizer ignores allocations made through GLib, which only libgsf uses here, so the
// fuzzers still fail on any leak of our own. (Its fast unwinder stops at GLib's frame, so
// libgsf itself never shows in the stack.)
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }
