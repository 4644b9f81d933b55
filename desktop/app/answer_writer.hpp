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
#include "desktop/app/app_error.hpp"

namespace ashvelins::desktop {

class AnswerWriter {
 public:
  // The answer, or TextNotUnicode when a text in it is not UTF-8. The readers decode every
  // file to UTF-8, but the texts come from files and peers: a slip in one of them makes an
  // answer the page cannot have, not the end of the application.
  [[nodiscard]] Result<SecretString> finish() {
    auto document = writer_.finish();
    if (!document) return fail(AppError::Kind::TextNotUnicode);
    return std::move(*document);
  }
  // For answers of texts that cannot be anything but UTF-8 (numbers, the application's own
  // words, paths made lossy).
  [[nodiscard]] SecretString take() {
    auto document = finish();
    if (!document) fatal("an answer of the application's own texts is not UTF-8");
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
