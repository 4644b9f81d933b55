#pragma once

// The library's one JSON writer for texts that may hold secrets (the vault payload, replies
// that carry a password, preview and review lists, the page's replies). It writes compact
// JSON straight into the caller's buffer, so no secret passes through a JSON library value,
// whose strings are never wiped; SecretJsonWriter writes into a SecretString.
//
// Escapes match the JSON library's output: the short escapes where JSON has them, \u00xx
// (lower-case) for the other control characters, every other byte as it is.
//
// One rule for text that is not valid UTF-8: it is refused. The writer notes it, and the
// finished document is an error (its buffer wiped): no JSON reader could take such text back,
// and replacing the bad bytes would change a password without a word.

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>

#include "base/secret.hpp"
#include "core/hex.hpp"
#include "core/utf8.hpp"

namespace ashvelins::json_writer {

// A text the writer refused.
struct WriteError {
  enum class Kind : std::uint8_t { IllFormedUtf8 };
  Kind kind = Kind::IllFormedUtf8;

  friend bool operator==(const WriteError&, const WriteError&) = default;
};

// "A text is not valid UTF-8 and cannot be written as JSON."
[[nodiscard]] std::string message(const WriteError& error);

namespace detail {
// Whether any of the eight bytes in `word` is a control character, a quote or a backslash. It
// may say yes for a word without one (a borrow runs on past the first byte that needs an
// escape), never no for a word with one.
[[nodiscard]] constexpr bool may_need_escape(std::uint64_t word) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  const auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  return (((word - ones * 0x20) & ~word & highs) | has_zero(word ^ (ones * '"')) |
          has_zero(word ^ (ones * '\\'))) != 0;
}
}  // namespace detail

// Calls `put(std::string_view)` with the quoted, escaped text, piece by piece.
template <class Put>
void quoted(std::string_view text, Put&& put) {
  put(std::string_view("\""));
  std::size_t plain = 0;  // start of the run of bytes that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Passwords and notes rarely need an escape: runs without one go eight bytes at a time.
    while (text.size() - i >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + i, 8);
      if (detail::may_need_escape(word)) break;
      i += 8;
    }
    if (i == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    put(text.substr(plain, i - plain));
    plain = i + 1;
    switch (byte) {
      case '"':
        put(std::string_view("\\\""));
        break;
      case '\\':
        put(std::string_view("\\\\"));
        break;
      case '\b':
        put(std::string_view("\\b"));
        break;
      case '\f':
        put(std::string_view("\\f"));
        break;
      case '\n':
        put(std::string_view("\\n"));
        break;
      case '\r':
        put(std::string_view("\\r"));
        break;
      case '\t':
        put(std::string_view("\\t"));
        break;
      default: {
        const std::array<char, 6> escape{
            '\\', 'u', '0', '0', hex::digit(byte >> 4), hex::digit(byte)};
        put(std::string_view(escape.data(), escape.size()));
      }
    }
  }
  put(text.substr(plain));
  put(std::string_view("\""));
}

// Whether the writer checks each text. `already_checked` only for a second pass over the very
// texts that a first, checking pass accepted (the vault counts its payload, then writes it).
enum class Utf8 : std::uint8_t { check, already_checked };

// Writes into any `Buffer` with append(std::string_view): a SecretString, or a sink of the
// caller's own (the vault counts its payload first, then writes it into its padded buffer).
// The caller opens and closes objects and arrays in pairs and gives a key before each member.
template <class Buffer>
class JsonWriter {
 public:
  explicit JsonWriter(Buffer& out, Utf8 utf8 = Utf8::check) : out_(out), utf8_(utf8) {}
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  void key(std::string_view name) {
    string(name);
    out_.append(":");
    after_key_ = true;
  }
  void string(std::string_view text) {
    separate();
    if (utf8_ == Utf8::check && !utf8::is_valid(text)) {
      ill_formed_ = true;
      text = {};
    }
    quoted(text, [this](std::string_view piece) { out_.append(piece); });
  }
  void number(std::uint64_t value) {
    separate();
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  // A number token as a JSON reader accepted it, passed on as written.
  void number_text(std::string_view token) {
    separate();
    out_.append(token);
  }
  void boolean(bool value) {
    separate();
    out_.append(value ? "true" : "false");
  }
  void null() {
    separate();
    out_.append("null");
  }

  // False once a text was refused; the buffer then holds no usable document.
  [[nodiscard]] bool ok() const noexcept { return !ill_formed_; }

 private:
  void open(char bracket) {
    separate();
    out_.append(std::string_view(&bracket, 1));
    first_ = true;
  }
  void close(char bracket) {
    out_.append(std::string_view(&bracket, 1));
    first_ = false;
  }
  // A comma before every value of an object or array but the first; none after a key.
  void separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!first_) out_.append(",");
    first_ = false;
  }

  Buffer& out_;
  Utf8 utf8_;
  bool first_ = true;
  bool after_key_ = false;
  bool ill_formed_ = false;
};

namespace detail {
struct SecretText {
  SecretString text;
};
}  // namespace detail

// A JSON document in a wiping text: write it, then take it with finish().
class SecretJsonWriter : private detail::SecretText, public JsonWriter<SecretString> {
 public:
  SecretJsonWriter() : JsonWriter<SecretString>(text) {}
  // Room for `size` bytes, so that a document of known size is never copied while it grows.
  void reserve(std::size_t size) { text.reserve(size); }
  // The document, or the error of a refused text (the partial document is wiped).
  [[nodiscard]] std::expected<SecretString, WriteError> finish() {
    if (!ok()) {
      text.clear();
      return std::unexpected(WriteError{WriteError::Kind::IllFormedUtf8});
    }
    return std::move(text);
  }
};

}  // namespace ashvelins::json_writer
