#pragma once

// The second opinion of the differential JSON targets: the JSON library, held to strict JSON.
// The library refuses a number beyond the range of a double ("1e400", or an integer of 400
// digits) although JSON sets no range; such a refusal says nothing about the rest of the text,
// so the text is judged again with every well-formed number written as 0. The library keeps
// the last of two members of one name; with `unique_names` a repeated name is refused, as the
// product's readers of its peers refuse it.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ashvelins::fuzz {

// One event of a document as a reader sees it: a kind letter and, for names and strings, the
// decoded text. Numbers carry no text: the library keeps no spelling of its integers.
struct Event {
  char kind;  // { } [ ] k(ey) s(tring) n(umber) b(oolean) z (null)
  std::string text;
  friend bool operator==(const Event&, const Event&) = default;
};

namespace detail {

class Recorder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Recorder(bool unique_names) : unique_names_(unique_names) {}

  std::vector<Event> events;
  bool out_of_range = false;

  bool null() override { return put('z'); }
  bool boolean(bool) override { return put('b'); }
  bool number_integer(number_integer_t) override { return put('n'); }
  bool number_unsigned(number_unsigned_t) override { return put('n'); }
  bool number_float(number_float_t, const string_t&) override { return put('n'); }
  bool string(string_t& value) override { return put('s', value); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    names_.emplace_back();
    return put('{');
  }
  bool key(string_t& name) override {
    if (unique_names_ && !names_.back().insert(name).second) return false;
    return put('k', name);
  }
  bool end_object() override {
    names_.pop_back();
    return put('}');
  }
  bool start_array(std::size_t) override { return put('['); }
  bool end_array() override { return put(']'); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    out_of_range = error.id == 406;  // "number overflow"
    return false;
  }

 private:
  bool put(char kind, std::string text = {}) {
    events.push_back({kind, std::move(text)});
    return true;
  }
  bool unique_names_;
  std::vector<std::set<std::string>> names_;
};

inline bool is_number_start(char c) { return c == '-' || (c >= '0' && c <= '9'); }
inline bool is_number_char(char c) {
  return is_number_start(c) || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// True when `token` is one JSON number.
inline bool is_json_number(std::string_view token) {
  std::size_t at = 0;
  const auto digits = [&] {
    const std::size_t start = at;
    while (at < token.size() && token[at] >= '0' && token[at] <= '9') ++at;
    return at > start;
  };
  if (at < token.size() && token[at] == '-') ++at;
  if (at < token.size() && token[at] == '0') {
    ++at;
  } else if (!digits()) {
    return false;
  }
  if (at < token.size() && token[at] == '.') {
    ++at;
    if (!digits()) return false;
  }
  if (at < token.size() && (token[at] == 'e' || token[at] == 'E')) {
    ++at;
    if (at < token.size() && (token[at] == '+' || token[at] == '-')) ++at;
    if (!digits()) return false;
  }
  return at == token.size();
}

// `text` with every well-formed number outside strings written as 0.
inline std::string numbers_as_zero(std::string_view text) {
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < text.size()) out += text[++i];
      if (c == '"') in_string = false;
      ++i;
      continue;
    }
    if (c == '"') in_string = true;
    if (!is_number_start(c)) {
      out += c;
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_number_char(text[end])) ++end;
    const std::string_view token = text.substr(i, end - i);
    out += is_json_number(token) ? std::string_view("0") : token;
    i = end;
  }
  return out;
}

}  // namespace detail

// The library's events for `text` when it is one strict JSON document, else nothing.
inline std::optional<std::vector<Event>> library_events(std::string_view text, bool unique_names) {
  // Neither a byte-order mark nor a NUL byte is JSON; the library skips the one and may stop at
  // the other.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  detail::Recorder recorder(unique_names);
  if (nlohmann::json::sax_parse(text, &recorder)) return std::move(recorder.events);
  if (!recorder.out_of_range) return std::nullopt;
  detail::Recorder again(unique_names);
  if (!nlohmann::json::sax_parse(detail::numbers_as_zero(text), &again)) return std::nullopt;
  return std::move(again.events);
}

}  // namespace ashvelins::fuzz
