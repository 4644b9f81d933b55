// Core::handle_extension_request: what the browser extension is told in every state, which
// logins it sees for a page, and the rate limit, activity and clipboard of fills and copies.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "core/protocol.hpp"
#include "core/version.hpp"
#include "desktop/app/extension_requests.hpp"
#include "desktop/app/state.hpp"
#include "desktop/app/state_internal.hpp"
#include "desktop_test_support/core_fixture.hpp"
#include "desktop_test_support/open_data.hpp"
#include "desktop_test_support/request_doubles.hpp"

namespace ashvelins::desktop {
namespace {

using nlohmann::json;
using testing::credential;
using testing::excel_source;

// Each request is built as JSON, parsed as the wire parser would parse it, and passed to
// handle_extension_request with a caller that passes the origin check; clipboard_ stands in for
// the clipboard.
class ExtensionRequestTest : public testing::CoreTest {
 protected:
  // Spreadsheet mode with these logins open.
  void open_sheet(std::vector<mapping::Credential> logins) {
    // The logins get workbook ids such as s1r2.
    with_state(*core_, [&](CoreState& state) { testing::open_workbook(state, std::move(logins)); });
  }
  // With browser_integration off, only status and open_app are answered; every other request is
  // refused as not_allowed.
  void set_filling(bool on) {
    with_state(*core_, [&](CoreState& state) { state.settings.browser_integration = on; });
  }

  // The reply text to one request from Chrome (or Firefox).
  std::string ask(const json& request, protocol::Browser browser = protocol::Browser::chrome) {
    // As read from the wire, where "v" is an unsigned number.
    auto parsed = protocol::parse_request_value(json::parse(request.dump()));
    // A request that the parser refuses fails the test here and yields an empty reply.
    EXPECT_TRUE(parsed.has_value()) << request.dump();
    return parsed ? ask(*parsed, browser) : std::string();
  }
  // A request as it comes out of the checks, or one they would have refused.
  std::string ask(const protocol::Request& request,
                  protocol::Browser browser = protocol::Browser::chrome) {
    // This overload skips the parser, so it can send requests the wire checks would refuse, such
    // as an upper-case host or the origin "x".
    return std::string(
        core_->handle_extension_request(caller(browser), request, clipboard_.function()).view());
  }
  // The answer given at once, or nothing when the request must go to the blocking pool.
  std::optional<std::string> ask_at_once(const json& request,
                                         protocol::Browser browser = protocol::Browser::chrome) {
    // Unlike ask, try_handle_extension_request may decline to answer, and then this returns
    // nullopt.
    const auto parsed = protocol::parse_request_value(json::parse(request.dump()));
    EXPECT_TRUE(parsed.has_value()) << request.dump();
    if (!parsed) return std::nullopt;
    auto reply = core_->try_handle_extension_request(caller(browser), *parsed);
    if (!reply) return std::nullopt;
    return std::string(reply->view());
  }
  // A Chrome caller uses the first allowed origin and a Firefox caller uses the allowed add-on id.
  static protocol::Caller caller(protocol::Browser browser) {
    return {browser, browser == protocol::Browser::chrome
                         ? protocol::chrome_allowed_origins().front()
                         : protocol::firefox_allowed_addon_id()};
  }
  json ask_json(const json& request, protocol::Browser browser = protocol::Browser::chrome) {
    return json::parse(ask(request, browser));
  }
  // A reply with no "error" member counts as "ok".
  static std::string error_code(const json& reply) {
    return reply.contains("error") ? reply["error"]["code"].get<std::string>() : "ok";
  }

  // Each builder gives a fixed id (s1, l1, f1, c1), which the reply echoes back.
  static json status() { return {{"v", 1}, {"id", "s1"}, {"type", "status"}}; }
  static json list(std::string origin) {
    return {{"v", 1}, {"id", "l1"}, {"type", "list_matches"}, {"origin", std::move(origin)}};
  }
  // allow_related is sent only when given, so leaving it out tests the default.
  static json fill(std::string entry, std::string origin, std::optional<bool> related = {}) {
    json request{{"v", 1},
                 {"id", "f1"},
                 {"type", "get_fill"},
                 {"entry_id", std::move(entry)},
                 {"origin", std::move(origin)}};
    if (related) request["allow_related"] = *related;
    return request;
  }
  static json copy(std::string entry, std::string field, std::string origin) {
    return {{"v", 1},
            {"id", "c1"},
            {"type", "copy"},
            {"entry_id", std::move(entry)},
            {"field", std::move(field)},
            {"origin", std::move(origin)}};
  }

