/*
 * Checks the http and https URL parser against JSON conformance data and against fixed cases. Test
 * data is read from a directory named by a macro, and its lone surrogate escapes are rewritten so
 * the JSON reader accepts it. Each case is kept only when it has no base and its text names http
 * or https; for those, host, port, origin and the credential flag are compared. Further tests pin
 * which texts parse refuses, that only the presence of user information is kept, and how
 * domain_to_unicode holds labels to the bidi rule.
 */
#include "core/url.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>

namespace ashvelins {
namespace {

using nlohmann::json;

// The JSON reader refuses unpaired surrogate escapes, which a browser reads as U+FFFD.
std::string replace_lone_surrogates(const std::string& text) {
  const auto surrogate_at = [&](std::size_t at, unsigned low, unsigned high) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return false;
    const unsigned value = static_cast<unsigned>(std::stoul(text.substr(at + 2, 4), nullptr, 16));
    return value >= low && value <= high;
  };
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] != '\\') {
      out.push_back(text[at++]);
      continue;
    }
    if (surrogate_at(at, 0xD800, 0xDBFF) && surrogate_at(at + 6, 0xDC00, 0xDFFF)) {
      out.append(text, at, 12);
      at += 12;
    } else if (surrogate_at(at, 0xD800, 0xDFFF)) {
      // Any other escape in the surrogate range, a lone low one or a high one without its partner,
      // becomes the escape of U+FFFD, the browser's reading.
      out.append("\\uFFFD");
      at += 6;
    } else {
      out.append(text, at, 2);  // any other escape, "\\" included, stays whole
      at += 2;
    }
  }
  return out;
}

