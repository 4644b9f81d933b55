#pragma once

// The desktop's clipboard, for text. Every function may be called from any thread (the work
// itself runs on the main thread). The shell keeps the text it offers in a wiping buffer and
// never asks a clipboard manager to store it.

#include <optional>

#include "base/secret.hpp"

namespace ashvelins::shell::clipboard {

// Offers `text` as plain text (UTF8_STRING, text/plain;charset=utf-8 and the other text
// targets). A concealed text also carries the target "x-kde-passwordManagerHint" with the
// value "secret", by which clipboard managers know to skip it. False when the clipboard
// could not be taken.
[[nodiscard]] bool write_text(SecretString text, bool concealed);

// The clipboard's text, or nothing when it holds no text.
[[nodiscard]] std::optional<SecretString> read_text();

// Empties the clipboard, whoever owns it.
void clear();

}  // namespace ashvelins::shell::clipboard
