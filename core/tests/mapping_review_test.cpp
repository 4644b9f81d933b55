#include <gtest/gtest.h>

#include <regex>
#include <string>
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
