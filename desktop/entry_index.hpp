#pragma once

// What the login list derives from a set of logins, built once and searched many times: each
// login's row texts side by side in one wiping buffer, its search texts lowered in another, the
// order of the titles, and the page's answer for the whole list, written once in that order.
// A list of 50,000 logins then costs one pass over the lowered texts and one copy of the rows
// that match, instead of lowering, sorting, escaping and allocating per login on every
// keystroke of a search.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "core/json_writer.hpp"
#include "core/secret.hpp"
#include "desktop/entries.hpp"

namespace ashvelins::desktop {

// The lower-case form the search compares: the full Unicode mapping, done without the Unicode
// library for ASCII text.
[[nodiscard]] SecretString lower_for_search(std::string_view text);

// One row as the page receives it: a JSON object, members in the order of EntryRow.
void write_row(json_writer::JsonWriter<SecretString>& out, const EntryRow& row);

class EntryIndex {
 public:
  // What one login shows in the list.
  using RowTexts = EntryRow;

  // Room for this many logins and bytes of texts, so that building grows no buffer: a list
  // of 50,000 logins fills megabytes, and each growth copies and wipes them all.
  void reserve(std::size_t logins, std::size_t fields_per_login, std::size_t row_bytes,
               std::size_t search_bytes);
  // Adds the next login in stored order. The query is looked for in each of `texts` and in the
  // websites joined by one blank; every login of one index gives the same number of texts.
  void add(const RowTexts& row, std::initializer_list<std::string_view> texts,
           const SecretList& websites);
  // Orders the logins by title and writes their rows; called once, after the last add.
  void finish();

  // The logins whose search texts hold the trimmed, lowered query (all for an empty one), by
  // title, equal titles in stored order.
  [[nodiscard]] EntryList list(std::string_view query) const;
  // The same rows as the page's answer: the JSON array that to_json makes of list(query),
  // byte for byte, copied from the rows written by finish().
  [[nodiscard]] SecretString list_json(std::string_view query) const;

 private:
  struct Login {
    std::size_t at = 0;                                     // where its row texts start in texts_
    std::size_t id = 0, title = 0, site = 0, username = 0;  // their lengths, in that order
    bool has_password = false;
  };

  // The row texts of the login at this stored position.
  [[nodiscard]] EntryRow row(std::size_t index) const;
  // Writes rows_json_ once the order is known.
  void write_rows();
  // Whether each login's search texts hold the trimmed, lowered query, by stored position.
  [[nodiscard]] std::vector<char> matches(std::string_view query) const;

  SecretString texts_;
  SecretString lowered_;                 // each login's lowered search texts, in stored order
  std::vector<std::size_t> field_ends_;  // where each search text ends in lowered_
  std::size_t fields_per_login_ = 0;
  std::vector<Login> logins_;       // in stored order
  std::vector<std::size_t> order_;  // indices of logins_ by title
  SecretString joined_;             // scratch for the websites, reused
  // The answer for the whole list: "[", the rows in title order with a comma between each two,
  // "]"; row_ends_[i] is where the i-th row in title order ends. Rows that follow each other
  // in the order and are all listed are copied as one piece, commas included.
  SecretString rows_json_;
  std::vector<std::size_t> row_ends_;
  std::vector<std::size_t> not_writable_;  // logins with a text that is not UTF-8
};

}  // namespace ashvelins::desktop
