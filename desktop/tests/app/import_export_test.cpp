// Importing a CSV export of 5,000 logins into a vault of 10,000, in the forms that people's
// exports take: a heading row of title, url, username, password and notes; quoted fields with
// commas, quotes and line breaks; UTF-8 with and without a byte-order mark; Windows-1252 with
// CRLF line ends. Some rows are logins the vault already holds (written with other capitals,
// spaces and "www"), some appear twice in the file. The review must flag exactly those, and
// after the commit a fresh start must open the vault with its password and find the original
// logins followed by exactly the chosen rows, in index order, with their texts intact.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/random.hpp"
#include "core/vault.hpp"
#include "desktop/app/state.hpp"
#include "desktop/app/state_internal.hpp"
#include "desktop_test_support/core_fixture.hpp"
#include "test_support/entries.hpp"

namespace ashvelins::desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t vault_logins = 10'000;
constexpr std::size_t export_rows = 5'000;
constexpr std::string_view repeated = "Appears more than once in this file.";
constexpr std::string_view in_vault = "Looks like a login already in your vault.";

// One exported login, as the user sees it (UTF-8).
struct Row {
  std::string title, url, username, password, notes;
  friend bool operator==(const Row&, const Row&) = default;
};

// Vault login i: "Service i" at www.site<i>.example.
vault::VaultEntry vault_login(std::size_t i) {
  const std::string n = std::to_string(i);
  return testing::vault_entry(random::uuid_v4(), "Service " + n,
                              {"https://www.site" + n + ".example/"}, "user" + n + "@example.org",
                              "vault-password-" + n);
}

bool already_in_vault(std::size_t k) { return k % 10 == 0; }
bool repeats_previous(std::size_t k) { return k % 10 == 2; }

Row export_row(std::size_t k) {
  const std::string n = std::to_string(k);
  if (already_in_vault(k)) {
    // Vault login k under another name, without "www", with other capitals and spaces.
    return {"Service " + n + " (old)", "https://site" + n + ".example/login",
            " USER" + n + "@Example.org ", "old-" + n, ""};
  }
  if (repeats_previous(k)) return export_row(k - 1);
  static const char* const names[] = {"Café ", "Zürich Straße ", "€uro Bank "};
  static const std::string passwords[] = {"p,w\"", "  spaced ", "Pass-", "x"};
  static const std::string notes[] = {"Line one, with comma\nLine two \"quoted\" ", "", "Note ",
                                      "Tab\tand ; semicolon "};
  return {names[k % 3] + n, "https://shop" + n + ".example/account", "kunde" + n,
          passwords[k % 4] + n, notes[k / 3 % 4].empty() ? "" : notes[k / 3 % 4] + n};
}

// ---- The export files ----

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos && text.find(' ') != 0 &&
      (text.empty() || text.back() != ' ')) {
    return text;
  }
  std::string quoted = "\"";
  for (const char c : text) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

// Windows-1252 bytes of UTF-8 text made of ASCII, Latin-1 letters and the euro sign.
std::string windows_1252(const std::string& utf8) {
  std::string bytes;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      bytes += utf8[i++];
    } else if (lead < 0xE0) {
      bytes += static_cast<char>((lead & 0x1F) << 6 | (utf8[i + 1] & 0x3F));
      i += 2;
    } else {
      EXPECT_EQ(utf8.substr(i, 3), "€");
      bytes += '\x80';
      i += 3;
    }
  }
  return bytes;
}

struct Encoding {
  std::string name;
  std::string byte_order_mark;
  std::string line_end;
  bool windows_1252 = false;
};

void PrintTo(const Encoding& encoding, std::ostream* out) { *out << encoding.name; }

const Encoding encodings[] = {
    {"utf8", "", "\n"},
    {"utf8_with_bom", "\xEF\xBB\xBF", "\r\n"},
    {"windows_1252", "", "\r\n", true},
};

