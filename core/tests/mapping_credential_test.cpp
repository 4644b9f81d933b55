/*
 * Tests the credential built from a sheet row or a vault entry. When a credential is dropped,
 * every text buffer, both list buffers and spare capacity must be zeroed as they are released.
 * from_vault copies only the login texts. login_name and display_title fall back to other fields
 * without changing any of them, and split_websites divides one cell into websites. The wipe test
 * records buffer addresses while the credential is alive, then looks each one up among the
 * releases the ReleaseRecorder saw once the scope ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/mapping.hpp"
#include "core/vault.hpp"
#include "test_support/release_recorder.hpp"

namespace ashvelins {
namespace {

using mapping::Credential;

using testing::ReleaseRecorder;

// Builds a credential with only a title and websites, the two inputs display_title reads.
Credential with_title_and_websites(std::string_view title, std::vector<std::string> websites) {
  Credential credential;
  credential.title = SecretString(title);
  for (const auto& website : websites) credential.websites.emplace_back(website);
  return credential;
}

TEST(Credential, DroppingWipesEveryTextAndBothLists) {
  ReleaseRecorder recorder;
  std::vector<const void*> buffers;
  {
    Credential credential;
    credential.id = SecretString("s1r2");
    credential.title = SecretString("Bank");
    credential.websites.emplace_back("bank.example");
    credential.websites.emplace_back("login.bank.example");
    credential.username = SecretString("alice");
    credential.email = SecretString("alice@example.com");
    credential.password = SecretString("correct horse battery staple");
    credential.password.reserve(200);  // spare capacity is wiped too
    credential.notes = SecretString("pin 1234");
    credential.extras.push_back({SecretString("Security answer"), SecretString("Rex")});
    credential.row = 2;
    // The addresses are taken inside the scope, before destruction. websites.data() and
    // extras.data() stand for the storage of the lists themselves, apart from the texts they hold.
    buffers = {credential.id.data(),
               credential.title.data(),
               credential.websites[0].data(),
               credential.websites[1].data(),
               credential.websites.data(),
               credential.username.data(),
               credential.email.data(),
               credential.password.data(),
               credential.notes.data(),
               credential.extras[0].header.data(),
               credential.extras[0].value.data(),
               credential.extras.data()};
  }
  // Each address must appear among the releases marked zeroed. The index in the failure message
  // counts in the order of `buffers`.
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    const auto& released = recorder.releases();
    EXPECT_TRUE(std::any_of(released.begin(), released.end(),
                            [&](const auto& r) { return r.data == buffers[i] && r.zeroed; }))
        << "buffer " << i << " was not wiped";
  }
}

// created and modified have no place in a Credential and are dropped. The websites keep their
// vault order, b before a, rather than being sorted. email, extras and row stay empty or zero.
TEST(Credential, FromVaultCopiesTheLoginTextsOnly) {
  vault::VaultEntry entry;
  entry.id = SecretString("0f0e3c1a-8f6d-4b7e-9a53-2d8c1e5b7a90");
  entry.title = SecretString("Mail");
  entry.websites.emplace_back("b.example");
  entry.websites.emplace_back("a.example");
  entry.username = SecretString("bob");
  entry.password = SecretString("pw");
  entry.notes = SecretString("note");
  entry.created = SecretString("2026-01-01T00:00:00Z");
  entry.modified = SecretString("2026-01-02T00:00:00Z");

  const Credential credential = Credential::from_vault(entry);
  EXPECT_EQ(credential.id, entry.id);
  EXPECT_EQ(credential.title, "Mail");
  ASSERT_EQ(credential.websites.size(), 2u);
  EXPECT_EQ(credential.websites[0], "b.example");
  EXPECT_EQ(credential.websites[1], "a.example");
  EXPECT_EQ(credential.username, "bob");
  EXPECT_EQ(credential.password, "pw");
  EXPECT_EQ(credential.notes, "note");
  EXPECT_TRUE(credential.email.empty());
  EXPECT_TRUE(credential.extras.empty());
  EXPECT_EQ(credential.row, 0u);
}

// The username is trimmed of spaces and tabs when read. When it holds only white space, including
// a no-break space, the trimmed email is used instead, and an empty string comes back when both
// are blank.
TEST(Credential, LoginNameFallsBackToTheEmail) {
  Credential credential;
  credential.username = SecretString("  alice \t");
  credential.email = SecretString("alice@example.com");
  EXPECT_EQ(credential.login_name(), "alice");

  credential.username = SecretString(" \xC2\xA0 ");
  credential.email = SecretString(" alice@example.com\n");
  EXPECT_EQ(credential.login_name(), "alice@example.com");

  credential.email = SecretString("   ");
  EXPECT_EQ(credential.login_name(), "");
  EXPECT_EQ(credential.username, " \xC2\xA0 ");  // left as stored
}

// An untrimmed or blank title falls through to the websites. The host is shown without scheme,
// port or path, and an encoded international host is shown decoded. A bare word and an ftp address
// are passed over. When no website is usable, "(no name)" comes back.
TEST(Credential, DisplayTitlePrefersTitleThenFirstUsableWebsite) {
  const struct {
    Credential credential;
    std::string expected;
  } cases[] = {
      {with_title_and_websites("  Bank  ", {"bank.example"}), "Bank"},
      {with_title_and_websites("   ", {"https://www.bank.example/login"}), "www.bank.example"},
      {with_title_and_websites("", {"intranet", "ftp://x.example", "shop.example:8443/cart"}),
       "shop.example"},
      {with_title_and_websites("", {"xn--bcher-kva.example"}),
       "b\xC3\xBC"
       "cher.example"},
      {with_title_and_websites("", {"intranet", ""}), "(no name)"},
      {with_title_and_websites("", {}), "(no name)"},
  };
  for (const auto& c : cases) {
    // The copy made before the call shows that display_title changes neither the title nor the
    // websites.
    const Credential before = c.credential;
    EXPECT_EQ(c.credential.display_title(), c.expected);
    EXPECT_EQ(c.credential.title, before.title);  // nothing changed
    EXPECT_EQ(c.credential.websites, before.websites);
  }
}

TEST(SplitWebsites, SeparatesOnWhiteSpaceCommasAndSemicolons) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"a.example, b.example", {"a.example", "b.example"}},
      {"a.example\nb.example;c.example", {"a.example", "b.example", "c.example"}},
      {" ,; \t;;,\r\n", {}},
      {"", {}},
      {"not a url,,a.example,a.example", {"not", "a", "url", "a.example", "a.example"}},
      {"\xE3\x80\x80x.example\xC2\xA0y.example\xE2\x80\xA8", {"x.example", "y.example"}},
      {"HTTPS://X.EXAMPLE/Path", {"HTTPS://X.EXAMPLE/Path"}},
      {"bad\xFF;ok", {"bad\xFF", "ok"}},
  };
  // Empty pieces between separators are dropped, while repeated websites, letter case and a piece
  // with a byte that is not UTF-8 are all kept. Multi-byte Unicode spaces also separate, wherever
  // they stand in the cell.
  for (const auto& [cell, expected] : cases) {
    const SecretList websites = mapping::split_websites(cell);
    std::vector<std::string> got;
    for (const auto& website : websites) got.emplace_back(website.view());
    EXPECT_EQ(got, expected) << cell;
  }
}

}  // namespace
}  // namespace ashvelins
