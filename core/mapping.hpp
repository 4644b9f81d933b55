#pragma once

// From spreadsheet rows and vault entries to credentials: the one form in which a login is
// listed, shown, copied and matched, whichever mode the application is in.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.hpp"
#include "core/json_writer.hpp"
#include "core/sheet.hpp"
#include "core/vault.hpp"

namespace ashvelins::vault {
struct VaultEntry;
}

namespace ashvelins::mapping {

// ---------------------------------------------------------------------------------------------
// Credentials (core/mapping_credential.cpp)
//
// A credential owns all of its texts, and every one of them lives in a wiping buffer: when a
// credential (or an extra on its own) is dropped, each text is zeroed over its whole
// capacity, and so is the element storage of its lists. Nothing here writes to disk.

// A further sheet column shown as an extra detail.
struct Extra {
  SecretString header;  // the column's heading, or its letter when the heading is empty
  SecretString value;   // the trimmed cell
};

using ExtraList = std::vector<Extra, WipingAllocator<Extra>>;

struct Credential {
  SecretString id;        // the vault entry's id, or the sheet row's id
  SecretString title;     // as stored, may be empty
  SecretList websites;    // as stored, in stored order
  SecretString username;  // as stored
  SecretString email;     // a sheet's e-mail column; empty for a vault entry
  SecretString password;  // as stored, never trimmed
  SecretString notes;     // as stored
  ExtraList extras;       // further sheet columns; empty for a vault entry
  std::size_t row = 0;    // 1-based sheet row; 0 for a vault entry

  Credential() = default;
  Credential(const Credential&) = default;
  Credential& operator=(const Credential&) = default;
  Credential(Credential&&) noexcept = default;
  Credential& operator=(Credential&&) noexcept = default;
  ~Credential();

  // The entry's texts; its created and modified times are not carried.
  [[nodiscard]] static Credential from_vault(const vault::VaultEntry& entry);

  // The trimmed username, or else the trimmed e-mail (either may be empty): a view into
  // this credential.
  [[nodiscard]] std::string_view login_name() const;