  // The titles of a list_matches reply, joined by "|".
  std::string listed_titles(const std::string& origin) {
    // A refused list comes back as "error " plus its code, so lock state can be compared as text.
    const json reply = ask_json(list(origin));
    if (!reply["ok"].get<bool>()) return "error " + error_code(reply);
    std::string titles;
    for (const json& item : reply["result"]["matches"]) {
      if (!titles.empty()) titles += "|";
      titles += item["title"].get<std::string>();
    }
    return titles;
  }

  // Returns a copy of the last recorded browser activity, taken under the state.
  std::optional<ActivityItem> last_browser() {
    return with_state(*core_, [](CoreState& state) { return state.last_browser; });
  }

  // Records each copy as a text and delay pair, and can be set to fail.
  testing::ClipboardCopies clipboard_;
};

// ---- Status and open_app ----

TEST_F(ExtensionRequestTest, StatusIsAnsweredInEveryStateWithErrorShownAsLocked) {
  // A fresh core is in setup with mode none; the reply's keys are in alphabetical order because
  // nlohmann's objects are sorted maps.
  EXPECT_EQ(ask(status()), R"({"id":"s1","ok":true,"result":{"app":"running","app_version":")" +
                               std::string(product_version()) +
                               R"(","mode":"none","state":"setup"},"v":1})");

  // Filling is turned off, yet status is still answered. A workbook that failed to load puts the
  // core in the error lock state, which the extension is told as "locked".
  set_filling(false);
  with_state(*core_, [](CoreState& state) {
    state.settings.onboarded = true;
    state.settings.mode = Mode::excel;
    state.settings.excel = excel_source(false);  // a plain workbook that did not load
  });
  ASSERT_EQ(with_state(*core_, [](CoreState& state) { return state.lock_state(); }),
            LockState::error);
  EXPECT_EQ(ask_json(status())["result"], json({{"app", "running"},
                                                {"app_version", product_version()},
                                                {"mode", "excel"},
                                                {"state", "locked"}}));

  // An open workbook with no logins is already "unlocked".
  open_sheet({});
  EXPECT_EQ(ask_json(status())["result"]["state"], "unlocked");
}

// open_app is answered with launched true even while filling is off.
TEST_F(ExtensionRequestTest, OpenAppIsAnsweredEvenWithFillingOff) {
  set_filling(false);
  EXPECT_EQ(ask({{"v", 1}, {"id", "o1"}, {"type", "open_app"}}),
            R"({"id":"o1","ok":true,"result":{"launched":true},"v":1})");
}

// ---- Refusals, in their fixed order ----

TEST_F(ExtensionRequestTest, FillingOffWinsOverLockStateAndBadOrigin) {
  // The state is setup and the origin "x" is malformed, yet the reply is not_allowed, because
  // filling off is checked first.
  set_filling(false);
  const json reply = json::parse(ask(protocol::Request{"l1", protocol::ListMatchesRequest{"x"}}));
  EXPECT_EQ(reply,
            json::parse(R"({"error":{"code":"not_allowed","message":"Browser filling is )"
                        R"(turned off in Ashvelins Settings."},"id":"l1","ok":false,"v":1})"));
}

// In setup the refusal is setup_required; in vault mode with no vault open, even the malformed
// origin "x" gets locked, not bad_request.
TEST_F(ExtensionRequestTest, SetupAndLockedAreRefusedBeforeTheOriginIsRead) {
  EXPECT_EQ(error_code(ask_json(list("https://example.com"))), "setup_required");
  with_state(*core_, [](CoreState& state) {
    state.settings.onboarded = true;
    state.settings.mode = Mode::vault;  // no vault open
  });
  EXPECT_EQ(
      error_code(json::parse(ask(protocol::Request{"l1", protocol::ListMatchesRequest{"x"}}))),
      "locked");
  EXPECT_EQ(error_code(ask_json(fill("x", "https://example.com"))), "locked");
  EXPECT_EQ(ask_json(list("https://example.com"))["error"]["message"],
            "Ashvelins is locked. Unlock it in the Ashvelins app.");
}

