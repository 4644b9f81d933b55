#pragma once

// Compact JSON written straight into a wiping buffer: the page's answers carry login texts,
// which must never pass through a plain string or a JSON library value. Members come out in
// the order they are written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json_escape.hpp"
#include "core/secret.hpp"

namespace ashvelins::desktop {

class JsonWriter {
 public:
  [[nodiscard]] SecretString take() { return std::move(out_); }

  JsonWriter& begin_object() { return open('{'); }
  JsonWriter& end_object() { return close('}'); }
  JsonWriter& begin_array() { return open('['); }
  JsonWriter& end_array() { return close(']'); }

  // The next value is this member's.
  JsonWriter& key(std::string_view name) {
    separate();
    quoted(name);
    out_.push_back(':');
    after_key_ = true;
    return *this;
  }
  JsonWriter& text(std::string_view value) {
    separate();
    quoted(value);
    return *this;
  }
  JsonWriter& number(std::uint64_t value) {
    separate();
    out_.append(std::to_string(value));
    return *this;
  }
  JsonWriter& boolean(bool value) {
    separate();
    out_.append(value ? "true" : "false");
    return *this;
  }
  JsonWriter& null() {
    separate();
    out_.append("null");
    return *this;
  }
  // A text, or null when there is none.
  template <class Text>
  JsonWriter& optional_text(const std::optional<Text>& value) {
    if (!value) return null();
    if constexpr (std::is_same_v<Text, SecretString>) {
      return text(value->view());
    } else {
      return text(*value);
    }
  }

 private:
  JsonWriter& open(char bracket) {
    separate();
    out_.push_back(bracket);
    first_ = true;
    return *this;
  }
  JsonWriter& close(char bracket) {
    out_.push_back(bracket);
    first_ = false;
    return *this;
  }
  void quoted(std::string_view value) {
    json_escape::quoted(value, [this](std::string_view piece) { out_.append(piece); });
  }
  // A comma before every value of an object or array but the first; none after a key.
  void separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!first_) out_.push_back(',');
    first_ = false;
  }

  SecretString out_;
  bool first_ = true;
  bool after_key_ = false;
};

}  // namespace ashvelins::desktop