  // The trimmed title; else the Unicode host of the first website that parses as a site;
  // else "(no name)".
  [[nodiscard]] SecretString display_title() const;
};

// Splits one spreadsheet cell into websites: white space, "," and ";" separate; empty pieces
// are dropped; nothing is lower-cased, parsed or checked.
[[nodiscard]] SecretList split_websites(std::string_view cell);
// The same into `websites`, whose texts are reused.
void split_websites(std::string_view cell, SecretList& websites);

// ---------------------------------------------------------------------------------------------
// Column mapping and preview (core/mapping_columns.cpp), import review
// (core/mapping_review.cpp) and their JSON forms (core/mapping_json.cpp)
//
// A sheet becomes a list of logins through a column matching: which sheet, which row holds
// the headings and what each column means. The matching is guessed from the headings,
// validated, checked against a changed file, applied to the rows and cut down to a preview;
// an import from a file is reviewed against the vault before the chosen rows become entries.
// Nothing here keeps state or does I/O; only a new entry's id and times come from the random
// source and the clock.

// ---- Matching of columns --------------------------------------------------------------------

// What one column holds. Title, website, username, email and password are single fields: at
// most one column carries each.
enum class Field : std::uint8_t { title, website, username, email, password, notes, extra, ignore };

// "title", "website", ... as written in JSON.
[[nodiscard]] std::string_view field_name(Field field) noexcept;
// "Name", "Website", "Username", "Email", "Password"; empty for the other fields.
[[nodiscard]] std::string_view field_label(Field field) noexcept;
[[nodiscard]] bool is_single(Field field) noexcept;

struct ColumnMapping {
  std::uint64_t column = 0;  // absolute, 0-based
  std::string header;        // the trimmed heading when the matching was made
  Field field = Field::ignore;
  friend bool operator==(const ColumnMapping&, const ColumnMapping&) = default;
};

struct SheetMapping {
  std::string sheet;                   // the sheet's name, matched exactly
  std::uint64_t header_row = 0;        // absolute, 0-based
  std::vector<ColumnMapping> columns;  // in column order
  friend bool operator==(const SheetMapping&, const SheetMapping&) = default;
};

// Why a matching cannot be used; message() is the finished user message.
struct MappingError {
  enum class Kind : std::uint8_t { MissingSecret, MissingName, Duplicate, Changed, HeaderOutside };
  Kind kind;
  std::string label = {};           // Duplicate: the field's label
  std::string column = {};          // Changed: the column's letters
  std::string saved_header = {};    // Changed
  std::string current_header = {};  // Changed
  friend bool operator==(const MappingError&, const MappingError&) = default;
};
[[nodiscard]] std::string message(const MappingError& error);

// One heading of a sheet: its absolute column and trimmed text (maybe empty).
struct Heading {
  std::uint64_t column = 0;
  std::string text;
  friend bool operator==(const Heading&, const Heading&) = default;
};

// Every column from the sheet's first column to the widest row, with its trimmed heading.
[[nodiscard]] std::vector<Heading> headers(const sheet::Sheet& sheet, std::uint64_t header_row);

// The first of the first 20 stored rows with two non-blank cells, else the first stored row.
[[nodiscard]] std::uint64_t detect_header_row(const sheet::Sheet& sheet);

// A matching guessed from the headings' words, one column per heading.
[[nodiscard]] SheetMapping guess_mapping(const sheet::Sheet& sheet, std::uint64_t header_row);

// A single field used twice, no column for the secret, or none for the name.
[[nodiscard]] std::expected<void, MappingError> validate_mapping(const SheetMapping& mapping);

// Whether a saved matching still fits the sheet: the heading row exists and every used column
// still carries its heading (case-sensitive, trimmed).
[[nodiscard]] std::expected<void, MappingError> check_still_fits(const sheet::Sheet& sheet,
                                                                 const SheetMapping& mapping);

// The rows below the heading row as credentials, in row order, each with the id
// prefix + "r" + row number; rows whose mapped cells are all blank are left out.
[[nodiscard]] std::vector<Credential> apply(const sheet::Sheet& sheet, const SheetMapping& mapping,
                                            std::string_view id_prefix);
// The same in place of what `credentials` holds: the earlier credentials lend their buffers to
// the new ones (each text cleared first), so a sheet applied again allocates next to nothing.
void apply(const sheet::Sheet& sheet, const SheetMapping& mapping, std::string_view id_prefix,
           std::vector<Credential>& credentials);

// Each credential of apply() in turn, made in one credential whose buffers serve every row:
// a pass over 50,000 rows keeps none of them.
void for_each_credential(const sheet::Sheet& sheet, const SheetMapping& mapping,
                         std::string_view id_prefix,
                         const std::function<void(const Credential&)>& each);
// The credential apply() makes of the sheet's row `row` (absolute, 0-based), if it makes one.
[[nodiscard]] std::optional<Credential> credential_of_row(const sheet::Sheet& sheet,
                                                          const SheetMapping& mapping,
                                                          std::string_view id_prefix,
                                                          std::uint64_t row);

// The first `limit` credentials of apply() and the number that apply() gives in all. Rows past
// the first ones are only looked at, not copied: a preview of 50,000 rows builds eight.
struct FirstCredentials {
  std::vector<Credential> credentials;
  std::size_t total = 0;
};
[[nodiscard]] FirstCredentials apply_first(const sheet::Sheet& sheet, const SheetMapping& mapping,
                                           std::string_view id_prefix, std::size_t limit);

// All websites joined with one space, as the preview and the review show them.
[[nodiscard]] SecretString join_websites(const SecretList& websites);

// ---- Preview --------------------------------------------------------------------------------

// One line of the wizard's preview; the password is only shown as set or not.
struct PreviewRow {
  std::uint64_t row = 0;
  SecretString title;     // as stored
  SecretString website;   // all websites joined with one space
  SecretString username;  // the login name
  SecretString password;  // eight bullets when a password is set, else empty
  SecretString notes;     // the first 80 characters
};

[[nodiscard]] std::vector<PreviewRow> preview(std::span<const Credential> credentials,
                                              std::size_t count);

// ---- Import review --------------------------------------------------------------------------

// What makes two logins the same: the first usable website's host without leading "www."
// labels (or else the trimmed, lower-cased title) and the trimmed, lower-cased login name.
struct DuplicateKey {
  SecretString site;
  SecretString login;
  friend bool operator==(const DuplicateKey&, const DuplicateKey&) = default;
};

[[nodiscard]] DuplicateKey duplicate_key(std::string_view title, const SecretList& websites,
                                         std::string_view login_name);

// The review warnings, word for word.
inline constexpr std::string_view warning_no_password = "No password in this row.";
inline constexpr std::string_view warning_not_a_web_address =
    "The website isn't a web address, so the browser extension won't offer this login.";
inline constexpr std::string_view warning_repeated_in_file = "Appears more than once in this file.";
inline constexpr std::string_view warning_already_in_vault =
    "Looks like a login already in your vault.";

// The warnings of one review line, in their order: at most the four above, kept in place.
class ReviewWarnings {
 public:
  void push_back(std::string_view warning);
  [[nodiscard]] const std::string_view* begin() const noexcept { return texts_.data(); }
  [[nodiscard]] const std::string_view* end() const noexcept { return texts_.data() + count_; }
  [[nodiscard]] std::size_t size() const noexcept { return count_; }
  [[nodiscard]] bool empty() const noexcept { return count_ == 0; }