// ---- The browser is recorded ----

TEST_F(ExtensionRequestTest, EachBrowserFamilyIsRecordedOnceAndSavedEvenWhenRefused) {
  // The request is refused, yet Settings::load reads "chrome" back from the settings file.
  set_filling(false);
  EXPECT_EQ(error_code(ask_json(list("https://example.com"))), "not_allowed");
  EXPECT_EQ(Settings::load(settings_path()).extensions_seen, std::vector<std::string>{"chrome"});

  (void)ask(status(), protocol::Browser::firefox);
  (void)ask(status());
  const std::vector<std::string> both{"chrome", "firefox"};
  // Firefox is added after chrome, and asking chrome again does not add a second entry.
  EXPECT_EQ(Settings::load(settings_path()).extensions_seen, both);
  EXPECT_EQ(core_->state_view().extensions_seen, both);
}

// ---- Answered at once ----

TEST_F(ExtensionRequestTest, AnAnswerAtOnceIsTheSameAnswerAndOnlyGivenWhenNothingCanWait) {
  // ask_at_once must return either nothing or exactly what the full path would return.
  open_sheet({credential("s1r2", "Mail", {"example.com"}, "me", "hunter2")});
  const json fill_mail = fill("s1r2", "https://example.com");

  // A browser seen for the first time is saved to the settings file: not at once.
  EXPECT_EQ(ask_at_once(status()), std::nullopt);
  // The declined attempt recorded nothing: extensions_seen is still empty.
  EXPECT_TRUE(core_->state_view().extensions_seen.empty());
  (void)ask(status());

  // Once chrome is recorded, status, list, a fill, open_app and a fill of an unknown id are each
  // answered at once, with the same text.
  for (const json& request :
       {status(), list("https://example.com"), fill_mail,
        json{{"v", 1}, {"id", "o1"}, {"type", "open_app"}}, fill("gone", "https://example.com")}) {
    EXPECT_EQ(ask_at_once(request), ask(request)) << request.dump();
  }
  // A fill answered at once still records its activity.
  EXPECT_EQ(last_browser()->action, "fill");
  // Still a first time for another browser family.
  EXPECT_EQ(ask_at_once(status(), protocol::Browser::firefox), std::nullopt);

  // A copy waits for the clipboard: nothing happens until it is handed on.
  with_state(*core_, [](CoreState& state) { state.last_browser.reset(); });
  // The copy is declined outright, so nothing is copied and no activity is recorded.
  EXPECT_EQ(ask_at_once(copy("s1r2", "password", "https://example.com")), std::nullopt);
  EXPECT_TRUE(clipboard_.copies.empty());
  EXPECT_FALSE(last_browser().has_value());

  // Another operation holds the state: the answer is not waited for.
  std::latch held(1);
  std::latch release(1);
  std::jthread other([&] {
    with_state(*core_, [&](CoreState&) {
      held.count_down();
      release.wait();
    });
  });
  held.wait();
  // While the state is held, the at-once path returns nothing instead of blocking.
  EXPECT_EQ(ask_at_once(fill_mail), std::nullopt);
  release.count_down();
  other.join();
  // After the holder finishes, the same fill is answered at once and succeeds.
  EXPECT_EQ(error_code(json::parse(ask_at_once(fill_mail).value_or("{}"))), "ok");
}

// ---- Listing ----

TEST_F(ExtensionRequestTest, ALoginForThePagesOwnHostHidesItsNeighbours) {
  // The page's own host has a login, so only that login is listed; both the bare domain and the
  // sibling are hidden.
  open_sheet({credential("s1r2", "Other", {"other.example.com"}),
              credential("s1r3", "Bare", {"example.com"}),
              credential("s1r4", "Login", {"login.example.com"})});
  EXPECT_EQ(listed_titles("https://login.example.com"), "Login");

  // Without a login for the page's host, the bare domain counts as exact and the sibling host as
  // related, with exact listed first.
  open_sheet({credential("s1r2", "Other", {"other.example.com"}),
              credential("s1r3", "Bare", {"example.com"})});
  const json reply = ask_json(list("https://login.example.com/"));
  EXPECT_EQ(reply["result"],
            json::parse(R"({"host_ascii":"login.example.com","host_unicode":"login.example.com",
              "matches":[
                {"entry_id":"s1r3","match":"exact","site":"example.com","title":"Bare","username":""},
                {"entry_id":"s1r2","match":"related","site":"other.example.com","title":"Other","username":""}],
              "origin":"https://login.example.com/"})"));
}

