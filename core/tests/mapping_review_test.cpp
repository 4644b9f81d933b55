#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/mapping.hpp"

namespace ashvelins {
namespace {

using mapping::Credential;

struct Login {
  std::string title = {};
  std::vector<std::string> websites = {};
  std::string username = {};
  std::string email = {};
  std::string password = "pw";
  std::string notes = {};
};

Credential credential(const Login& login, std::size_t row = 2) {
  Credential c;
  c.id = SecretString("s1r" + std::to_string(row));
  c.title = SecretString(login.title);
  for (const auto& website : login.websites) c.websites.emplace_back(website);
  c.username = SecretString(login.username);
  c.email = SecretString(login.email);
  c.password = SecretString(login.password);
  c.notes = SecretString(login.notes);
  c.row = row;
  return c;
}

vault::VaultEntry entry(const Login& login) {
  vault::VaultEntry e;
  e.id = SecretString("id-" + login.title);
  e.title = SecretString(login.title);
  for (const auto& website : login.websites) e.websites.emplace_back(website);
  e.username = SecretString(login.username);
  e.password = SecretString(login.password);
  return e;
}

std::vector<std::string> warnings_of(const mapping::ImportCandidate& candidate) {
  return {candidate.warnings.begin(), candidate.warnings.end()};
}

TEST(DuplicateKey, IgnoresLeadingWwwLabelsSchemePortPathAndCase) {
  SecretList plain;
  plain.emplace_back("example.com");
  SecretList decorated;
  decorated.emplace_back("not a web address");
  decorated.emplace_back("http://WWW.www.Example.com:8080/login?x=1");
  const auto a = mapping::duplicate_key("A", plain, " Me@Example.com ");
  const auto b = mapping::duplicate_key("B", decorated, "me@example.com");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.site, "example.com");
  EXPECT_EQ(a.login, "me@example.com");

