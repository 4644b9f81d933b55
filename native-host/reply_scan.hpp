#pragma once

// The host's reading of an application's reply before it passes it on. A reply to a fill
// request carries a password: a JSON library would copy it into plain strings, so the reply is
// read with the core's secret-safe JSON cursor and written again, compactly, into a wiping
// buffer; only its "id" is ever decoded into a plain string.

#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/secret.hpp"

namespace ashvelins::host {

// What decides whether a reply answers a request.
struct ReplyFacts {
  // The top-level "id" when it is a string.
  std::optional<std::string> id;
  // True when the top-level "v" is the supported protocol version written as a JSON integer
  // (1, not 1.0, not 1e0).
  bool version_supported = false;

  friend bool operator==(const ReplyFacts&, const ReplyFacts&) = default;
};

// A reply read and written again as the host writes its own: no white space between tokens,
// each object's members in sorted order of their names, texts escaped and numbers spelt as the
// JSON library writes them (an integer beyond 64 bits or a number beyond a double as written).
struct CompactReply {
  SecretString text;
  ReplyFacts facts;
};

// The reply, or nothing when `text` is not exactly one JSON object that the core's JSON cursor
// accepts (surrounding white space allowed; no byte-order mark, no NUL, well-formed UTF-8,
// paired surrogate escapes, no member name twice in one object).
[[nodiscard]] std::optional<CompactReply> scan_reply(ByteView text);

}  // namespace ashvelins::host