// Of the login's two websites, the one matching the page's host exactly decides the site and the
// match kind.
TEST_F(ExtensionRequestTest, TheBestWebsiteOfALoginNamesItsSite) {
  open_sheet({credential("s1r2", "Shop", {"shop.example.com", "example.com"})});
  const json item = ask_json(list("https://example.com"))["result"]["matches"][0];
  EXPECT_EQ(item["site"], "example.com");
  EXPECT_EQ(item["match"], "exact");
}

// The exact matches hide the related "Rel". Among them, "Beta" (stored c) comes before "BETA"
// (stored e), and "beta2" sorts after both because it is longer.
TEST_F(ExtensionRequestTest, MatchesAreOrderedByKindThenLowerCasedTitleKeepingStoredOrder) {
  open_sheet({credential("a", "beta2", {"example.com"}), credential("b", "Rel", {"x.example.com"}),
              credential("c", "Beta", {"example.com"}), credential("d", "alpha", {"example.com"}),
              credential("e", "BETA", {"example.com"})});
  // The page's bare domain has no same-host login once the related one is on another host.
  EXPECT_EQ(listed_titles("https://www.example.com"), "alpha|Beta|BETA|beta2");
  // No login matches the page's host, so all are related except y.example.org, which is dropped;
  // they are ordered by lower-cased title bytes.
  open_sheet({credential("b", "Rel", {"x.example.com"}), credential("a", "Zed", {"y.example.org"}),
              credential("c", "Ábc", {"a.example.com"}),
              credential("d", "abd", {"b.example.com"})});
  // "á" sorts after every ASCII letter as UTF-8 bytes.
  EXPECT_EQ(listed_titles("https://example.com"), "abd|Rel|Ábc");
}

// Forty logins alternate between "Same" and "SAME", which are equal once lower-cased; the first 25
// kept must be s1r0 to s1r24, in stored order.
TEST_F(ExtensionRequestTest, ManyEqualTitlesKeepTheStoredOrder) {
  // More than a sort's small-range cut-off, so an unstable sort would show.
  std::vector<mapping::Credential> logins;
  for (int i = 0; i < 40; ++i) {
    logins.push_back(
        credential("s1r" + std::to_string(i), i % 2 == 0 ? "Same" : "SAME", {"example.com"}));
  }
  open_sheet(std::move(logins));
  const json matches = ask_json(list("https://example.com"))["result"]["matches"];
  ASSERT_EQ(matches.size(), 25u);
  for (std::size_t i = 0; i < 25; ++i)
    EXPECT_EQ(matches[i]["entry_id"], "s1r" + std::to_string(i)) << i;
}

// The logins are stored from 129 down to 100; sorting puts "Login 100" first, and the 25-match cap
// drops 125 to 129.
TEST_F(ExtensionRequestTest, AtMostTwentyFiveMatchesAndTheLastAfterSortingAreDropped) {
  std::vector<mapping::Credential> logins;
  for (int i = 30; i-- > 0;) {
    logins.push_back(
        credential("s1r" + std::to_string(i), "Login " + std::to_string(100 + i), {"example.com"}));
  }
  open_sheet(std::move(logins));
  const json matches = ask_json(list("https://example.com"))["result"]["matches"];
  ASSERT_EQ(matches.size(), 25u);
  EXPECT_EQ(matches.front()["title"], "Login 100");
  EXPECT_EQ(matches.back()["title"], "Login 124");
}