  // Without a usable website the trimmed, lower-cased title stands for the site.
  SecretList unusable;
  unusable.emplace_back("not a web address");
  const auto by_title = mapping::duplicate_key(" \u00c9COLE Login ", unusable, "");
  EXPECT_EQ(by_title.site, "\u00e9cole login");
  EXPECT_EQ(by_title.login, "");
}

TEST(ReviewImport, UnticksRowsAlreadyInTheVaultAndNamesTheFirstSuchEntry) {
  const std::vector<vault::VaultEntry> vault = {
      entry({"Mail", {"https://www.mail.example/inbox"}, "Ann"}),
      entry({"Mail again", {"mail.example"}, "ann"}),
      entry({"", {"https://other.example"}, "bob"}),
  };
  const std::vector<Credential> rows = {
      credential({"", {"mail.example"}, " ANN "}, 2),
      credential({"Other", {"other.example:444"}, "", "bob"}, 3),
      credential({"New", {"new.example"}, "ann"}, 4),
  };
  const auto review = mapping::review_import(rows, vault);
  ASSERT_EQ(review.size(), 3u);

  EXPECT_EQ(review[0].index, 0u);
  EXPECT_EQ(review[0].row, 2u);
  ASSERT_TRUE(review[0].duplicate_of.has_value());
  EXPECT_EQ(*review[0].duplicate_of, "Mail");
  EXPECT_FALSE(review[0].selected);
  EXPECT_EQ(warnings_of(review[0]),
            std::vector<std::string>{"Looks like a login already in your vault."});

  // Keyed by the e-mail when there is no username; an empty vault title is still named.
  ASSERT_TRUE(review[1].duplicate_of.has_value());
  EXPECT_EQ(*review[1].duplicate_of, "");
  EXPECT_EQ(review[1].username, "bob");

  EXPECT_FALSE(review[2].duplicate_of.has_value());
  EXPECT_TRUE(review[2].selected);
  EXPECT_TRUE(review[2].warnings.empty());
}

TEST(ReviewImport, WarnsAboutMissingPasswordsUnusableWebsitesAndRepeatsButKeepsThemTicked) {
  const std::vector<Credential> rows = {
      credential({"Shop", {"shop.example"}, "me"}, 2),
      credential({"Shop", {"https://www.shop.example/"}, "ME", "", ""}, 3),
      credential({"Router", {"not a web address"}, "admin"}, 4),
      credential({"Router", {}, "admin"}, 5),
      credential({"No site", {}, "x"}, 6),
  };
  const auto review = mapping::review_import(rows, {});
  ASSERT_EQ(review.size(), 5u);
  EXPECT_TRUE(review[0].warnings.empty());
  EXPECT_EQ(warnings_of(review[1]),
            (std::vector<std::string>{"No password in this row.",
                                      "Appears more than once in this file."}));
  EXPECT_FALSE(review[1].has_password);
  EXPECT_EQ(warnings_of(review[2]),
            std::vector<std::string>{"The website isn't a web address, so the browser "
                                     "extension won't offer this login."});
  // Neither row has a usable website, so both are keyed by title and login name.
  EXPECT_EQ(warnings_of(review[3]),
            std::vector<std::string>{"Appears more than once in this file."});
  EXPECT_TRUE(review[4].warnings.empty());
  for (const auto& candidate : review) {
    EXPECT_TRUE(candidate.selected);
    EXPECT_FALSE(candidate.duplicate_of.has_value());
  }
}

TEST(ReviewImport, ShowsTheDisplayTitleJoinedWebsitesAndLoginName) {
  const std::vector<Credential> rows = {
      credential({" ", {"bad site", "https://www.example.org/x", "b.example"}, "", "e@x.example"}),
  };
  const auto review = mapping::review_import(rows, {});
  ASSERT_EQ(review.size(), 1u);
  EXPECT_EQ(review[0].title, "www.example.org");
  EXPECT_EQ(review[0].website, "bad site https://www.example.org/x b.example");
  EXPECT_EQ(review[0].username, "e@x.example");
  EXPECT_TRUE(review[0].has_password);
}

// A review of a sheet passes its rows through one credential: it must read exactly as the
// review of apply()'s credentials, blank rows, repeats, extras and notes of two columns
// included, and a row's credential must be the one apply() makes of it.
TEST(ReviewImport, OfASheetReadsAsTheReviewOfEveryCredentialOfIt) {
  const std::vector<std::vector<std::string>> rows = {
      {"Title", "Site", "User", "Mail", "Secret", "Note", "More", "Group"},
      {"Bank", "https://www.bank.example/login, bank.example", "ann", "", "pw1", "n1", "m1", "g"},
      {"", "", "", "", "", "", "", ""},
      {"", "mail.example", "", "ann@mail.example", "", "", "m2", ""},
      {"Bank", "https://bank.example", " ANN ", "", " spaced ", "", "", "g2"},
      {"Shop", "not a site", "bob", "", "pw3", "a note", "more text", ""},
      {"", "", "", "", "", "", "", "  "},
      {"Last", "", "carol", "c@x.example", "pw4", "", "", "g"},
  };
  sheet::Sheet sheet("Logins");
  for (const auto& row : rows) {
    for (const auto& cell : row) sheet.push_cell(cell);
    sheet.end_row();
  }
  using mapping::Field;
  const mapping::SheetMapping matching{"Logins",
                                       0,
                                       {{0, "Title", Field::title},
                                        {1, "Site", Field::website},
                                        {2, "User", Field::username},
                                        {3, "Mail", Field::email},
                                        {4, "Secret", Field::password},
                                        {5, "Note", Field::notes},
                                        {6, "More", Field::notes},
                                        {7, "Group", Field::extra}}};
  const std::vector<vault::VaultEntry> vault = {entry({"Old bank", {"bank.example"}, "ann"})};
  const mapping::VaultKeys keys(vault);

  const std::vector<Credential> all = mapping::apply(sheet, matching, "import");
  ASSERT_EQ(all.size(), 5u);
  const auto expected = mapping::to_json(mapping::review_import(all, keys)).value();
  const auto review = mapping::review_import(sheet, matching, "import", keys);
  EXPECT_EQ(mapping::to_json(review).value().view(), expected.view());

  std::size_t passed = 0;
  mapping::for_each_credential(sheet, matching, "import", [&](const Credential& credential) {
    ASSERT_LT(passed, all.size());
    const Credential& made = all[passed++];
    EXPECT_EQ(credential.id, made.id);
    EXPECT_EQ(credential.row, made.row);
    EXPECT_EQ(credential.notes, made.notes);
  });
  EXPECT_EQ(passed, all.size());

  for (std::size_t i = 0; i < review.size(); ++i) {
    const auto made = mapping::credential_of_row(sheet, matching, "import", review[i].row - 1);
    ASSERT_TRUE(made.has_value()) << i;
    const Credential& from_apply = all[i];
    EXPECT_EQ(made->id, from_apply.id);
    EXPECT_EQ(made->title, from_apply.title);
    EXPECT_EQ(made->websites, from_apply.websites);
    EXPECT_EQ(made->username, from_apply.username);
    EXPECT_EQ(made->email, from_apply.email);
    EXPECT_EQ(made->password, from_apply.password);
    EXPECT_EQ(made->notes, from_apply.notes);
    ASSERT_EQ(made->extras.size(), from_apply.extras.size());
    for (std::size_t e = 0; e < made->extras.size(); ++e) {
      EXPECT_EQ(made->extras[e].header, from_apply.extras[e].header);
      EXPECT_EQ(made->extras[e].value, from_apply.extras[e].value);
    }
  }
  // The heading row, blank rows and rows past the end make no login.
  for (const std::uint64_t row : {0u, 2u, 6u, 8u, 1000u}) {
    EXPECT_FALSE(mapping::credential_of_row(sheet, matching, "import", row).has_value()) << row;
  }
}

// A review's texts lie in blocks that never move: every line reads its own texts once the
// blocks have filled up, after a text longer than any block, and after the review moved.
TEST(ReviewImport, LinesKeepTheirTextsAcrossBlocksAndMoves) {
  std::vector<Credential> rows;
  for (std::size_t i = 0; i < 4000; ++i) {
    const std::string n = std::to_string(i);
    const std::string title = i == 1234 ? std::string(std::size_t{3} << 20, 't') : "Title " + n;
    rows.push_back(credential(
        {title, {"https://site" + n + ".example/", "alt" + n + ".example"}, "user" + n}, i + 2));
  }
  const std::vector<vault::VaultEntry> vault = {entry({"Kept", {"site7.example"}, "user7"})};
  mapping::ImportReview moved = mapping::review_import(rows, vault);
  const mapping::ImportReview review = std::move(moved);

  ASSERT_EQ(review.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(review[i].index, i);
    ASSERT_EQ(review[i].title, rows[i].title.view()) << i;
    ASSERT_EQ(review[i].website, "https://site" + n + ".example/ alt" + n + ".example") << i;
    ASSERT_EQ(review[i].username, "user" + n) << i;
    ASSERT_EQ(review[i].duplicate_of,
              i == 7 ? std::optional<std::string_view>("Kept") : std::nullopt)
        << i;
  }
}

TEST(ReviewJson, WritesTheMembersInOrderWithNullForNoDuplicate) {
  const std::vector<vault::VaultEntry> vault = {entry({"Old \"one\"", {"a.example"}, "u"})};
  const std::vector<Credential> rows = {
      credential({"T\n", {"a.example"}, "u"}, 2),
      credential({"T", {}, "v", "", ""}, 9),
  };
  const SecretString json = mapping::to_json(mapping::review_import(rows, vault)).value();
  EXPECT_EQ(json.view(),
            R"([{"index":0,"row":2,"title":"T","website":"a.example","username":"u",)"
            R"("has_password":true,"duplicate_of":"Old \"one\"","warnings":["Looks like a )"
            R"(login already in your vault."],"selected":false},{"index":1,"row":9,"title":"T",)"
            R"("website":"","username":"v","has_password":false,"duplicate_of":null,)"
            R"("warnings":["No password in this row."],"selected":true}])");
}

