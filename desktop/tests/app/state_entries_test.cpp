/*
 * Checks how the desktop core lists, searches, shows and looks up logins in an open vault or an
 * open workbook, driving it through the CoreTest fixture. The Entries fixture puts logins straight
 * into the shared state with with_state, and its helpers turn each core result or error into one
 * string, so every expectation is a plain text comparison. Search, sorting and the JSON list are
 * checked against expected titles and against a list written afresh. The last test replays random
 * adds, edits and deletes and compares the kept list with one built from the vault file each
 * change was saved to.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "desktop/app/entries.hpp"
#include "desktop/app/state.hpp"
#include "desktop/app/state_internal.hpp"
#include "desktop_test_support/core_fixture.hpp"
#include "desktop_test_support/open_data.hpp"
#include "test_support/vault_fixtures.hpp"

namespace ashvelins::desktop {
namespace {

using testing::credential;
using testing::vault_entry;

// These are the exact texts the core is expected to give, so any change of wording in the core
// fails these expectations.
constexpr std::string_view locked = "Ashvelins is locked.";
constexpr std::string_view gone = "That login is no longer available.";
// get_entry answers a missing id with this longer text, while entry_field and website_to_open
// answer with the shorter gone text.
constexpr std::string_view gone_from_sheet =
    "That login is no longer available. It may have changed in the spreadsheet.";

// Each helper returns either the value's text or "error: " followed by the message, so one
// EXPECT_EQ covers both success and failure.
class Entries : public testing::CoreTest {
 protected:
  // Puts these entries into an open vault, in this order.
  void open_vault(std::vector<vault::VaultEntry> entries) {
    // The entries are moved out of the argument one by one, in order, into an empty vault, and
    // that vault is then opened inside the core's state.
    with_state(*core_, [&](CoreState& s) {
      vault::UnlockedVault vault = testing::empty_vault();
      for (auto& e : entries) vault.data.entries.push_back(std::move(e));
      testing::open_vault(s, std::move(vault));
    });
  }
  // Logins opened this way get workbook ids such as s1r2 and, as the detail tests show, come back
  // with editable false.
  void open_workbook(std::vector<mapping::Credential> credentials) {
    with_state(*core_, [&](CoreState& s) { testing::open_workbook(s, std::move(credentials)); });
  }
  // An unknown field name or id ends up here as an error text rather than as a thrown failure.
  [[nodiscard]] std::string field(std::string_view id, std::string_view name) const {
    const auto value = core_->entry_field(id, name);
    return value ? std::string(value->view()) : "error: " + message(value.error());
  }
  [[nodiscard]] std::string website(std::string_view id) const {
    const auto value = core_->website_to_open(id);
    return value ? std::string(value->view()) : "error: " + message(value.error());
  }
  // Two steps can fail, the lookup and the JSON writing; either failure becomes an error text, and
  // that is how a non-Unicode login shows up.
  [[nodiscard]] std::string view_json(std::string_view id) const {
    const auto view = core_->get_entry(id);
    if (!view) return "error: " + message(view.error());
    const auto json = to_json(*view);
    return json ? std::string(json->view()) : "error: " + message(json.error());
  }
};

// With nothing open, the list, the detail and the field lookup all say locked, but website_to_open
// answers with the gone text instead.
TEST_F(Entries, NothingOpenIsLocked) {
  EXPECT_EQ(listed(), locked);
  EXPECT_EQ(view_json("x"), "error: " + std::string(locked));
  EXPECT_EQ(field("x", "password"), "error: " + std::string(locked));
  EXPECT_EQ(website("x"), "error: " + std::string(gone));
}

// The query "Work " is trimmed and lower-cased to "work", which then matches inside "workplace" in
// the lower-cased notes of Bank.
TEST_F(Entries, SearchIsATrimmedLowerCasedSubstringOfTheStoredTexts) {
  open_vault({
      vault_entry("1", "Bank", {"bank.example"}, "ann", "Workplace99", "my WORKPLACE login"),
      vault_entry("2", "Überweisung", {}, "", "", ""),
      vault_entry("3", "Mail", {"a.example", "b.example"}, "", "", ""),
      vault_entry("4", "Forum", {}, "ANN.Smith", "", ""),
  });
  // An empty query and a blank one both list every login, sorted by title.
  EXPECT_EQ(listed(""), "Bank|Forum|Mail|Überweisung");
  EXPECT_EQ(listed(" \t "), "Bank|Forum|Mail|Überweisung");
  // Capital first letter and a trailing blank, found inside a longer word of the notes.
  EXPECT_EQ(listed("Work "), "Bank");
  // The password is never searched.
  EXPECT_EQ(listed("Workplace99"), "");
  // Lower-casing also covers non-ASCII letters, so "ÜBERW" finds "Überweisung".
  EXPECT_EQ(listed("ÜBERW"), "Überweisung");
  // "ann" is found in Bank's login name and, once lower-cased, in Forum's "ANN.Smith".
  EXPECT_EQ(listed("ann"), "Bank|Forum");
  // The websites are one text, joined with one blank.
  EXPECT_EQ(listed("a.example b"), "Mail");
  // "example.com" is not a substring of any stored text, even though several websites end in
  // ".example".
  EXPECT_EQ(listed("example.com"), "");
}

// Each stored text is searched on its own, never glued to the next text or to the next login.
TEST_F(Entries, SearchNeverMatchesAcrossTheEndOfAText) {
  open_vault({
      // "bab" first occurs across the title's end and the login name, then in the notes.
      vault_entry("1", "xab", {}, "abz", "", "bab"),
      vault_entry("2", "Yab", {}, "abz", "", ""),
      // "cat" occurs only across the end of one login and the start of the next.
      vault_entry("3", "Ca", {"orca"}),
      vault_entry("4", "Tiger"),
  });
  // Yab's title followed by its login name would read "yababz" and contain "bab", yet Yab is not
  // listed; xab is listed only because its notes hold "bab".
  EXPECT_EQ(listed("bab"), "xab");
  // Read across logins, "orca" followed by "Tiger" would give "orcatiger", which contains "cat";
  // no login matches.
  EXPECT_EQ(listed("cat"), "");
  // "bz" lies wholly inside "abz", so both logins are listed, in title order.
  EXPECT_EQ(listed("bz"), "xab|Yab");
}

// The list and the detail must reflect each add, edit and delete, and also an entry pushed through
// vault_to_change without any save_entry or delete_entry call.
TEST_F(Entries, ListAndDetailFollowEveryChangeOfTheVault) {
  create_vault();
  const std::string first = add("First");
  EXPECT_EQ(listed(), "First");
  EXPECT_THAT(view_json(first), ::testing::HasSubstr(R"("title":"First")"));

  const std::string second = add("Second");
  EXPECT_EQ(listed(), "First|Second");
  // Only the id and the title are set here, and the expectations that follow look only at the
  // title.
  EntryInput edit;
  edit.id = SecretString(first);
  edit.title = SecretString("Third");
  ASSERT_TRUE(core_->save_entry(edit).has_value());
  EXPECT_EQ(listed("third"), "Third");
  EXPECT_THAT(view_json(first), ::testing::HasSubstr(R"("title":"Third")"));

  // After the delete, the id's detail gives the longer gone text, and the other login is still
  // shown.
  ASSERT_TRUE(core_->delete_entry(first).has_value());
  EXPECT_EQ(listed(), "Second");
  EXPECT_EQ(view_json(first), "error: " + std::string(gone_from_sheet));
  EXPECT_THAT(view_json(second), ::testing::HasSubstr(R"("title":"Second")"));

  // A change made straight through the state is seen as well.
  with_state(*core_, [](CoreState& s) {
    // Writing through vault_to_change bypasses the core's save path, yet the next listing must
    // include "Direct".
    std::get<OpenVault>(s.open).vault_to_change().data.entries.push_back(
        vault_entry("direct", "Direct"));
  });
  EXPECT_EQ(listed(), "Direct|Second");
  EXPECT_THAT(view_json("direct"), ::testing::HasSubstr(R"("title":"Direct")"));
}

// When two logins share an id, both the detail and the field lookup use the first stored one; its
// login name is empty, hence "".
TEST_F(Entries, DetailOfTwoLoginsWithOneIdIsTheFirstStored) {
  open_vault({vault_entry("same", "First"), vault_entry("same", "Second")});
  EXPECT_THAT(view_json("same"), ::testing::HasSubstr(R"("title":"First")"));
  EXPECT_EQ(field("same", "username"), "");
}

TEST_F(Entries, WorkbookSearchAlsoLooksAtTheEmail) {
  mapping::Credential with_email = credential("s1r2", "Shop", {"shop.example"});
  with_email.email = SecretString("Ann@Example.org");
  open_workbook({std::move(with_email), credential("s1r3", "Other")});
  EXPECT_EQ(listed("ann@example"), "Shop");
}

// Equal lower-cased titles keep their stored order, so "Alpha" (stored second) comes before
// "alpha" (stored third). An untitled login sorts under its site: the first parsable website's
// host, lower-cased, or the Unicode form of a punycode host.
TEST_F(Entries, RowsAreSortedStablyByTheLowerCasedTitle) {
  open_vault({vault_entry("1", "beta"), vault_entry("2", "Alpha"), vault_entry("3", "alpha"),
              vault_entry("4", "", {"not a web address", "https://Zeta.example/x"}),
              vault_entry("5", "", {"https://xn--bcher-kva.example"})});
  EXPECT_EQ(listed(), "Alpha|alpha|beta|bücher.example|zeta.example");
}

// Listing twice without a change must give the same site; after each edit the site is worked out
// again from the new websites.
TEST_F(Entries, SitesFollowEditsOfTheWebsitesAcrossListings) {
  create_vault();
  const std::string id = add("", {"not a web address", "https://a.example/login"});
  EXPECT_EQ(listed(), "a.example");
  EXPECT_EQ(listed(), "a.example");
  EntryInput edit;
  edit.id = SecretString(id);
  // The title is left empty, so the site decides the row: the punycode host is shown as
  // "bücher.example".
  edit.websites.emplace_back("not a web address");
  edit.websites.emplace_back("https://xn--bcher-kva.example");
  ASSERT_TRUE(core_->save_entry(edit).has_value());
  EXPECT_EQ(listed(), "bücher.example");
  // With only the unparsable text left, that raw text becomes the row's title.
  edit.websites.pop_back();
  ASSERT_TRUE(core_->save_entry(edit).has_value());
  EXPECT_EQ(listed(), "not a web address");
}

// A vault login keeps its login name as stored, blanks included. A workbook row with a blank title
// shows its site, and with a blank login name shows its email, trimmed. has_password is false for
// an empty password.
TEST_F(Entries, RowsCarryTitleSiteLoginNameAndWhetherAPasswordIsSet) {
  open_vault({vault_entry("v1", "", {"https://mail.example/inbox"}, " ann ", "pw")});
  auto rows = list_entries(*core_, "");
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(to_json(*rows).value().view(),
            R"([{"id":"v1","title":"mail.example","site":"mail.example","username":" ann ",)"
            R"("has_password":true}])");

  mapping::Credential row = credential("s1r2", "  ", {"shop.example"}, "  ", "");
  row.email = SecretString(" ann@example.org ");
  open_workbook({std::move(row)});
  rows = list_entries(*core_, "");
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(to_json(*rows).value().view(),
            R"([{"id":"s1r2","title":"shop.example","site":"shop.example",)"
            R"("username":"ann@example.org","has_password":false}])");
}

// The page's answer is copied from rows written once per index; it must equal the list written
// afresh, byte for byte, whatever the query leaves out and wherever the escapes fall.
TEST_F(Entries, AnswerIsTheListWrittenAsJsonByteForByte) {
  // list_entries_json is the kept, cached path; expected writes the rows of list_entries afresh,
  // and both must agree.
  const auto answer = [&](std::string_view query) {
    const auto json = core_->list_entries_json(query);
    return json ? std::string(json->view()) : "error: " + message(json.error());
  };
  const auto expected = [&](std::string_view query) {
    const auto rows = list_entries(*core_, query);
    return rows ? std::string(to_json(*rows).value().view()) : "error: " + message(rows.error());
  };
  // The queries cover empty and blank text, case, JSON escape characters, a non-ASCII letter, and
  // text that matches nothing.
  constexpr std::string_view queries[] = {"",    " ",        "a",     "B",   "pw",
                                          "\\",  "\"",       "tab\t", "ü",   "a.example",
                                          "ann", "no match", "Z",     "zeta"};
  const auto check_all = [&] {
    for (const std::string_view query : queries) {
      SCOPED_TRACE(query);
      EXPECT_EQ(answer(query), expected(query));
    }
  };

  // While locked, the answer is the locked error and not an empty list.
  EXPECT_EQ(answer(""), "error: " + std::string(locked));
  // Titles that sort apart from their stored order, so that listed rows come in runs of one
  // and of several; escapes in every member; two equal titles; a site instead of a title.
  open_vault({
      vault_entry("v1", "Beta \"quoted\"", {"https://b.example"}, "ann", "pw"),
      vault_entry("v2", "alpha", {"a.example"}, "back\\slash"),
      vault_entry("v3", "Zeta", {}, "tab\there\x01", "", "line\nbreak"),
      vault_entry("v4", "", {"https://xn--bcher-kva.example/a"}, "ann", "pw"),
      vault_entry("v5", "Alpha", {"https://a.example/x"}, "", "pw"),
      vault_entry("v\"6", "Ünïcode 😀", {}, "ANN"),
      vault_entry("v7", "beta \"quoted\"", {}, "", "", "ann"),
  });
  // The vault's titles sort away from their stored order and hold quotes, backslashes, tabs,
  // control characters, newlines and emoji.
  check_all();
  // A query that matches nothing gives an empty JSON array, not an error.
  EXPECT_EQ(answer("no match"), "[]");

  mapping::Credential with_email = credential("s1r2", "Shop \"A\"", {"shop.example"}, "", "pw");
  with_email.email = SecretString("ann@example.org");
  open_workbook({credential("s1r1", "Mail", {"mail.example"}, "\tann"), std::move(with_email),
                 credential("s1r3", "", {"zeta.example"}), credential("s1r4", "alpha")});
  // The same check runs over a workbook, where the email and the tab-led login name are also
  // searched and written.
  check_all();

  // An open vault with no logins gives "[]" rather than locked.
  open_vault({});
  EXPECT_EQ(answer(""), "[]");
}

// Every text reaches the index as UTF-8; one that does not is a broken invariant, and the
// answer that would carry it ends the process rather than reach the page. Other answers stand.
TEST_F(Entries, AListWithTextThatIsNotUtf8IsRefusedOnlyWhereListed) {
  // "\xC3" opens a two-byte UTF-8 sequence that is never completed, so Bad's title is not valid
  // UTF-8; "only here" in its notes lets a query reach it alone.
  open_vault({vault_entry("1", "Good"), vault_entry("2", "Bad \xC3", {}, "", "", "only here")});
  // A query that leaves the bad login out is still answered in full.
  EXPECT_EQ(core_->list_entries_json("good").value().view(),
            R"([{"id":"1","title":"Good","site":"","username":"","has_password":false}])");
  // Both a query that reaches only the bad login and the empty query, which lists everything, are
  // refused with TextNotUnicode.
  for (const std::string_view query : {"only here", ""}) {
    const auto listed = core_->list_entries_json(query);
    ASSERT_FALSE(listed.has_value()) << query;
    EXPECT_EQ(listed.error().kind, desktop::AppError::Kind::TextNotUnicode) << query;
  }
  // The detail of the bad login is refused with a message meant for the user.
  EXPECT_EQ(view_json("2"), "error: Couldn't show this: it holds text that isn't valid Unicode.");
}

// web_hosts keeps only parsable websites, in order, including the scheme-less "b.example"; a vault
// login has row 0 and is editable.
TEST_F(Entries, DetailOfAVaultEntry) {
  open_vault({vault_entry("v1", "Mail", {"https://mail.example", "not a web address", "b.example"},
                          "ann", "secret", "line 1\nline \"2\"")});
  // The newline and the quotes in the notes are escaped as JSON.
  EXPECT_EQ(view_json("v1"),
            R"({"id":"v1","title":"Mail","websites":["https://mail.example","not a web address",)"
            R"("b.example"],"web_hosts":["mail.example","b.example"],"username":"ann","email":"",)"
            R"("notes":"line 1\nline \"2\"","extras":[],"row":0,"has_password":true,)"
            R"("editable":true})");
  EXPECT_EQ(view_json("gone"), "error: " + std::string(gone_from_sheet));
}

// "%%%" is left out of web_hosts, extras become name and value pairs, and the workbook row number
// is reported; the login is not editable.
TEST_F(Entries, DetailOfAWorkbookCredential) {
  mapping::Credential row = credential("s1r7", "", {"https://shop.example", "%%%"}, "ann");
  row.email = SecretString("ann@example.org");
  row.extras.push_back(mapping::Extra{SecretString("PIN"), SecretString("1234")});
  row.row = 7;
  open_workbook({std::move(row)});
  EXPECT_EQ(view_json("s1r7"),
            R"({"id":"s1r7","title":"shop.example","websites":["https://shop.example","%%%"],)"
            R"("web_hosts":["shop.example"],"username":"ann","email":"ann@example.org",)"
            R"("notes":"","extras":[["PIN","1234"]],"row":7,"has_password":false,)"
            R"("editable":false})");
  // An id of the same shape that matches no row gives the longer gone text.
  EXPECT_EQ(view_json("s2r7"), "error: " + std::string(gone_from_sheet));
}

// The username field is trimmed and falls back to the trimmed email when blank, while the password
// comes back untrimmed. Any other field name is refused, and an unknown id is reported as gone.
TEST_F(Entries, FieldGivesPasswordOrLoginNameAfterLookingTheLoginUp) {
  mapping::Credential no_username = credential("s1r2", "Shop", {}, "  ", " p ");
  no_username.email = SecretString(" ann@example.org ");
  open_workbook({credential("s1r1", "Mail", {}, " ann ", "pw"), std::move(no_username)});
  EXPECT_EQ(field("s1r1", "password"), "pw");
  EXPECT_EQ(field("s1r1", "username"), "ann");
  EXPECT_EQ(field("s1r2", "username"), "ann@example.org");
  EXPECT_EQ(field("s1r2", "password"), " p ");
  EXPECT_EQ(field("s1r1", "email"), "error: Unknown field.");
  EXPECT_EQ(field("s9r9", "email"), "error: " + std::string(gone));
}

// Each case exercises a different rule: the first usable address is chosen, ftp is skipped, and an
// address without a scheme gets https added.
TEST_F(Entries, WebsiteToOpenIsTheFirstHttpOrHttpsAddress) {
  open_vault({
      vault_entry("bare", "", {"not a web address", "  mail.example/inbox "}),
      vault_entry("scheme", "", {"ftp://files.example", " https://shop.example/a "}),
      vault_entry("none", "Notes only", {"not a web address"}),
      vault_entry("empty", "Nothing"),
  });
  EXPECT_EQ(website("bare"), "https://mail.example/inbox");
  // An address that already carries https is returned exactly as stored, blanks included, after
  // ftp is skipped.
  EXPECT_EQ(website("scheme"), " https://shop.example/a ");
  // Neither an unusable text nor no websites at all yields an address.
  EXPECT_EQ(website("none"), "error: This login doesn't have a web address.");
  EXPECT_EQ(website("empty"), "error: This login doesn't have a web address.");
  EXPECT_EQ(website("missing"), "error: " + std::string(gone));
}

// The list after each add, edit and delete of one login, which updates the list's index for
// that login alone, is byte for byte the list of an index built afresh from the vault file the
// change was saved to, for every query: titles that differ only in case, repeat one another,
// lower-case to other lengths, come from a website or need escaping in JSON.
TEST_F(Entries, ListAfterEachChangeEqualsTheListOfAFreshIndex) {
  // The titles include letters whose lower-case form has a different length, such as "İ",
  // "ẞ"-style "ß", or Greek capitals, plus repeats, the empty title and quotes.
  create_vault();
  const std::vector<std::string> titles = {"Alpha",     "alpha",           "ALPHA",  "beta",
                                           "Beta mail", "İstanbul bank",   "Ärger",  "ärger",
                                           "",          "Zeta \"quoted\"", "zeta",   "Mail",
                                           "a",         "ΣΊΣΥΦΟΣ",         "straße", "STRASSE"};
  const std::vector<std::string> websites = {"https://mail.example.com", "bank.example",
                                             "xn--bcher-kva.example", "not a site", ""};
  const std::vector<std::string> queries = {"",  "a", "A", "al", "alpha ", "mail", "example",
                                            "ä", "i̇", "σ", "ss", "\"",     "zzzz", "bücher"};
  // A fixed seed makes every run choose the same sequence of changes, so a failure can be
  // replayed.
  std::mt19937 random(7);
  const auto pick = [&](const std::vector<std::string>& from) {
    return from[random() % from.size()];
  };
  std::vector<std::string> ids;
  const auto input = [&](std::optional<std::string> id) {
    EntryInput entry;
    if (id) entry.id = SecretString(*id);
    entry.title = SecretString(pick(titles));
    const std::string website = pick(websites);
    // A login needs a title or a website.
    entry.websites.emplace_back(entry.title.empty() && website.empty() ? "only.example" : website);
    entry.username = SecretString(pick(titles));
    entry.password = SecretString(random() % 2 != 0 ? "pw" : "");
    entry.notes = SecretString(pick(titles));
    return entry;
  };
  // Thirty logins are saved before the list is ever asked for, so the later changes happen after
  // the index has been built.
  for (int i = 0; i < 30; ++i) {
    const auto saved = core_->save_entry(input(std::nullopt));
    ASSERT_TRUE(saved.has_value()) << message(saved.error());
    ids.emplace_back(saved->view());
  }
  ASSERT_TRUE(core_->list_entries_json("").has_value());  // the index now exists

  for (int change = 0; change < 60; ++change) {
    // kind 0 adds, 1 edits a random login, 2 deletes one; an empty id list forces an add, since
    // random() % ids.size() would divide by zero.
    const auto kind = random() % 3;
    std::string what;
    if (kind == 0 || ids.empty()) {
      const auto saved = core_->save_entry(input(std::nullopt));
      ASSERT_TRUE(saved.has_value()) << message(saved.error());
      ids.emplace_back(saved->view());
      what = "add";
    } else if (kind == 1) {
      ASSERT_TRUE(core_->save_entry(input(ids[random() % ids.size()])).has_value());
      what = "edit";
    } else {
      // The cast to long is needed for iterator arithmetic; the chosen id is erased from ids as
      // well, so later edits and deletes pick only live logins.
      const auto at = ids.begin() + static_cast<long>(random() % ids.size());
      ASSERT_TRUE(core_->delete_entry(*at).has_value());
      ids.erase(at);
      what = "delete";
    }
    // The vault is reopened from its file with the master password, and a fresh OpenVault builds
    // its index from scratch.
    auto from_disk = vault::VaultStore(vault_path()).unlock(testing::master_password);
    ASSERT_TRUE(from_disk.has_value());
    const OpenVault fresh(std::move(from_disk->vault));
    for (const std::string& query : queries) {
      const auto listed = core_->list_entries_json(query);
      ASSERT_TRUE(listed.has_value());
      // The message names the change number, its kind and the query, so a mismatch can be traced.
      ASSERT_EQ(listed->view(), fresh.index().list_json(query).value().view())
          << "after change " << change << " (" << what << "), query \"" << query << "\"";
      const auto rows = list_entries(*core_, query);
      ASSERT_TRUE(rows.has_value());
      // The kept JSON is also checked against rows from list_entries written as JSON.
      ASSERT_EQ(to_json(*rows).value().view(), listed->view());
    }
  }
}

}  // namespace
}  // namespace ashvelins::desktop