// A 201-character title and the login name, 199 "u" plus two "ü" (201 scalar values but 203
// bytes), are each cut to 199 scalar values plus "…". The 200-character title is kept whole and
// sorts first, since "E" comes before "T".
TEST_F(ExtensionRequestTest, LongTitlesAreClippedButIdsAndFillsAreWhole) {
  const std::string long_title(201, 'T');
  const std::string exact_title(200, 'E');
  const std::string long_name = std::string(199, 'u') + "\u00fc\u00fc";  // 201 scalar values
  open_sheet({credential("s1r2", long_title, {"example.com"}, long_name, "pw"),
              credential("s1r3", exact_title, {"example.com"})});
  const json matches = ask_json(list("https://example.com"))["result"]["matches"];
  EXPECT_EQ(matches[0]["title"], exact_title);
  EXPECT_EQ(matches[1]["title"], std::string(199, 'T') + "\u2026");
  EXPECT_EQ(matches[1]["username"], std::string(199, 'u') + "\u2026");
  // The fill gives the whole login name, uncut.
  EXPECT_EQ(ask_json(fill("s1r2", "https://example.com"))["result"]["username"], long_name);
}

// A vault login without a title is listed under its host, including the "www", even on the
// bare-domain page.
TEST_F(ExtensionRequestTest, AVaultLoginWithoutTitleIsListedUnderItsSite) {
  create_vault();
  (void)add("", {"https://www.example.com/login"}, "me");
  const json item = ask_json(list("https://example.com"))["result"]["matches"][0];
  EXPECT_EQ(item["title"], "www.example.com");
  EXPECT_EQ(item["username"], "me");
}

TEST_F(ExtensionRequestTest, APlainHttpPageFollowsTheSchemeRules) {
  open_sheet({credential("s1r2", "Bare", {"example.com"}),
              credential("s1r3", "Http", {"http://example.com"})});
  EXPECT_EQ(listed_titles("http://example.com"), "Http");
  // The handler reads the origin again; the request checks refuse this one before it.
  const protocol::Request upper_case{"l1", protocol::ListMatchesRequest{"https://Example.com"}};
  // Requests sent straight to the handler are refused as bad_request when the host is upper-case,
  // for both list and fill.
  EXPECT_EQ(error_code(json::parse(ask(upper_case))), "bad_request");
  const protocol::Request bad_fill{"f1", protocol::GetFillRequest{"s1r3", "https://Example.com"}};
  EXPECT_EQ(error_code(json::parse(ask(bad_fill))), "bad_request");
}

// ---- An open vault's parsed websites and site index ----