 private:
  std::array<std::string_view, 4> texts_{};
  std::size_t count_ = 0;
};

// One line of the import review. Its texts are views into the blocks of the review that holds
// it, and last as long as that review.
struct ImportCandidate {
  std::uint64_t index = 0;  // position in the reviewed list; the page sends it back
  std::uint64_t row = 0;
  std::string_view title;     // the display title
  std::string_view website;   // all websites joined with one space
  std::string_view username;  // the login name
  bool has_password = false;
  std::optional<std::string_view> duplicate_of;  // title of the first vault entry with the same key
  ReviewWarnings warnings;                       // the fixed texts above, in their order
  bool selected = false;                         // ticked unless already in the vault
};

// The lines of an import review, in order. Their texts lie side by side in wiping blocks that
// never move (a review of 50,000 rows fills a few huge pages, not a block a line), so the
// review moves but is never copied.
class ImportReview {
 public:
  ImportReview() = default;
  ImportReview(const ImportReview&) = delete;
  ImportReview& operator=(const ImportReview&) = delete;
  ImportReview(ImportReview&&) noexcept = default;
  ImportReview& operator=(ImportReview&&) noexcept = default;
  ~ImportReview() = default;

  // Room for `lines` lines, filled at once (see whole_huge_pages).
  void reserve(std::size_t lines) { lines_.reserve(whole_huge_pages_of<ImportCandidate>(lines)); }
  // Adds a line whose index is its position, with its texts copied into the review's blocks;
  // the websites are joined here. The caller fills in the rest.
  ImportCandidate& add(std::string_view display_title, const SecretList& websites,
                       std::string_view login_name, const SecretString* duplicate_title);

  [[nodiscard]] std::size_t size() const noexcept { return lines_.size(); }
  [[nodiscard]] bool empty() const noexcept { return lines_.empty(); }
  [[nodiscard]] const ImportCandidate* data() const noexcept { return lines_.data(); }
  [[nodiscard]] const ImportCandidate* begin() const noexcept { return lines_.data(); }
  [[nodiscard]] const ImportCandidate* end() const noexcept { return begin() + size(); }
  [[nodiscard]] const ImportCandidate& operator[](std::size_t index) const noexcept {
    return lines_[index];
  }

