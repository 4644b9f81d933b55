#include "core/matching.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ashvelins {
namespace {

using matching::MatchKind;
using matching::SiteScheme;

struct OriginCase {
  std::string text;
  std::string host;
  std::optional<std::uint16_t> port;
  bool https;
  bool is_ip;
};

TEST(PageOrigin, AcceptsCanonicalOrigins) {
  const OriginCase cases[] = {
      {"https://example.com", "example.com", std::nullopt, true, false},
      {"https://example.com/", "example.com", std::nullopt, true, false},
      {"https://example.com///", "example.com", std::nullopt, true, false},
      {"https://example.com:8443", "example.com", 8443, true, false},
      {"http://intranet", "intranet", std::nullopt, false, false},
      {"https://xn--bcher-kva.example", "xn--bcher-kva.example", std::nullopt, true, false},
      {"http://[::1]:8080", "::1", 8080, false, true},
      {"http://192.168.1.1", "192.168.1.1", std::nullopt, false, true},
      {"https://example.com.", "example.com", std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    const auto origin = matching::parse_page_origin(c.text);
    ASSERT_TRUE(origin.has_value()) << c.text;
    EXPECT_EQ(origin->host, c.host) << c.text;
    EXPECT_EQ(origin->port, c.port) << c.text;
    EXPECT_EQ(origin->https, c.https) << c.text;
    EXPECT_EQ(origin->is_ip, c.is_ip) << c.text;
  }
}

TEST(PageOrigin, RefusesAnythingButTheCanonicalForm) {
  const std::string refused[] = {
      "https://example.com/login",
      "https://example.com?x=1",
      "https://example.com#top",
      "https://Example.com",
      "https://example.com:443",
      "http://example.com:80",
      "https://user@example.com",
      "https://user:pw@example.com",
      "https://b\xC3\xBC"
      "cher.example",  // Unicode instead of its "xn--" form
      "ftp://example.com",
      "https://example.com ",
      " https://example.com",
      "https://exa\tmple.com",  // the URL parser would drop the tab
      "https://example.com\xC2\x85",
      "https://0x7f.1",  // an IPv4 address not in dotted decimal
      "https://[0:0::1]",
      "example.com",
      "",
      "https://" + std::string(2041, 'a'),  // 2049 bytes
  };
  for (const auto& text : refused) {
    EXPECT_FALSE(matching::parse_page_origin(text).has_value()) << text;
  }
  const std::string longest = "https://" + std::string(2036, 'a') + ".com";  // 2048 bytes
  EXPECT_TRUE(matching::parse_page_origin(longest).has_value());
}

struct WebsiteCase {
  std::string text;
  std::string host;
  std::optional<std::uint16_t> port;
  bool is_ip;
  SiteScheme scheme;
};

TEST(EntryWebsite, ReadsAddressesWithAndWithoutScheme) {
  const WebsiteCase cases[] = {
      {"  example.com/login  ", "example.com", std::nullopt, false, SiteScheme::unstated},
      {"example.com:8443", "example.com", 8443, false, SiteScheme::unstated},
      {"http://example.com", "example.com", std::nullopt, false, SiteScheme::http},
      {"HTTPS://WWW.EXAMPLE.COM", "www.example.com", std::nullopt, false, SiteScheme::https},
      {"https://example.com:443/", "example.com", std::nullopt, false, SiteScheme::https},
      {"b\xC3\xBC"
       "cher.example",
       "xn--bcher-kva.example", std::nullopt, false, SiteScheme::unstated},
      {"192.168.1.10", "192.168.1.10", std::nullopt, true, SiteScheme::unstated},
      {"[::1]:8080", "::1", 8080, true, SiteScheme::unstated},
      {"localhost:3000", "localhost", 3000, false, SiteScheme::unstated},
      {"\xE3\x80\x80"
       "example.com.\n",
       "example.com", std::nullopt, false, SiteScheme::unstated},
      {"https://user:secret@example.com", "example.com", std::nullopt, false, SiteScheme::https},
  };
  for (const auto& c : cases) {
    const auto rule = matching::parse_entry_website(c.text);
    ASSERT_TRUE(rule.has_value()) << c.text;
    EXPECT_EQ(rule->host, c.host) << c.text;
    EXPECT_EQ(rule->port, c.port) << c.text;
    EXPECT_EQ(rule->is_ip, c.is_ip) << c.text;
    EXPECT_EQ(rule->scheme, c.scheme) << c.text;
  }
}

TEST(EntryWebsite, GivesNothingForUnusableAddresses) {
  const std::string refused[] = {
      "",
      " \t\n",
      "//example.com",
      "user@example.com",
      "user:pw@example.com/login",
      "ftp://example.com",
      "intranet",
      "https://intranet",
      "exa mple.com",
      "exa\tmple.com",
      "mailto:someone@example.com",
      "javascript:alert(1)",
      "example.com:99999",
      "https://exa mple.com",
      "...",
      std::string(2045, 'a') + ".com",  // 2049 bytes after trimming
  };
  for (const auto& text : refused) {
    EXPECT_FALSE(matching::parse_entry_website(text).has_value()) << text;
  }
  EXPECT_TRUE(matching::parse_entry_website("  " + std::string(2044, 'a') + ".com  "));
}

struct ClassifyCase {
  std::string page;
  std::string entry;
  MatchKind expected;
};

template <std::size_t count>
void expect_classifications(const ClassifyCase (&cases)[count]) {
  for (const auto& c : cases) {
    const auto page = matching::parse_page_origin(c.page);
    const auto entry = matching::parse_entry_website(c.entry);
    ASSERT_TRUE(page && entry) << c.page << " / " << c.entry;
    EXPECT_EQ(matching::classify(*page, *entry), c.expected) << c.page << " / " << c.entry;
    // The same with both hosts' keys worked out beforehand.
    std::optional<SecretString> page_domain;
    std::optional<SecretString> entry_domain;
    const auto page_keys = matching::host_keys(page->host, page->is_ip, page_domain);
    const auto entry_keys = matching::host_keys(entry->host.view(), entry->is_ip, entry_domain);
    EXPECT_EQ(matching::classify(*page, page_keys, *entry, entry_keys), c.expected)
        << "keyed: " << c.page << " / " << c.entry;
  }
}

TEST(Classify, ComparesHostsPortsAndRegistrableDomains) {
  const ClassifyCase cases[] = {
      {"https://example.com", "www.example.com", MatchKind::exact},
      {"https://www.example.com", "example.com", MatchKind::exact},
      {"https://login.example.com", "example.com", MatchKind::exact},
      {"https://login.example.com", "www.example.com", MatchKind::exact},
      {"https://example.com", "login.example.com", MatchKind::related},
      {"https://a.example.com", "b.example.com", MatchKind::related},
      {"https://example.org", "example.com", MatchKind::none},
      {"https://example.com:8443", "example.com", MatchKind::none},
      {"https://example.com:8443", "example.com:8443", MatchKind::exact},
      {"https://example.com", "example.com:8443", MatchKind::none},
      {"https://a.example.co.uk", "example.co.uk", MatchKind::exact},
      {"https://example.co.uk", "other.co.uk", MatchKind::none},
      {"https://shop.example.co.uk", "login.example.co.uk", MatchKind::related},
      {"https://alice.github.io", "bob.github.io", MatchKind::none},  // a private suffix
      {"https://www.com", "com.www.com", MatchKind::related},
      {"https://www.com", "www.com", MatchKind::exact},
      {"https://xn--bcher-kva.example",
       "b\xC3\xBC"
       "cher.example",
       MatchKind::exact},
      {"https://notexample.com", "example.com", MatchKind::none},
      {"https://example.com.evil.test", "example.com", MatchKind::none},
      {"https://example.com", "example.com.evil.test", MatchKind::none},
      {"https://203.0.113.5", "203.0.113.5", MatchKind::exact},
      {"https://203.0.113.5", "203.0.113.6", MatchKind::none},
      {"https://127.0.0.1", "localhost", MatchKind::none},  // an IP page, a domain entry
      {"https://localhost", "127.0.0.1", MatchKind::none},
  };
  expect_classifications(cases);
}

// The URL Standard accepts empty labels; the public suffix and the one label left of it are
// what count, so no such pair may come out closer than that rule allows.
TEST(Classify, ReadsHostsWithEmptyLabelsByTheirSuffixAndOneLabel) {
  const ClassifyCase cases[] = {
      {"https://www..example.com", "www.www..example.com", MatchKind::related},
      {"https://www..example.com", "example.com", MatchKind::exact},
      {"https://.example.com", "example.com", MatchKind::exact},
      {"https://.example.com", "www.example.com", MatchKind::exact},
      {"https://example.com", "www..example.com", MatchKind::related},
      {"https://example.com", ".example.com", MatchKind::related},
      {"https://a..example.com", "b.example.com", MatchKind::related},
      {"https://www..example.com", "www..example.com", MatchKind::exact},
      {"https://x..com", "y..com", MatchKind::none},
      {"https://x..com", "x..com", MatchKind::exact},
      {"https://a..example.com", "a.example.org", MatchKind::none},
  };
  expect_classifications(cases);
}

TEST(Classify, PlainHttpPagesMatchOnlyHttpOrLocalEntries) {
  const ClassifyCase cases[] = {
      {"http://example.com", "example.com", MatchKind::none},
      {"http://example.com", "http://example.com", MatchKind::exact},
      {"http://example.com", "https://example.com", MatchKind::none},
      {"https://example.com", "http://example.com", MatchKind::exact},
      {"http://login.example.com", "http://example.com", MatchKind::exact},
      {"http://192.168.1.1", "192.168.1.1", MatchKind::exact},
      {"http://10.1.2.3", "10.1.2.3", MatchKind::exact},
      {"http://127.0.0.1", "127.0.0.1", MatchKind::exact},
      {"http://169.254.1.1", "169.254.1.1", MatchKind::exact},
      {"http://172.31.255.255", "172.31.255.255", MatchKind::exact},
      {"http://172.32.0.1", "172.32.0.1", MatchKind::none},
      {"http://0.0.0.0", "0.0.0.0", MatchKind::exact},
      {"http://0.0.0.1", "0.0.0.1", MatchKind::none},
      {"http://203.0.113.5", "203.0.113.5", MatchKind::none},
      {"https://203.0.113.5", "203.0.113.5", MatchKind::exact},
      {"http://printer.local", "printer.local", MatchKind::exact},
      {"http://localhost:3000", "localhost:3000", MatchKind::exact},
      {"http://localhost:3000", "localhost", MatchKind::none},
      {"http://[::1]", "[::1]", MatchKind::exact},
      {"http://[fd12::1]", "[fd12::1]", MatchKind::exact},
      {"http://[fe80::1]", "[fe80::1]", MatchKind::none},
      {"http://[2001:db8::1]", "[2001:db8::1]", MatchKind::none},
  };
  expect_classifications(cases);
}

TEST(RegistrableDomain, UsesTheBuiltInListWithTheImplicitRule) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"a.b.example.com", "example.com"},
      {"a.example.co.uk", "example.co.uk"},
      {"A.Example.COM", "example.com"},
      {"example.unlisted-tld", "example.unlisted-tld"},
      {"shop.example.xn--fiqs8s", "example.xn--fiqs8s"},
      {"localhost", std::nullopt},
      {"com", std::nullopt},
      {"co.uk", std::nullopt},
      {"github.io", std::nullopt},
      {"", std::nullopt},
      // Empty labels: the suffix and the one label left of it, when that label has a name.
      {".example.com", "example.com"},
      {"www..example.com", "example.com"},
      {"a..b.example.co.uk", "example.co.uk"},
      {"example..com", std::nullopt},
      {"..com", std::nullopt},
      {"a..co.uk", std::nullopt},
  };
  for (const auto& [host, expected] : cases) {
    const auto domain = matching::registrable_domain(host, false);
    ASSERT_EQ(domain.has_value(), expected.has_value()) << host;
    if (expected) {
      EXPECT_EQ(*domain, *expected) << host;
    }
  }
  EXPECT_FALSE(matching::registrable_domain("192.168.1.1", true).has_value());
}

