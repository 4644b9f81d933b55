// What an open vault derives from its logins, followed through random adds, edits (the id
// included) and deletes of one login: the map from ids to positions, the site index, the
// import review's duplicate keys and the login list's index answer byte for byte as the ones a
// fresh vault of the same logins builds. The logins repeat ids, sites, titles and login names, so
// that a first among equals changes with the changes.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "base/fatal.hpp"
#include "core/mapping.hpp"
#include "core/matching.hpp"
#include "desktop/app/state.hpp"

namespace ashvelins::desktop {
namespace {

const std::vector<std::string> ids = {"a", "b", "c", "d", "e", "f"};
const std::vector<std::string> titles = {"Mail", "mail",  " MAIL ", "Bank",
                                         "",     "Ärger", "ärger",  "Say \"hi\" \\ \t"};
const std::vector<std::string> names = {"ann", "Ann", "bob", "", "Çelik"};
const std::vector<std::string> websites = {"https://mail.example.com",
                                           "www.mail.example.com",
                                           "example.com",
                                           "bank.example.co.uk",
                                           "xn--bcher-kva.example",
                                           "not a site",
                                           "http://10.0.0.1:8080",
                                           ""};
const std::vector<std::string> pages = {
    "https://mail.example.com",   "https://example.com",           "https://other.example.com",
    "https://bank.example.co.uk", "https://xn--bcher-kva.example", "http://10.0.0.1",
    "https://unrelated.test"};
// Keys as the review makes them: a site without "www.", else the lower-cased title; the
// lower-cased login name.
const std::vector<std::string> key_sites = {"mail.example.com",
                                            "example.com",
                                            "bank.example.co.uk",
                                            "xn--bcher-kva.example",
                                            "10.0.0.1",
                                            "mail",
                                            "bank",
                                            "ärger",
                                            ""};
const std::vector<std::string> key_logins = {"ann", "bob", "", "çelik"};
const std::vector<std::string> queries = {"", "mail", "ä", "ann", "example", "\"", "no such"};

class Derived {
 public:
  explicit Derived(std::mt19937& random) : random_(random) {}

  template <class From>
  const std::string& pick(const From& from) {
    return from[random_() % from.size()];
  }
  void fill(vault::VaultEntry& entry) {
    entry.id = SecretString(pick(ids));
    entry.title = SecretString(pick(titles));
    entry.username = SecretString(pick(names));
    entry.password = SecretString(random_() % 2 == 0 ? "" : "a password");
    entry.websites.clear();
    for (auto count = random_() % 3; count > 0; --count)
      entry.websites.emplace_back(pick(websites));
  }

 private:
  std::mt19937& random_;
};

OpenVault vault_of(std::span<const vault::VaultEntry> entries) {
  auto created = vault::UnlockedVault::create("a long enough password", vault::cheapest_kdf_params);
  if (!created) fatal(message(created.error()));
  created->data.entries.assign(entries.begin(), entries.end());
  return OpenVault(std::move(*created));
}

// The position of a found entry, or -1.
long position_in(const vault::UnlockedVault& vault, const vault::VaultEntry* entry) {
  return entry == nullptr ? -1 : entry - vault.data.entries.data();
}
long title_position(const vault::UnlockedVault& vault, const SecretString* title) {
  const auto& entries = vault.data.entries;
  for (std::size_t at = 0; at < entries.size(); ++at) {
    if (&entries[at].title == title) return static_cast<long>(at);
  }
  return title == nullptr ? -1 : -2;
}

// Every answer of the three parts, written out.
std::vector<std::string> answers(const OpenVault& open) {
  std::vector<std::string> out;
  for (const std::string& id : ids) {
    out.push_back("find " + id + ": " + std::to_string(position_in(open.vault(), open.find(id))));
  }
  for (const std::string& origin : pages) {
    const std::optional<matching::PageOrigin> parsed = matching::parse_page_origin(origin);
    const PageKeys page(*parsed);
    std::string line = "candidates " + origin + ":";
    for (const std::size_t at : open.site_index().candidates(page.keys())) {
      line += " " + std::to_string(at);
    }
    out.push_back(line);
  }
  for (std::size_t at = 0; at < open.vault().data.entries.size(); ++at) {
    std::string line = "websites of " + std::to_string(at) + ":";
    for (const StoredWebsite* website : open.site_index().websites_of(at)) {
      line += website->rule() ? " " + std::string(website->rule()->host.view()) : " -";
    }
    out.push_back(line);
  }
  for (const std::string& site : key_sites) {
    for (const std::string& login : key_logins) {
      const SecretString* title = open.duplicate_keys().first_title(site, login);
      out.push_back("first " + site + "/" + login + ": " +
                    std::to_string(title_position(open.vault(), title)));
    }
  }
  for (const std::string& query : queries) {
    const SecretString listed = open.index().list_json(query).value();
    out.push_back("list " + query + ": " + std::string(listed.view()));
    if (listed != to_json(open.index().list(query)).value())
      out.push_back("list_json is not to_json");
    std::string rows = "rows " + query + ":";
    for (const EntryRow& row : open.index().list(query)) {
      rows += " " + std::string(row.id) + "/" + std::string(row.title) + "/" +
              std::string(row.site) + "/" + std::string(row.username) +
              (row.has_password ? "/+" : "/-");
    }
    out.push_back(rows);
  }
  return out;
}

TEST(OpenVaultDerived, EachChangeOfOneLoginAnswersAsAFreshBuild) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 random(seed);
    Derived make(random);
    std::vector<vault::VaultEntry> start(12);
    for (vault::VaultEntry& entry : start) make.fill(entry);
    OpenVault live = vault_of(start);
    // Built afresh before each comparison: a change through vault_to_change drops everything
    // derived but the memo of parsed texts, which the texts alone decide.
    OpenVault fresh = vault_of({});
    // Everything derived exists before the first change. With every other seed the list has
    // not been asked for yet, so that the change meets the whole list the index wrote ahead.
    if (seed % 2 == 0) {
      (void)answers(live);
    } else {
      (void)live.find(ids.front());
      (void)live.site_index();
      (void)live.duplicate_keys();
      (void)live.index();
    }

    for (int change = 0; change < 80; ++change) {
      const auto& entries = live.vault().data.entries;
      const auto kind = random() % 4;
      std::string what;
      if (kind == 0 || entries.empty()) {
        live.change_entry(entries.size(), [&](vault::VaultEntry& entry) { make.fill(entry); });
        what = "add";
      } else if (kind == 1) {
        // An edit that keeps the id, as the page makes one.
        const std::size_t at = random() % entries.size();
        live.change_entry(at, [&](vault::VaultEntry& entry) {
          const SecretString id = entry.id;
          make.fill(entry);
          entry.id = id;  // a new buffer with the same text
        });
        what = "edit " + std::to_string(at);
      } else if (kind == 2) {
        const std::size_t at = random() % entries.size();
        live.change_entry(at, [&](vault::VaultEntry& entry) { make.fill(entry); });
        what = "edit with a new id " + std::to_string(at);
      } else {
        const std::string& id = make.pick(ids);
        (void)live.remove_entries(id);
        what = "delete " + id;
      }
      // Now and then nothing is asked between two changes.
      if (random() % 4 == 0) continue;
      fresh.vault_to_change().data.entries = live.vault().data.entries;
      ASSERT_EQ(answers(live), answers(fresh))
          << "seed " << seed << ", change " << change << " (" << what << ")";
    }
  }
}

}  // namespace
}  // namespace ashvelins::desktop
