#pragma once

// The libraries the readers use (libxml2, libgsf through GLib) report problems with damaged
// input on standard error, some with bytes of the input in the text. The programs write
// nothing there: every reader calls silence() on its thread before it parses, and the
// refusal reaches the user as a result instead.

namespace ashvelins::library_messages {

// Drops GLib's log messages (libgsf's included) for the process and libxml2's error
// messages, generic and structured, for the calling thread and every thread started later.
// Cheap after the first call on a thread.
void silence() noexcept;

}  // namespace ashvelins::library_messages
