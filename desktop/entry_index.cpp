#include "desktop/entry_index.hpp"

#include <algorithm>
#include <numeric>

#include "core/fatal.hpp"
#include "core/unicode.hpp"

namespace ashvelins::desktop {
namespace {

bool is_ascii(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Appends the lower-case form of `text`; ASCII text is folded straight into place.
void append_lowered(SecretString& out, std::string_view text) {
  if (!is_ascii(text)) {
    out.append(unicode::to_lower(text).view());
    return;
  }
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] < 'A' || text[i] > 'Z') continue;
    out.append(text.substr(plain, i - plain));
    out.push_back(ascii_lower(text[i]));
    plain = i + 1;
  }
  out.append(text.substr(plain));
}

}  // namespace

void write_row(json_writer::JsonWriter<SecretString>& out, const EntryRow& row) {
  out.begin_object();
  out.key("id");
  out.string(row.id);
  out.key("title");
  out.string(row.title);
  out.key("site");
  out.string(row.site);
  out.key("username");
  out.string(row.username);
  out.key("has_password");
  out.boolean(row.has_password);
  out.end_object();
}

SecretString lower_for_search(std::string_view text) {
  SecretString lowered;
  lowered.reserve(text.size());
  append_lowered(lowered, text);
  return lowered;
}

void EntryIndex::reserve(std::size_t logins, std::size_t fields_per_login, std::size_t row_bytes,
                         std::size_t search_bytes) {
  logins_.reserve(logins);
  field_ends_.reserve(logins * fields_per_login);
  texts_.reserve(row_bytes);
  lowered_.reserve(search_bytes);
}

void EntryIndex::add(const RowTexts& row, std::initializer_list<std::string_view> texts,
                     const SecretList& websites) {
  if (logins_.empty()) fields_per_login_ = texts.size() + 1;
  if (texts.size() + 1 != fields_per_login_) fatal("a login gave the list index another shape");

  logins_.push_back({texts_.size(), row.id.size(), row.title.size(), row.site.size(),
                     row.username.size(), row.has_password});
  for (const std::string_view text : {row.id, row.title, row.site, row.username}) {
    texts_.append(text);
  }

  // Each text is lowered on its own, and the websites as one joined text, exactly as a search
  // compares them: the full mapping of a letter can depend on its neighbours.
  for (const std::string_view text : texts) {
    append_lowered(lowered_, text);
    field_ends_.push_back(lowered_.size());
  }
  joined_.clear();
  for (std::size_t i = 0; i < websites.size(); ++i) {
    if (i > 0) joined_.push_back(' ');
    joined_.append(websites[i].view());
  }
  append_lowered(lowered_, joined_.view());
  field_ends_.push_back(lowered_.size());
}

void EntryIndex::finish() {
  joined_ = SecretString();
  // Stable, by the lower-cased title's UTF-8 bytes. The lowered titles sit side by side in one
  // buffer, so each comparison is one memcmp.
  SecretString lowered;
  std::vector<std::size_t> ends;
  ends.reserve(logins_.size());
  for (const Login& login : logins_) {
    append_lowered(lowered, texts_.view().substr(login.at + login.id, login.title));
    ends.push_back(lowered.size());
  }
  const auto key = [&](std::size_t login) {
    const std::size_t start = login == 0 ? 0 : ends[login - 1];
    return lowered.view().substr(start, ends[login] - start);
  };
  order_.resize(logins_.size());
  std::iota(order_.begin(), order_.end(), std::size_t{0});
  // Equal keys keep their stored order: the position breaks the tie.
  std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
    const int compared = key(a).compare(key(b));  // bytes compared as unsigned char
    return compared != 0 ? compared < 0 : a < b;
  });
  write_rows();
}

EntryRow EntryIndex::row(std::size_t index) const {
  const Login& login = logins_[index];
  const std::string_view texts = texts_.view().substr(login.at);
  return {texts.substr(0, login.id), texts.substr(login.id, login.title),
          texts.substr(login.id + login.title, login.site),
          texts.substr(login.id + login.title + login.site, login.username), login.has_password};
}

