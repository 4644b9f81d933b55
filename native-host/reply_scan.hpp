#pragma once

// The host's look at an application's reply before it passes it on unchanged. A reply to a
// fill request carries a password: a JSON library would copy it into plain strings, so the
// reply is checked in place, in its wiping buffer, and only its "id" is ever decoded.

#include <optional>
#include <string>

#include "core/bytes.hpp"

namespace ashvelins::host {

// What decides whether a reply answers a request.
struct ReplyFacts {
  // The top-level "id" when it is given once and is a string.
  std::optional<std::string> id;
  // True when the top-level "v" is given once and is the JSON integer 1 (not 1.0, not 1e0).
  bool version_one = false;

  friend bool operator==(const ReplyFacts&, const ReplyFacts&) = default;
};

// The facts of one JSON object, or nothing when `text` is not exactly one JSON object in UTF-8
// (surrounding white space allowed; no byte-order mark; unpaired surrogate escapes and numbers
// beyond the range of a double refused, as the JSON library refuses them).
[[nodiscard]] std::optional<ReplyFacts> scan_reply(ByteView text);

}  // namespace ashvelins::host