// The same logins, open as a workbook (every website parsed on every request) and as a vault
// (websites parsed once, logins found through the site index), give the same replies byte for
// byte.
TEST_F(ExtensionRequestTest, AVaultMatchesExactlyAsParsingEveryWebsiteWould) {
  // The logins cover subdomains, ports, http, public suffixes such as co.uk and github.io, IP
  // addresses, local names, punycode, unusable texts, an empty label and a repeated site.
  std::vector<mapping::Credential> logins{
      credential("a", "Mail", {"example.com"}, "me"),
      credential("b", "Login", {"login.example.com"}),
      credential("c", "Other", {"https://other.example.com/path"}),
      credential("d", "Shop", {"shop.example.com", "example.com"}),
      credential("e", "Www", {"www.example.com"}),
      credential("f", "Http", {"http://example.com"}),
      credential("g", "Port", {"example.com:8443"}),
      credential("h", "alpha", {"example.com"}),
      credential("i", "Co", {"a.example.co.uk"}),
      credential("j", "Co bare", {"example.co.uk"}),
      credential("k", "Ip", {"192.168.1.10"}),
      credential("l", "Ip6", {"[::1]:8080"}),
      credential("m", "Local", {"localhost:3000", "printer.local"}),
      credential("n", "Idn", {"b\u00fccher.example"}),
      credential("o", "Alice", {"alice.github.io"}),
      credential("p", "Bob", {"bob.github.io"}),
      credential("q", "Unusable", {"intranet", "//x", ""}),
      credential("r", "Empty label", {"www..example.com"}),
      credential("s", "Twice", {"x.example.org", "https://x.example.org"}),
      credential("t", "Www com", {"com.www.com", "www.com"}),
  };
  // Thirty more logins share three hosts, so several logins fall under each site.
  for (int i = 0; i < 30; ++i) {
    logins.push_back(credential("n" + std::to_string(i), "Net " + std::to_string(i),
                                {"s" + std::to_string(i % 3) + ".example.net"}));
  }
  const std::vector<std::string> pages{"https://example.com",
                                       "https://login.example.com",
                                       "https://www.example.com",
                                       "http://example.com",
                                       "https://example.com:8443",
                                       "https://shop.example.co.uk",
                                       "https://example.co.uk",
                                       "http://192.168.1.10",
                                       "https://192.168.1.10",
                                       "http://[::1]:8080",
                                       "http://localhost:3000",
                                       "http://printer.local",
                                       "https://xn--bcher-kva.example",
                                       "https://alice.github.io",
                                       "https://github.io",
                                       "https://www..example.com",
                                       "https://x.example.org",
                                       "https://www.com",
                                       "https://example.net",
                                       "https://s1.example.net",
                                       "https://nothing.test",
                                       "http://intranet"};

  // Every list, and every fill with and without related logins allowed.
  const auto replies = [&] {
    std::vector<std::string> all;
    for (const std::string& page : pages) {
      all.push_back(ask(list(page)));
      for (const mapping::Credential& login : logins) {
        for (const bool related : {false, true}) {
          // At 3 seconds per fill, at most 20 fills fall in any 60-second window, under the limit
          // of 30.
          time_.monotonic_seconds += 3;  // keeps the rate window open
          all.push_back(ask(fill(std::string(login.id.view()), page, related)));
        }
      }
    }
    return all;
  };

  // The workbook pass comes first, and its replies are the reference.
  open_sheet(logins);
  const std::vector<std::string> parsed_each_time = replies();
  // Each login's id, title, websites and username are copied into a vault entry, and that vault
  // replaces the workbook in the state.
  with_state(*core_, [&](CoreState& state) {
    state.settings.mode = Mode::vault;
    vault::UnlockedVault unlocked = testing::empty_vault();
    for (const mapping::Credential& login : logins) {
      vault::VaultEntry entry;
      entry.id = login.id;
      entry.title = login.title;
      entry.websites = login.websites;
      entry.username = login.username;
      unlocked.data.entries.push_back(std::move(entry));
    }
    state.open = OpenVault(std::move(unlocked));
  });
  const std::vector<std::string> through_the_index = replies();

  // Equal counts first, then each reply in turn, so the index of the first differing reply is
  // reported.
  ASSERT_EQ(through_the_index.size(), parsed_each_time.size());
  for (std::size_t i = 0; i < through_the_index.size(); ++i) {
    EXPECT_EQ(through_the_index[i], parsed_each_time[i]) << i;
  }
  // Not a comparison of two empty answers.
  EXPECT_EQ(listed_titles("https://www.example.com"), "alpha|Http|Mail|Shop|Www");
}

// Each save, add, delete, lock and unlock must change what the extension sees.
TEST_F(ExtensionRequestTest, AVaultsMatchesFollowEveryChange) {
  create_vault();
  const std::string mail = add("Mail", {"mail.example.com"}, "me", "pw");
  const std::string shop = add("Shop", {"shop.example.org"}, "buyer", "pw2");
  ASSERT_EQ(listed_titles("https://mail.example.com"), "Mail");
  ASSERT_EQ(listed_titles("https://example.org"), "Shop");
  ASSERT_EQ(error_code(ask_json(fill(mail, "https://mail.example.com"))), "ok");

  // The login moves to another site under another name.
  EntryInput moved;
  moved.id = SecretString(mail);
  moved.title = SecretString("Post");
  moved.websites.emplace_back("https://mail.example.net/login");
  moved.username = SecretString("me");
  moved.password = SecretString("pw");
  // After the move, the old site lists nothing and the fill there is no_match; the new site lists
  // and fills "Post".
  ASSERT_TRUE(core_->save_entry(moved).has_value());
  EXPECT_EQ(listed_titles("https://mail.example.com"), "");
  EXPECT_EQ(listed_titles("https://mail.example.net"), "Post");
  EXPECT_EQ(error_code(ask_json(fill(mail, "https://mail.example.com"))), "no_match");
  EXPECT_EQ(error_code(ask_json(fill(mail, "https://mail.example.net"))), "ok");

  // Same site, new title: the parsed website is kept, the list is not.
  moved.title = SecretString("Letters");
  ASSERT_TRUE(core_->save_entry(moved).has_value());
  EXPECT_EQ(listed_titles("https://mail.example.net"), "Letters");

  (void)add("Inbox", {"mail.example.net"}, "other");
  EXPECT_EQ(listed_titles("https://mail.example.net"), "Inbox|Letters");

  // After the delete, its site lists nothing, and filling its id gives entry_changed rather than
  // no_match.
  ASSERT_TRUE(core_->delete_entry(shop).has_value());
  EXPECT_EQ(listed_titles("https://example.org"), "");
  EXPECT_EQ(error_code(ask_json(fill(shop, "https://shop.example.org"))), "entry_changed");

  // When locked, the list is refused; after unlocking, the same matches come back.
  core_->lock();
  EXPECT_EQ(listed_titles("https://mail.example.net"), "error locked");
  ASSERT_TRUE(core_->vault_unlock(SecretString(testing::master_password)).has_value());
  EXPECT_EQ(listed_titles("https://mail.example.net"), "Inbox|Letters");
}