void EntryIndex::write_rows() {
  // Escapes add to the texts only where a text holds a quote, a backslash or a control
  // character: the room for the texts and the members' names is nearly always enough.
  constexpr std::string_view empty_row = R"({"id":"","title":"","site":"","username":"",)"
                                         R"("has_password":false},)";
  rows_json_.reserve(texts_.size() + logins_.size() * empty_row.size() + 2);
  row_ends_.reserve(logins_.size());
  rows_json_.push_back('[');
  for (const std::size_t index : order_) {
    if (!row_ends_.empty()) rows_json_.push_back(',');
    // Each row gets a writer of its own, so that a text it refuses marks that login alone.
    json_writer::JsonWriter<SecretString> out(rows_json_);
    write_row(out, row(index));
    if (!out.ok()) not_writable_.push_back(index);
    row_ends_.push_back(rows_json_.size());
  }
  rows_json_.push_back(']');
}

std::vector<char> EntryIndex::matches(std::string_view query) const {
  const SecretString needle = lower_for_search(unicode::trim(query));
  if (needle.empty()) return std::vector<char>(logins_.size(), 1);
  // One pass over all lowered texts finds each occurrence; one that runs over the end of its
  // text is no match there, and the search goes on from the next byte.
  std::vector<char> matches(logins_.size(), 0);
  const std::string_view haystack = lowered_.view();
  std::size_t field = 0;
  std::size_t from = 0;
  for (;;) {
    const std::size_t found = haystack.find(needle.view(), from);
    if (found == std::string_view::npos) break;
    while (field_ends_[field] <= found) ++field;
    if (found + needle.size() > field_ends_[field]) {
      from = found + 1;
      continue;
    }
    const std::size_t login = field / fields_per_login_;
    matches[login] = 1;
    field = (login + 1) * fields_per_login_;
    from = field_ends_[field - 1];
  }
  return matches;
}

EntryList EntryIndex::list(std::string_view query) const {
  const std::vector<char> matched = matches(query);
  const auto listed = [&](std::size_t login) { return matched[login] != 0; };

  const auto row_size = [](const Login& login) {
    return login.id + login.title + login.site + login.username;
  };
  std::size_t bytes = 0;
  std::size_t count = 0;
  for (std::size_t login = 0; login < logins_.size(); ++login) {
    if (!listed(login)) continue;
    bytes += row_size(logins_[login]);
    ++count;
  }

  EntryList list;
  list.texts_.reserve(bytes);
  list.rows_.reserve(count);
  const char* const base = list.texts_.data();  // reserved whole: appending never moves it
  for (const std::size_t index : order_) {
    if (!listed(index)) continue;
    const Login& login = logins_[index];
    const std::size_t at = list.texts_.size();
    list.texts_.append(texts_.view().substr(login.at, row_size(login)));
    const auto text = [&](std::size_t offset, std::size_t length) {
      return std::string_view(base + at + offset, length);
    };
    list.rows_.push_back(
        {text(0, login.id), text(login.id, login.title), text(login.id + login.title, login.site),
         text(login.id + login.title + login.site, login.username), login.has_password});
  }
  if (list.texts_.data() != base && bytes > 0) fatal("the list's texts moved while it was built");
  return list;
}

SecretString EntryIndex::list_json(std::string_view query) const {
  const std::vector<char> listed = matches(query);
  for (const std::size_t login : not_writable_) {
    if (listed[login] != 0) fatal("an answer for the page held text that is not UTF-8");
  }
  const auto row_start = [&](std::size_t position) {
    return position == 0 ? std::size_t{1} : row_ends_[position - 1] + 1;  // after "[" or ","
  };
  // Calls `visit` with where each run of listed rows, in title order, starts and ends in
  // rows_json_.
  const auto for_each_run = [&](auto&& visit) {
    for (std::size_t position = 0; position < order_.size();) {
      if (listed[order_[position]] == 0) {
        ++position;
        continue;
      }
      const std::size_t first = position;
      while (position < order_.size() && listed[order_[position]] != 0) ++position;
      visit(row_start(first), row_ends_[position - 1]);
    }
  };

  std::size_t bytes = 2;
  for_each_run([&](std::size_t from, std::size_t to) { bytes += to - from + 1; });
  SecretString answer;
  answer.reserve(bytes);
  answer.push_back('[');
  for_each_run([&](std::size_t from, std::size_t to) {
    if (answer.size() > 1) answer.push_back(',');
    answer.append(rows_json_.view().substr(from, to - from));
  });
  answer.push_back(']');
  return answer;
}

}  // namespace ashvelins::desktop