TEST(PreviewJson, WritesTheMembersInOrderAndEscapesControlCharacters) {
  mapping::PreviewRow row;
  row.row = 4;
  row.title = SecretString("a\\b");
  row.website = SecretString("x.example");
  row.username = SecretString("u\t");
  row.notes = SecretString(std::string_view("n\x01", 2));
  const SecretString json = mapping::to_json(std::vector<mapping::PreviewRow>{row, row}).value();
  const std::string one =
      R"({"row":4,"title":"a\\b","website":"x.example","username":"u\t","password":"",)"
      R"("notes":"n\u0001"})";
  EXPECT_EQ(json.view(), "[" + one + "," + one + "]");
  EXPECT_EQ(mapping::to_json(std::vector<mapping::PreviewRow>{}).value().view(), "[]");
}

// Text that is not UTF-8 would make a reply no JSON reader takes back: refused, as by every
// writer of secrets.
TEST(PreviewJson, RefusesTextThatIsNotUtf8) {
  mapping::PreviewRow row;
  row.notes = SecretString("bad \xC3 byte");
  const auto json = mapping::to_json(std::vector<mapping::PreviewRow>{row});
  ASSERT_FALSE(json.has_value());
  EXPECT_EQ(json_writer::message(json.error()),
            "A text is not valid UTF-8 and cannot be written as JSON.");
}

