#pragma once

// What the login list derives from a set of logins, built once and searched many times: each
// login's row texts side by side in one wiping buffer, its search texts lowered in another, the
// order of the titles, and the page's answer for each row, written once. A list of 50,000
// logins then costs one pass over the lowered texts and one copy of the rows that match,
// instead of lowering, sorting, escaping and allocating per login on every keystroke of a
// search. A change of one login writes that login's texts and row and moves only positions in
// the order: no buffer of the whole list is copied while the state waits.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "base/secret.hpp"
#include "core/json_writer.hpp"
#include "desktop/app/entries.hpp"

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
  // of 50,000 logins fills megabytes, and each growth copies and wipes them all. Room for as
  // many again is kept for the logins that changes add until a rebuild is worth it: it is only
  // address space until written, and never wiped unwritten.
  void reserve(std::size_t logins, std::size_t fields_per_login, std::size_t row_bytes,
               std::size_t search_bytes);
  // Adds the next login in stored order. The query is looked for in each of `texts` and in the
  // websites joined by one blank; every login of one index gives the same number of texts.
  void add(const RowTexts& row, std::initializer_list<std::string_view> texts,
           const SecretList& websites);
  // Orders the logins by title, writes their rows and the whole list's answer; called once,
  // after the last add.
  void finish();

  // After finish, one login at a time, so that a change of one login costs its own texts and
  // row rather than a new index. The login's texts as add takes them.
  // A login added after the last one in stored order.
  void append(const RowTexts& row, std::initializer_list<std::string_view> texts,
              const SecretList& websites);
  // The login at this stored position, changed in place.
  void replace(std::size_t position, const RowTexts& row,
               std::initializer_list<std::string_view> texts, const SecretList& websites);
  // The login at this stored position, gone; the later ones move up by one.
  void remove(std::size_t position);
  // Whether the texts of replaced and removed logins, which searches still pass over, have
  // come to outweigh the live ones, so that a new index would be smaller and faster.
  [[nodiscard]] bool worth_rebuilding() const noexcept;

  // The logins whose search texts hold the trimmed, lowered query (all for an empty one), by
  // title, equal titles in stored order.
  [[nodiscard]] EntryList list(std::string_view query) const;
  // The same rows as the page's answer: the JSON array that to_json makes of list(query),
  // byte for byte, copied from the rows written by finish() and by each change. The first
  // whole list after finish() is the answer finish() wrote, handed over rather than copied:
  // one caller at a time, as for the changes.
  [[nodiscard]] Result<SecretString> list_json(std::string_view query) const;

 private:
  // Each login added, also one replaced or removed since, has a slot of its own; texts are
  // only ever appended, so the slots of live logins never move.
  struct Login {
    std::size_t at = 0;                                     // where its row texts start in texts_
    std::size_t id = 0, title = 0, site = 0, username = 0;  // their lengths, in that order
    std::size_t key_at = 0, key = 0;  // its lowered title in keys_: start and length
    std::size_t rank = 0;             // rises with the stored position
    bool has_password = false;
  };
  // Where a slot's row as the page receives it lies: in built_rows_ (from `at`, `length` bytes)
  // when finish() wrote it, else in changed_rows_[changed - 1]. Apart from Login, which every
  // search and list walks.
  struct RowPlace {
    std::size_t at = 0, length = 0, changed = 0;
  };

  // Adds a slot for the login and gives its number.
  std::size_t add_slot(const RowTexts& row, std::initializer_list<std::string_view> texts,
                       const SecretList& websites, std::size_t rank);
  // The row texts of the login in this slot.
  [[nodiscard]] EntryRow row(std::size_t slot) const;
  // The login's title key, and whether slot `a` comes before slot `b` in the list.
  [[nodiscard]] std::string_view key(std::size_t slot) const;
  [[nodiscard]] bool before(std::size_t a, std::size_t b) const;
  // Writes built_rows_ once the order is known.
  void write_rows();
  // The slot's row as the page receives it.
  [[nodiscard]] std::string_view row_json(std::size_t slot) const;
  // Puts a slot into the order with a row of its own, or takes it out and wipes that row.
  void place(std::size_t slot);
  void unplace(std::size_t slot);
  // Whether each slot's search texts hold the trimmed, lowered query.
  [[nodiscard]] std::vector<char> matches(std::string_view query) const;
  // The answer of the listed slots.
  [[nodiscard]] Result<SecretString> answer_of(const std::vector<char>& listed) const;

  SecretString texts_;
  SecretString keys_;                    // each slot's lowered title
  SecretString lowered_;                 // each slot's lowered search texts, by slot
  std::vector<std::size_t> field_ends_;  // where each search text ends in lowered_
  std::size_t fields_per_login_ = 0;
  std::vector<Login> logins_;             // by slot
  std::vector<RowPlace> row_places_;      // by slot
  std::vector<std::size_t> by_position_;  // the live slots in stored order
  std::vector<std::size_t> order_;        // the live slots by title
  SecretString joined_;                   // scratch for the websites, reused
  // The rows finish() wrote, in title order, each followed by a comma: rows that still follow
  // each other there and are all listed are copied as one piece, commas included. Written
  // once; the rows of logins changed since live in changed_rows_, one buffer each.
  SecretString built_rows_;
  SecretList changed_rows_;
  std::vector<std::size_t> not_writable_;  // live slots with a text that is not UTF-8
  // The whole list's answer, written by finish() on the thread that builds the index: the
  // window asks for the whole list on its own thread as soon as a vault is unlocked, and
  // writing megabytes into memory never touched would fault there a page at a time. Gone with
  // the first whole list or the first change.
  mutable std::optional<SecretString> whole_list_;
};

}  // namespace ashvelins::desktop