std::string export_file(const Encoding& encoding) {
  std::string text = "title,url,username,password,notes" + encoding.line_end;
  for (std::size_t k = 0; k < export_rows; ++k) {
    const Row row = export_row(k);
    text += csv_field(row.title) + "," + csv_field(row.url) + "," + csv_field(row.username) + "," +
            csv_field(row.password) + "," + csv_field(row.notes) + encoding.line_end;
  }
  return encoding.byte_order_mark + (encoding.windows_1252 ? windows_1252(text) : text);
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The vault entry an imported row becomes: texts trimmed except the password.
Row as_imported(const Row& row) {
  return {trimmed(row.title), row.url, trimmed(row.username), row.password, trimmed(row.notes)};
}

Row entry_row(const vault::VaultEntry& entry) {
  EXPECT_EQ(entry.websites.size(), 1U);
  return {std::string(entry.title.view()),
          entry.websites.empty() ? "" : std::string(entry.websites.front().view()),
          std::string(entry.username.view()), std::string(entry.password.view()),
          std::string(entry.notes.view())};
}

class ImportExportTest : public testing::CoreTest, public ::testing::WithParamInterface<Encoding> {
 protected:
  [[nodiscard]] std::vector<std::string> vault_ids() {
    return with_state(*core_, [](const CoreState& state) {
      std::vector<std::string> ids;
      for (const auto& entry : state.open_vault()->data.entries) ids.emplace_back(entry.id.view());
      return ids;
    });
  }

  testing::TempDir files_;
};

TEST_P(ImportExportTest, ChosenRowsLandInTheVaultInIndexOrder) {
  create_vault();
  with_state(*core_, [](CoreState& state) {
    auto& entries = std::get<OpenVault>(state.open).vault_to_change().data.entries;
    for (std::size_t i = 0; i < vault_logins; ++i) entries.push_back(vault_login(i));
  });
  const std::vector<std::string> original_ids = vault_ids();

  const fs::path file = files_ / "Passwords.export.csv";
  testing::write_file(file, export_file(GetParam()));
  const auto info = core_->inspect_file(file.string(), std::nullopt);
  ASSERT_TRUE(info.has_value()) << message(info.error());
  ASSERT_EQ(info->sheets, std::vector<std::string>{"Passwords.export"});
  const auto preview = core_->preview_mapping("Passwords.export", std::nullopt, std::nullopt);
  ASSERT_TRUE(preview.has_value()) << message(preview.error());
  EXPECT_EQ(preview->header_row, 0U);
  EXPECT_EQ(preview->mapping_error, std::nullopt);
  EXPECT_EQ(preview->total, export_rows);

  const auto review = core_->import_review(preview->mapping);
  ASSERT_TRUE(review.has_value()) << message(review.error());
  ASSERT_EQ(review->size(), export_rows);
  std::vector<std::uint64_t> chosen;
  for (std::size_t k = 0; k < export_rows; ++k) {
    SCOPED_TRACE("row index " + std::to_string(k));
    const mapping::ImportCandidate& candidate = (*review)[k];
    const Row expected = as_imported(export_row(k));
    ASSERT_EQ(candidate.index, k);
    EXPECT_EQ(candidate.row, k + 2);
    EXPECT_EQ(candidate.title, expected.title);
    EXPECT_EQ(candidate.website, expected.url);
    EXPECT_EQ(candidate.username, expected.username);
    EXPECT_EQ(candidate.selected, !already_in_vault(k));
    const std::vector<std::string_view> warnings(candidate.warnings.begin(),
                                                 candidate.warnings.end());
    if (already_in_vault(k)) {
      ASSERT_TRUE(candidate.duplicate_of.has_value());
      EXPECT_EQ(*candidate.duplicate_of, "Service " + std::to_string(k));
      EXPECT_THAT(warnings, ::testing::ElementsAre(in_vault));
    } else {
      EXPECT_FALSE(candidate.duplicate_of.has_value());
      EXPECT_EQ(warnings, repeats_previous(k) ? std::vector<std::string_view>{repeated}
                                              : std::vector<std::string_view>{});
    }
    // Every row the review ticks, and one login the user ticks although the vault has it.
    if (candidate.selected || k == 10) chosen.push_back(k);
  }

  ASSERT_EQ(core_->import_commit(chosen), Result<std::size_t>(chosen.size()));
  EXPECT_EQ(core_->import_commit(chosen),
            Result<std::size_t>(std::unexpected(AppError::Kind::NothingToImport)));

  // A fresh start: the vault opens with its password and holds the old logins, then the chosen
  // rows in index order.
  restart();
  const auto unlocked = core_->vault_unlock(SecretString(testing::master_password));
  ASSERT_TRUE(unlocked.has_value()) << message(unlocked.error());
  with_state(*core_, [&](const CoreState& state) {
    const auto& entries = state.open_vault()->data.entries;
    ASSERT_EQ(entries.size(), vault_logins + chosen.size());
    for (std::size_t i = 0; i < vault_logins; ++i) {
      ASSERT_EQ(entries[i].id.view(), original_ids[i]);
      ASSERT_EQ(entry_row(entries[i]).password, "vault-password-" + std::to_string(i));
    }
    std::vector<std::string> new_ids;
    for (std::size_t j = 0; j < chosen.size(); ++j) {
      SCOPED_TRACE("chosen row index " + std::to_string(chosen[j]));
      const vault::VaultEntry& entry = entries[vault_logins + j];
      ASSERT_EQ(entry_row(entry), as_imported(export_row(chosen[j])));
      EXPECT_EQ(entry.created.view(), entry.modified.view());
      new_ids.emplace_back(entry.id.view());
    }
    std::sort(new_ids.begin(), new_ids.end());
    EXPECT_EQ(std::adjacent_find(new_ids.begin(), new_ids.end()), new_ids.end())
        << "every imported login gets an id of its own";
  });
}

INSTANTIATE_TEST_SUITE_P(Exports, ImportExportTest, ::testing::ValuesIn(encodings),
                         [](const ::testing::TestParamInfo<Encoding>& tested) {
                           return tested.param.name;
                         });

}  // namespace
}  // namespace ashvelins::desktop
