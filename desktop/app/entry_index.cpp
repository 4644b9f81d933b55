#include "desktop/app/entry_index.hpp"

#include <algorithm>

#include "base/bulk.hpp"
#include "base/fatal.hpp"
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
  // Twice the room: changes add slots and texts until the dead ones outweigh the live ones
  // (worth_rebuilding), and growing any of these would copy it whole.
  logins_.reserve(2 * logins);
  row_places_.reserve(2 * logins);
  by_position_.reserve(2 * logins);
  field_ends_.reserve(2 * logins * fields_per_login);
  texts_.reserve(2 * row_bytes);
  keys_.reserve(2 * row_bytes);
  lowered_.reserve(2 * search_bytes);
}

std::size_t EntryIndex::add_slot(const RowTexts& row, std::initializer_list<std::string_view> texts,
                                 const SecretList& websites, std::size_t rank) {
  if (logins_.empty()) fields_per_login_ = texts.size() + 1;
  if (texts.size() + 1 != fields_per_login_) fatal("a login gave the list index another shape");

  Login login{.at = texts_.size(),
              .id = row.id.size(),
              .title = row.title.size(),
              .site = row.site.size(),
              .username = row.username.size(),
              .key_at = keys_.size(),
              .rank = rank,
              .has_password = row.has_password};
  for (const std::string_view text : {row.id, row.title, row.site, row.username}) {
    texts_.append(text);
  }
  append_lowered(keys_, row.title);
  login.key = keys_.size() - login.key_at;

  // Each text is lowered on its own, and the websites as one joined text, exactly as a search
  // compares them: the full mapping of a letter can depend on its neighbours.
  for (const std::string_view text : texts) {
    append_lowered(lowered_, text);
    field_ends_.push_back(lowered_.size());
  }
  for (std::size_t i = 0; i < websites.size(); ++i) {
    if (i > 0) joined_.push_back(' ');
    joined_.append(websites[i].view());
  }
  append_lowered(lowered_, joined_.view());
  field_ends_.push_back(lowered_.size());
  joined_.clear();
  logins_.push_back(login);
  row_places_.emplace_back();
  return logins_.size() - 1;
}

void EntryIndex::add(const RowTexts& row, std::initializer_list<std::string_view> texts,
                     const SecretList& websites) {
  by_position_.push_back(add_slot(row, texts, websites, by_position_.size()));
}

std::string_view EntryIndex::key(std::size_t slot) const {
  return keys_.view().substr(logins_[slot].key_at, logins_[slot].key);
}

bool EntryIndex::before(std::size_t a, std::size_t b) const {
  // By the lowered title's UTF-8 bytes; equal keys keep their stored order.
  const int compared = key(a).compare(key(b));  // bytes compared as unsigned char
  return compared != 0 ? compared < 0 : logins_[a].rank < logins_[b].rank;
}

void EntryIndex::finish() {
  order_ = by_position_;
  std::sort(order_.begin(), order_.end(),
            [&](std::size_t a, std::size_t b) { return before(a, b); });
  write_rows();
  if (auto whole = answer_of(matches(""))) whole_list_ = std::move(*whole);
}

void EntryIndex::append(const RowTexts& row, std::initializer_list<std::string_view> texts,
                        const SecretList& websites) {
  const std::size_t rank = by_position_.empty() ? 0 : logins_[by_position_.back()].rank + 1;
  const std::size_t slot = add_slot(row, texts, websites, rank);
  by_position_.push_back(slot);
  place(slot);
}

void EntryIndex::replace(std::size_t position, const RowTexts& row,
                         std::initializer_list<std::string_view> texts,
                         const SecretList& websites) {
  const std::size_t old = by_position_.at(position);
  unplace(old);
  const std::size_t slot = add_slot(row, texts, websites, logins_[old].rank);
  by_position_[position] = slot;
  place(slot);
}

void EntryIndex::remove(std::size_t position) {
  unplace(by_position_.at(position));
  by_position_.erase(by_position_.begin() + static_cast<std::ptrdiff_t>(position));
}

bool EntryIndex::worth_rebuilding() const noexcept {
  return logins_.size() > 2 * by_position_.size() + 64;
}