// ---- Fill and copy ----

TEST_F(ExtensionRequestTest, FillGivesTheWholeLoginAndRecordsTheActivity) {
  // The login name is empty, so the trimmed email is filled; the title is trimmed for the
  // activity; the quote and backslash in the password are escaped in the JSON.
  mapping::Credential login =
      credential("s1r2", "  Mail  ", {"xn--bcher-kva.example"}, "", "p\"w\\1");
  login.email = SecretString("  me@example.org ");
  open_sheet({login});
  EXPECT_EQ(ask(fill("s1r2", "https://xn--bcher-kva.example"), protocol::Browser::firefox),
            R"({"id":"f1","ok":true,"result":{"password":"p\"w\\1","username":"me@example.org"},)"
            R"("v":1})");
  const auto activity = last_browser();
  ASSERT_TRUE(activity.has_value());
  EXPECT_EQ(activity->action, "fill");
  EXPECT_EQ(activity->title, "Mail");
  // The punycode site is recorded in Unicode, and the time is the fixture clock's, in RFC 3339.
  EXPECT_EQ(activity->site, "bücher.example");
  EXPECT_EQ(activity->browser, "firefox");
  EXPECT_EQ(activity->at, clock::format_rfc3339(time_.now.load()));
}

// The readers give UTF-8 only; should one let a file's bytes through, the extension gets the
// internal error and the application goes on.
TEST_F(ExtensionRequestTest, AMatchWhoseTextIsNotUnicodeIsTheInternalError) {
  // "\xFF" never occurs in UTF-8, so the matching list fails as internal but still carries the
  // request's id.
  open_sheet({credential("s1r2", "M\xFFil", {"mail.example"}, "u", "p")});
  const json reply = ask_json(list("https://mail.example"));
  EXPECT_EQ(error_code(reply), "internal");
  EXPECT_EQ(reply["id"], "l1");
  // A list that does not reach the bad login is still answered.
  EXPECT_EQ(listed_titles("https://other.example"), "");
}

// A related login is refused by default and with allow_related false, accepted with true, and
// refused on an unrelated domain even with true.
TEST_F(ExtensionRequestTest, ARelatedLoginIsFilledOnlyWhenAllowed) {
  open_sheet({credential("s1r2", "Shop", {"shop.example.com"}, "u", "p")});
  EXPECT_EQ(error_code(ask_json(fill("s1r2", "https://example.com"))), "no_match");
  EXPECT_EQ(error_code(ask_json(fill("s1r2", "https://example.com", false))), "no_match");
  EXPECT_EQ(error_code(ask_json(fill("s1r2", "https://example.com", true))), "ok");
  EXPECT_EQ(error_code(ask_json(fill("s1r2", "https://example.org", true))), "no_match");
}

// The copy of the deleted login is refused as entry_changed, and the earlier fill stays as the
// last activity.
TEST_F(ExtensionRequestTest, AGoneLoginIsEntryChangedAndKeepsThePreviousActivity) {
  create_vault();
  const std::string id = add("Mail", {"example.com"}, "u", "p");
  ASSERT_EQ(error_code(ask_json(fill(id, "https://example.com"))), "ok");
  ASSERT_TRUE(core_->delete_entry(id).has_value());
  EXPECT_EQ(error_code(ask_json(copy(id, "password", "https://example.com"))), "entry_changed");
  ASSERT_TRUE(last_browser().has_value());
  EXPECT_EQ(last_browser()->action, "fill");
}