TEST(StripWww, RemovesTheLabelOnlyBeforeARegistrableDomain) {
  EXPECT_EQ(matching::strip_www("www.example.com", false), "example.com");
  EXPECT_EQ(matching::strip_www("www.www.example.com", false), "www.example.com");
  EXPECT_EQ(matching::strip_www("www.com", false), "www.com");
  EXPECT_EQ(matching::strip_www("www.localhost", false), "www.localhost");
  EXPECT_EQ(matching::strip_www("wwwexample.com", false), "wwwexample.com");
  EXPECT_EQ(matching::strip_www("www.example.com", true), "www.example.com");
}

TEST(ToUnicode, ShowsPunycodeLabelsAndKeepsWhatItCannotShow) {
  EXPECT_EQ(matching::to_unicode("xn--bcher-kva.example"),
            "b\xC3\xBC"
            "cher.example");
  EXPECT_EQ(matching::to_unicode("example.com"), "example.com");
  EXPECT_EQ(matching::to_unicode("xn--a.example"), "xn--a.example");  // invalid Punycode
  EXPECT_EQ(matching::to_unicode("192.168.1.1"), "192.168.1.1");
  const auto rule = matching::parse_entry_website("https://www.xn--bcher-kva.example/x");
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->host_unicode(),
            "www.b\xC3\xBC"
            "cher.example");
}

}  // namespace
}  // namespace ashvelins