 private:
  // Room for `bytes` more in the last block, which is never reserved past what it got.
  SecretString& room(std::size_t bytes);

  BulkVector<ImportCandidate> lines_;
  SecretList blocks_;
  std::size_t last_capacity_ = 0;
};

// The duplicate keys of a vault's entries, worked out once for any number of reviews: an open
// vault keeps them, and follows each change of one entry with the calls below. They look at
// the entries, so they must not outlive them, and every change must be told them before the
// next lookup. Key texts are login data: they wipe.
class VaultKeys {
 public:
  explicit VaultKeys(std::span<const vault::VaultEntry> entries);
  VaultKeys(VaultKeys&&) noexcept;
  VaultKeys& operator=(VaultKeys&&) noexcept;
  ~VaultKeys();

  // The entries now, after one was appended to them.
  void appended(std::span<const vault::VaultEntry> entries);
  // The entries now, after the one at `position` changed.
  void replaced(std::span<const vault::VaultEntry> entries, std::size_t position);
  // The entries now, after those at `positions` (ascending, as they were) were removed.
  void removed(std::span<const vault::VaultEntry> entries, std::span<const std::size_t> positions);
  // Whether the texts of changed entries' old keys outweigh the live ones: building the keys
  // afresh then gives back their room.
  [[nodiscard]] bool worth_rebuilding() const noexcept;

  // The title of the first entry, in stored order, whose key equals (site, login).
  [[nodiscard]] const SecretString* first_title(std::string_view site,
                                                std::string_view login) const;

 private:
  struct Table;
  std::unique_ptr<Table> table_;
};

[[nodiscard]] ImportReview review_import(std::span<const Credential> credentials,
                                         std::span<const vault::VaultEntry> entries);
[[nodiscard]] ImportReview review_import(std::span<const Credential> credentials,
                                         const VaultKeys& vault_keys);
// The review of the credentials apply() makes of the sheet, which it never holds all at once
// (see for_each_credential); each line's `row` tells its sheet row.
[[nodiscard]] ImportReview review_import(const sheet::Sheet& sheet, const SheetMapping& mapping,
                                         std::string_view id_prefix, const VaultKeys& vault_keys);

// A new vault entry for a chosen row: a new id, the display title, and the e-mail and extra
// columns carried into the notes so that nothing of the row is lost.
[[nodiscard]] vault::VaultEntry to_vault_entry(const Credential& credential);

// Appends a line feed when `notes` is not empty, then `line`.
void append_line(SecretString& notes, std::string_view line);

// ---- JSON forms -----------------------------------------------------------------------------

// A JSON text that does not hold the record; `detail` says what was wrong, names the record
// ("struct ColumnMapping", "struct SheetMapping", "variant identifier"), and is the message.
struct FormError {
  enum class Kind : std::uint8_t { Invalid };
  Kind kind = Kind::Invalid;
  std::string detail = {};

  friend bool operator==(const FormError&, const FormError&) = default;
};
[[nodiscard]] std::string message(const FormError& error);

// Compact JSON with the members in their declared order.
[[nodiscard]] std::string to_json(const ColumnMapping& column);
[[nodiscard]] std::string to_json(const SheetMapping& mapping);
// The preview and review lines, by the secret JSON writer: its error when a text is not valid
// UTF-8.
[[nodiscard]] std::expected<SecretString, json_writer::WriteError> to_json(
    std::span<const PreviewRow> rows);
[[nodiscard]] std::expected<SecretString, json_writer::WriteError> to_json(
    std::span<const ImportCandidate> candidates);

// Every member required, none unknown, none given twice.
[[nodiscard]] std::expected<ColumnMapping, FormError> read_column_mapping(std::string_view json);
[[nodiscard]] std::expected<SheetMapping, FormError> read_sheet_mapping(std::string_view json);

}  // namespace ashvelins::mapping