json read_test_data(const std::string& name) {
  // Binary mode hands the bytes to the parser as they are on disk; json::parse throws on text that
  // is not JSON, which fails the test.
  std::ifstream file(std::string(ASHVELINS_TEST_DATA_DIR) + "/url/" + name, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return json::parse(replace_lone_surrogates(text.str()));
}

// The scheme the input names, read the way the parser reads it (C0 controls and spaces
// trimmed, tabs and newlines dropped), lower-cased; empty when it names none.
std::string written_scheme(std::string input) {
  // Tabs and newlines are dropped anywhere, not only at the ends, so "ht\ntp:" still names http.
  std::erase_if(input, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  // Leading bytes up to 0x20 are the C0 controls and space; a scheme starts with a letter and ends
  // at the first colon, so "1http:" or text without a colon names none.
  static const std::regex scheme(R"(^[\x00-\x20]*([A-Za-z][A-Za-z0-9+.\-]*):)");
  std::smatch match;
  if (!std::regex_search(input, match, scheme)) return {};
  std::string name = match[1];
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// In scope: no base to resolve against, and a scheme this parser handles.
bool in_scope(const json& test) {
  const json base = test.value("base", json());
  // A missing or null base and the base about:blank both count as no base; any other base puts the
  // test out of scope.
  if (!base.is_null() && base != "about:blank") return false;
  const std::string scheme = written_scheme(test["input"].get<std::string>());
  return scheme == "http" || scheme == "https";
}

TEST(UrlConformance, MatchesEveryUrlTestWithoutBaseForHttpAndHttps) {
  const json tests = read_test_data("urltestdata.json");
  int run = 0;
  int failures = 0;
  for (const json& test : tests) {
    if (!test.is_object() || !in_scope(test)) continue;
    ++run;
    const std::string input = test["input"];
    const auto url = url::parse(input);
    // A test marked failure only checks that parse refuses it; counting these lets the totals
    // below catch a change in the data or the scope rule.
    if (test.value("failure", false)) {
      EXPECT_FALSE(url.has_value()) << "should fail: " << input;
      ++failures;
      continue;
    }
    ASSERT_TRUE(url.has_value()) << "should parse: " << input;
    const std::string hostname(url::serialize_host(url->host).view());
    // An absent port compares as the empty string, and the expected host is the hostname alone in
    // that case, else hostname:port.
    const std::string port = url->port ? std::to_string(*url->port) : "";
    EXPECT_EQ(hostname, test["hostname"].get<std::string>()) << input;
    EXPECT_EQ(port, test["port"].get<std::string>()) << input;
    EXPECT_EQ(port.empty() ? hostname : hostname + ":" + port, test["host"].get<std::string>())
        << input;
    if (test.contains("origin")) {  // a few cases leave it out
      EXPECT_EQ(url::origin_ascii(*url), test["origin"].get<std::string>()) << input;
    }
    // The parser keeps only whether user information exists, so the expected username and password
    // reduce to one flag.
    const bool credentials = test["username"] != "" || test["password"] != "";
    EXPECT_EQ(url->has_credentials, credentials) << input;
  }
  // The file's in-scope share; a change here means the rule or the data changed.
  EXPECT_EQ(run, 256);
  EXPECT_EQ(failures, 149);
}

TEST(UrlConformance, MatchesEveryDomainToAsciiTest) {
  const json tests = read_test_data("toascii.json");
  int run = 0;
  for (const json& test : tests) {
    if (!test.is_object()) continue;
    ++run;
    const std::string input = test["input"];
    // Each domain goes through the full URL parser inside an https URL; a null output means the
    // domain must make the whole URL fail.
    const auto url = url::parse("https://" + input + "/x");
    if (test["output"].is_null()) {
      EXPECT_FALSE(url.has_value()) << "should fail: " << input;
    } else {
      ASSERT_TRUE(url.has_value()) << "should parse: " << input;
      EXPECT_EQ(url::serialize_host(url->host), test["output"].get<std::string>()) << input;
    }
  }
  EXPECT_EQ(run, 43);
}

TEST(UrlParse, RefusesOtherSchemesRelativeAndIllFormedText) {
  const std::string refused[] = {
      "ftp://example.com/",
      "file:///etc/passwd",
      "wss://example.com",
      "javascript:alert(1)",
      "//example.com/",
      "example.com",
      "/path",
      "https://exa\xFFmple.com/",
      "",
  };
  // Relative and scheme-less texts fail because there is no base, the empty text fails too, and so
  // does a host with a byte that is not UTF-8.
  for (const auto& text : refused) EXPECT_FALSE(url::parse(text).has_value()) << text;
}

TEST(UrlParse, KeepsOnlyWhetherThereWasUserInformation) {
  // Empty user information, as in "@" or ":@", counts as none; the host starts after the last @,
  // so extra @ signs belong to the user information and the origin stays the same.
  const std::pair<std::string, bool> cases[] = {
      {"https://example.com/", false},      {"https://@example.com/", false},
      {"https://:@example.com/", false},    {"https://user@example.com/", true},
      {"https://:pw@example.com/", true},   {"https://@@example.com/", true},
      {"https://a:b@c@example.com/", true},
  };
  for (const auto& [text, credentials] : cases) {
    const auto parsed = url::parse(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(parsed->has_credentials, credentials) << text;
    EXPECT_EQ(url::origin_ascii(*parsed), "https://example.com") << text;
  }
}

TEST(DomainToUnicode, HoldsOnlyRightToLeftLabelsToTheBidiRule) {
  // value_or with a marker text turns a failure into a visible mismatch instead of a dereference
  // of an empty result; the label "1" passes beside a right-to-left label because only labels
  // holding right-to-left characters are held to the rule.
  EXPECT_EQ(url::domain_to_unicode("1.xn--mhb").value_or(SecretString("failed")), "1.\xD9\x8A");
  EXPECT_FALSE(url::domain_to_unicode("xn--a-yoc").has_value());  // L and AL in one label
  EXPECT_EQ(url::domain_to_unicode("xn--mgbh0fb.xn--kgbechtv").value_or(SecretString("failed")),
            "\xD9\x85\xD8\xAB\xD8\xA7\xD9\x84."
            "\xD8\xA5\xD8\xAE\xD8\xAA\xD8\xA8\xD8\xA7\xD8\xB1");
}

}  // namespace
}  // namespace ashvelins