TEST(ToVaultEntry, CarriesTheEmailAndExtrasIntoTheNotes) {
  clock::ScopedTime time([] { return std::int64_t{1700000000}; });
  Credential both =
      credential({"Bank", {"bank.example"}, " me ", " me@bank.example ", "pw", "Branch 5"});
  both.extras.push_back({SecretString("PIN"), SecretString("1234")});
  both.extras.push_back({SecretString("F"), SecretString("x")});
  const vault::VaultEntry a = mapping::to_vault_entry(both);
  EXPECT_TRUE(std::regex_match(
      std::string(a.id.view()),
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(a.title, "Bank");
  EXPECT_EQ(a.username, " me ");
  EXPECT_EQ(a.password, "pw");
  ASSERT_EQ(a.websites.size(), 1u);
  EXPECT_EQ(a.websites[0], "bank.example");
  EXPECT_EQ(a.notes, "Branch 5\nEmail: me@bank.example\nPIN: 1234\nF: x");
  EXPECT_EQ(a.created, "2023-11-14T22:13:20Z");
  EXPECT_EQ(a.modified, a.created);

  // Only an e-mail: it becomes the username and no e-mail line is written; the extras then
  // start the notes without an empty first line.
  Credential email_only = credential({"", {"bad site"}, " ", "me@bank.example", "", ""});
  email_only.extras.push_back({SecretString("PIN"), SecretString("1")});
  const vault::VaultEntry b = mapping::to_vault_entry(email_only);
  EXPECT_EQ(b.username, "me@bank.example");
  EXPECT_EQ(b.notes, "PIN: 1");
  EXPECT_EQ(b.title, "(no name)");
  EXPECT_NE(a.id, b.id);
}

TEST(AppendLine, SeparatesLinesOnlyAfterExistingText) {
  SecretString notes;
  mapping::append_line(notes, "one");
  mapping::append_line(notes, "");
  mapping::append_line(notes, "two");
  EXPECT_EQ(notes, "one\n\ntwo");
}

}  // namespace
}  // namespace ashvelins