EntryRow EntryIndex::row(std::size_t slot) const {
  const Login& login = logins_[slot];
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
  built_rows_.reserve(texts_.size() + order_.size() * empty_row.size());
  for (const std::size_t slot : order_) {
    // Each row gets a writer of its own, so that a text it refuses marks that login alone.
    RowPlace& where = row_places_[slot];
    where.at = built_rows_.size();
    json_writer::JsonWriter<SecretString> out(built_rows_);
    write_row(out, row(slot));
    if (!out.ok()) not_writable_.push_back(slot);
    where.length = built_rows_.size() - where.at;
    built_rows_.push_back(',');
  }
}

std::string_view EntryIndex::row_json(std::size_t slot) const {
  const RowPlace& where = row_places_[slot];
  if (where.changed != 0) return changed_rows_[where.changed - 1].view();
  return built_rows_.view().substr(where.at, where.length);
}

void EntryIndex::place(std::size_t slot) {
  whole_list_.reset();
  const auto at = std::lower_bound(order_.begin(), order_.end(), slot,
                                   [&](std::size_t a, std::size_t b) { return before(a, b); });
  SecretString written;
  {
    json_writer::JsonWriter<SecretString> out(written);
    write_row(out, row(slot));
    if (!out.ok()) not_writable_.push_back(slot);
  }
  changed_rows_.push_back(std::move(written));
  row_places_[slot].changed = changed_rows_.size();
  order_.insert(at, slot);
}

void EntryIndex::unplace(std::size_t slot) {
  whole_list_.reset();
  const auto at = std::lower_bound(order_.begin(), order_.end(), slot,
                                   [&](std::size_t a, std::size_t b) { return before(a, b); });
  if (at == order_.end() || *at != slot) fatal("a login was missing from the list's order");
  order_.erase(at);
  // A slot is never placed again: its own row goes now; one written by finish() stays in
  // built_rows_, unlisted, until the index goes.
  if (const std::size_t changed = row_places_[slot].changed; changed != 0) {
    changed_rows_[changed - 1] = SecretString();
  }
  std::erase(not_writable_, slot);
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
  const auto listed = [&](std::size_t slot) { return matched[slot] != 0; };

  const auto row_size = [](const Login& login) {
    return login.id + login.title + login.site + login.username;
  };
  std::size_t bytes = 0;
  std::size_t count = 0;
  for (const std::size_t slot : order_) {
    if (!listed(slot)) continue;
    bytes += row_size(logins_[slot]);
    ++count;
  }

  EntryList list;
  list.texts_.reserve(bytes);
  list.rows_.reserve(count);
  const char* const base = list.texts_.data();  // reserved whole: appending never moves it
  for (const std::size_t slot : order_) {
    if (!listed(slot)) continue;
    const Login& login = logins_[slot];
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

Result<SecretString> EntryIndex::list_json(std::string_view query) const {
  if (whole_list_ && unicode::trim(query).empty()) {
    SecretString whole = std::move(*whole_list_);
    whole_list_.reset();
    return whole;
  }
  return answer_of(matches(query));
}

Result<SecretString> EntryIndex::answer_of(const std::vector<char>& listed) const {
  for (const std::size_t slot : not_writable_) {
    if (listed[slot] != 0) return fail(AppError::Kind::TextNotUnicode);
  }
  std::size_t bytes = 2;
  for (const std::size_t slot : order_) {
    if (listed[slot] != 0) bytes += row_json(slot).size() + 1;
  }
  SecretString answer;
  // A long list lands in the pages the last one faulted in, not in 2,000 fresh ones.
  answer.reserve(reused_room(bytes));
  answer.push_back('[');
  // Rows finish() wrote one after the other, in title order, are copied as one run with their
  // commas; the run ends at a row written since or one that is not listed.
  std::size_t run_from = 0, run_to = 0;  // in built_rows_, the last row's comma excluded
  const auto end_run = [&] {
    if (run_to == run_from) return;
    if (answer.size() > 1) answer.push_back(',');
    answer.append(built_rows_.view().substr(run_from, run_to - run_from));
    run_from = run_to = 0;
  };
  for (const std::size_t slot : order_) {
    if (listed[slot] == 0) continue;
    const RowPlace& where = row_places_[slot];
    if (where.changed != 0) {
      end_run();
      if (answer.size() > 1) answer.push_back(',');
      answer.append(changed_rows_[where.changed - 1].view());
      continue;
    }
    if (run_to == run_from || where.at != run_to + 1) {
      end_run();
      run_from = where.at;
    }
    run_to = where.at + where.length;
  }
  end_run();
  answer.push_back(']');
  return answer;
}

}  // namespace ashvelins::desktop
