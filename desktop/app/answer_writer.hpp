#pragma once

// The application's answers to the page and the browser extension: compact JSON written
// straight into a wiping buffer, since they carry login texts, which must never pass through a
// plain string or a JSON library value. Members come out in the order they are written. A
// chaining front over the library's one JSON writer, whose escapes and UTF-8 rule it keeps.

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "base/fatal.hpp"
#include "base/secret.hpp"
#include "core/json_writer.hpp"

namespace ashvelins::desktop {

class AnswerWriter {
 public:
  // Every text the application answers with is UTF-8 by the time it is written (files are
  // decoded by their readers, paths and arguments arrive as JSON), so a refused text is a
  // broken invariant, not an error for the page.
  [[nodiscard]] SecretString take() {
    auto document = writer_.finish();
    if (!document) fatal("an answer for the page held text that is not UTF-8");
    return std::move(*document);
  }

  AnswerWriter& begin_object() { return then(&Writer::begin_object); }
  AnswerWriter& end_object() { return then(&Writer::end_object); }
  AnswerWriter& begin_array() { return then(&Writer::begin_array); }
  AnswerWriter& end_array() { return then(&Writer::end_array); }

  // The next value is this member's.
  AnswerWriter& key(std::string_view name) {
    writer_.key(name);
    return *this;
  }
  AnswerWriter& text(std::string_view value) {
    writer_.string(value);
    return *this;
  }
  AnswerWriter& number(std::uint64_t value) {
    writer_.number(value);
    return *this;
  }
  AnswerWriter& boolean(bool value) {
    writer_.boolean(value);
    return *this;
  }
  AnswerWriter& null() { return then(&Writer::null); }
  // The library's writer underneath, for values that a function shared with other buffers
  // writes (the login list's rows).
  json_writer::JsonWriter<SecretString>& library_writer() { return writer_; }
  // A text, or null when there is none.
  template <class Text>
  AnswerWriter& optional_text(const std::optional<Text>& value) {
    if (!value) return null();
    if constexpr (std::is_same_v<Text, SecretString>) {
      return text(value->view());
    } else {
      return text(*value);
    }
  }

 private:
  using Writer = json_writer::SecretJsonWriter;
  AnswerWriter& then(void (json_writer::JsonWriter<SecretString>::*step)()) {
    (writer_.*step)();
    return *this;
  }

  Writer writer_;
};

}  // namespace ashvelins::desktop