// The second argument of set_preferences sets the delay of 60 seconds that is passed to the
// clipboard and reported back.
TEST_F(ExtensionRequestTest, CopyUsesTheClipboardWithTheConfiguredDelay) {
  mapping::Credential login = credential("s1r2", "Mail", {"example.com"}, "", "secret");
  login.email = SecretString(" me@example.org ");
  open_sheet({login});
  ASSERT_TRUE(core_->set_preferences(std::nullopt, 60u, std::nullopt, std::nullopt).has_value());

  EXPECT_EQ(ask(copy("s1r2", "username", "https://example.com")),
            R"({"id":"c1","ok":true,"result":{"clear_after_seconds":60,"copied":"username"},)"
            R"("v":1})");
  EXPECT_EQ(error_code(ask_json(copy("s1r2", "password", "https://example.com"))), "ok");
  const std::vector<std::pair<std::string, std::uint32_t>> expected{{"me@example.org", 60},
                                                                    {"secret", 60}};
  EXPECT_EQ(clipboard_.copies, expected);
  EXPECT_EQ(last_browser()->action, "copy");
}

// A failed clipboard gives the generic internal message, yet the copy is still recorded as the
// last activity.
TEST_F(ExtensionRequestTest, AFailedCopyIsInternalAndStillShowsTheActivity) {
  open_sheet({credential("s1r2", "Mail", {"example.com"}, "u", "p")});
  clipboard_.fail = true;
  const json reply = ask_json(copy("s1r2", "password", "https://example.com"));
  EXPECT_EQ(reply["error"]["message"], "Something went wrong in Ashvelins.");
  ASSERT_TRUE(last_browser().has_value());
  EXPECT_EQ(last_browser()->action, "copy");
}

// Refused fills and lists before the window are not counted. The ten no_match fills at time 0 and
// the twenty copies at 10 seconds make 30, so the next fill is refused while status still passes.
// At 61 seconds the first ten drop out and ten more fills pass, which shows the two rate-limited
// refusals took no slot.
TEST_F(ExtensionRequestTest, ThirtyFillsAndCopiesPerMinuteAreAccepted) {
  open_sheet({credential("s1r2", "Mail", {"example.com"}, "u", "p")});
  // Refusals before the window (here: filling off) do not count; list_matches never counts.
  set_filling(false);
  for (int i = 0; i < 40; ++i) (void)ask(fill("s1r2", "https://example.com"));
  set_filling(true);
  for (int i = 0; i < 40; ++i) (void)ask(list("https://example.com"));

  // Refusals after the window (no_match, bad origin) count.
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(error_code(ask_json(fill("s1r2", "https://example.org"))), "no_match");
  }
  time_.monotonic_seconds += 10;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(error_code(ask_json(copy("s1r2", "username", "https://example.com"))), "ok");
  }
  EXPECT_EQ(error_code(ask_json(fill("s1r2", "https://example.com"))), "rate_limited");
  EXPECT_EQ(error_code(ask_json(status())), "ok");

  // The first ten are exactly 60 seconds old: still counted.
  time_.monotonic_seconds += 50;
  EXPECT_EQ(error_code(ask_json(fill("s1r2", "https://example.com"))), "rate_limited");
  time_.monotonic_seconds += 1;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(error_code(ask_json(fill("s1r2", "https://example.com"))), "ok") << i;
  }
  EXPECT_EQ(error_code(ask_json(fill("s1r2", "https://example.com"))), "rate_limited");
}

// ---- The helpers ----

TEST(ClipText, CutsAtTwoHundredScalarValues) {
  // The limit is counted in scalar values, not bytes. 198 "a" plus the emoji and "é" make exactly
  // 200 and stay whole; one more character gives 201, so the text keeps the first 199 scalar
  // values (the "a"s and the emoji) and adds "…".
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", ""},
      {std::string(200, 'a'), std::string(200, 'a')},
      {std::string(201, 'a'), std::string(199, 'a') + "\u2026"},
      {std::string(198, 'a') + "\U0001F600\u00e9", std::string(198, 'a') + "\U0001F600\u00e9"},
      {std::string(198, 'a') + "\U0001F600\u00e9x", std::string(198, 'a') + "\U0001F600\u2026"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(extension::clip_text(test.text).view(), test.expected) << test.text.size();
  }
}

}  // namespace
}  // namespace ashvelins::desktop
