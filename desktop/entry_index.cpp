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
}

EntryList EntryIndex::list(std::string_view query) const {
  const SecretString needle = lower_for_search(unicode::trim(query));
  // Which logins match, by stored position. One pass over all lowered texts finds each
  // occurrence; one that runs over the end of its text is no match there, and the search goes
  // on from the next byte.
  std::vector<char> matches;
  if (!needle.empty()) {
    matches.assign(logins_.size(), 0);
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
  }
  const auto listed = [&](std::size_t login) { return needle.empty() || matches[login] != 0; };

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

}  // namespace ashvelins::desktop
