/*
 * Exercises the browser-facing side of the protocol: the allow-list of Chrome origins and the
 * Firefox add-on id, caller_from_args reading the caller from a native host's command line,
 * Caller's strict JSON form, make_envelope, and the refusals of parse_envelope. Envelopes are
 * mostly built as raw text by small helpers, so malformed JSON, out-of-range numbers and trailing
 * bytes reach the parser untouched. The case tables pin the order in which parse_envelope checks
 * an envelope and which request id, if any, each refusal carries.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "core/protocol.hpp"

namespace ashvelins::protocol {
namespace {

using nlohmann::json;

// Its id r1 is the one that NotAllowed refusals below are expected to carry.
const std::string status_request = R"({"v":1,"id":"r1","type":"status"})";

std::string allowed_chrome_origin() { return chrome_allowed_origins().front(); }

// A well-formed Chrome origin that the allow-list of this build does not hold.
std::string stranger_chrome_origin() {
  const auto allowed = chrome_allowed_origins();
  // Candidates are 32 copies of one letter from a to p, the id form checked below; the allow-list
  // holds two origins, so at most two candidates are skipped.
  for (char letter = 'a'; letter <= 'p'; ++letter) {
    const auto origin = "chrome-extension://" + std::string(32, letter) + "/";
    if (std::ranges::find(allowed, origin) == allowed.end()) return origin;
  }
  return {};
}

std::string caller_text(std::string_view browser, std::string_view extension) {
  // nlohmann escapes the strings, so any extension text yields valid JSON for the caller member.
  return json{{"browser", browser}, {"extension", extension}}.dump();
}

std::string envelope_text(const std::string& caller, const std::string& request) {
  // Plain concatenation keeps the request text byte for byte, so huge numbers and invalid requests
  // reach parse_envelope as written; the keys are laid out in the sorted order that make_envelope
  // also produces.
  return R"({"caller":)" + caller + R"(,"request":)" + request + R"(,"v":1})";
}

std::expected<Envelope, RequestError> parse_text(const std::string& text) {
  return parse_envelope(as_bytes(text));
}

TEST(AllowList, HoldsTwoChromeOriginsAndOneAddOnIdOfTheRightForm) {
  const auto origins = chrome_allowed_origins();
  ASSERT_EQ(origins.size(), 2u);
  for (const auto& origin : origins) {
    ASSERT_TRUE(origin.starts_with("chrome-extension://")) << origin;
    ASSERT_TRUE(origin.ends_with("/")) << origin;
    const auto id = std::string_view(origin).substr(19, origin.size() - 20);
    EXPECT_EQ(id.size(), 32u) << origin;
    EXPECT_EQ(id.find_first_not_of("abcdefghijklmnop"), std::string_view::npos) << origin;
  }
  EXPECT_NE(origins[0], origins[1]);
  const auto addon = firefox_allowed_addon_id();
  EXPECT_NE(addon.find('@'), std::string::npos);
}

TEST(CallerFromArgs, FollowsEachBrowsersWayOfNamingTheCaller) {
  const std::string origin = allowed_chrome_origin();
  const std::string addon = firefox_allowed_addon_id();
  // An upper-cased copy of the add-on id shows that caller_from_args keeps the id as given while
  // is_allowed compares it case-sensitively.
  std::string addon_upper = addon;
  for (auto& c : addon_upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::optional<Caller> caller;
    bool allowed;
  };
  // Chrome passes the origin as an argument, possibly after a window handle flag; Firefox passes a
  // manifest path whose .json suffix matches in any case, then the add-on id. An origin or id that
  // is not on the list still yields a caller, just not an allowed one, while a capitalised scheme,
  // a missing id or no arguments yield none.
  const Case cases[] = {
      {"origin alone", {"host", origin}, Caller{Browser::chrome, origin}, true},
      {"origin after a window handle",
       {"host", "--parent-window=0", origin},
       Caller{Browser::chrome, origin},
       true},
      {"origin without final slash",
       {"host", origin.substr(0, origin.size() - 1)},
       Caller{Browser::chrome, origin.substr(0, origin.size() - 1)},
       false},
      {"other extension",
       {"host", stranger_chrome_origin()},
       Caller{Browser::chrome, stranger_chrome_origin()},
       false},
      {"origin in capitals",
       {"host", "CHROME-EXTENSION://" + origin.substr(19)},
       std::nullopt,
       false},
      {"manifest and add-on",
       {"host", "/x/com.ashvelins.native.json", addon},
       Caller{Browser::firefox, addon},
       true},
      {"manifest suffix in capitals",
       {"host", "/x/com.ashvelins.native.JSON", addon},
       Caller{Browser::firefox, addon},
       true},
      {"add-on id in other case",
       {"host", "/x/m.json", addon_upper},
       Caller{Browser::firefox, addon_upper},
       false},
      {"manifest alone", {"host", "/x/com.ashvelins.native.json"}, std::nullopt, false},
      {"not a manifest", {"host", "/x/manifest.txt", addon}, std::nullopt, false},
      {"program only", {"host"}, std::nullopt, false},
      {"nothing at all", {}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto caller = caller_from_args(c.args);
    EXPECT_EQ(caller, c.caller) << c.what;
    // A missing caller counts as not allowed, so every case checks both the parse and the
    // allow-list.
    EXPECT_EQ(caller && caller->is_allowed(), c.allowed) << c.what;
  }
}

// from_json takes only an object with exactly browser and extension, browser spelled chrome or
// firefox in lower case, and extension a string of at most 128 bytes; an empty extension parses
// but is not allowed.
TEST(Caller, ReadsOnlyItsOwnJsonForm) {
  const Caller firefox{Browser::firefox, firefox_allowed_addon_id()};
  EXPECT_EQ(firefox.to_json().dump(),
            R"({"browser":"firefox","extension":")" + firefox_allowed_addon_id() + R"("})");
  EXPECT_EQ(Caller::from_json(firefox.to_json()), firefox);

  const auto empty = Caller::from_json(json::parse(R"({"browser":"chrome","extension":""})"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->is_allowed());
  // 128 bytes is the inclusive bound; 129 is refused below.
  EXPECT_TRUE(Caller::from_json(json{{"browser", "chrome"}, {"extension", std::string(128, 'x')}}));

  for (const char* text : {
           R"({"browser":"edge","extension":"x"})",
           R"({"browser":"Chrome","extension":"x"})",
           R"({"browser":"chrome","extension":"x","extra":1})",
           R"({"browser":"chrome"})",
           R"({"browser":"chrome","other":"x"})",
           R"({"browser":"chrome","extension":null})",
           R"({"browser":0,"extension":"x"})",
           R"(["chrome","x"])",
       }) {
    EXPECT_FALSE(Caller::from_json(json::parse(text))) << text;
  }
  EXPECT_FALSE(
      Caller::from_json(json{{"browser", "chrome"}, {"extension", std::string(129, 'x')}}));
}

TEST(Envelope, MakesTheRelayedObjectWithTheRequestAsReceived) {
  const Caller caller{Browser::chrome, allowed_chrome_origin()};
  // Member order and spacing of the browser's text are not kept; the values are.
  const auto request = json::parse(R"({ "type": "status", "id": "r1", "v": 1 })");
  const auto envelope = make_envelope(caller, request);
  // Members come out in sorted key order, so the request's own members are reordered too and the
  // envelope's v follows caller and request.
  EXPECT_EQ(envelope.dump(), R"({"caller":{"browser":"chrome","extension":")" +
                                 allowed_chrome_origin() +
                                 R"("},"request":{"id":"r1","type":"status","v":1},"v":1})");

  // Parsing the made envelope gives back the same caller and the decoded status request.
  const auto parsed = parse_text(envelope.dump());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->caller, caller);
  EXPECT_EQ(parsed->request.id, "r1");
  EXPECT_TRUE(std::holds_alternative<StatusRequest>(parsed->request.kind));
}

// parse_envelope checks, in order: the frame is a JSON object with only caller, request and v; v
// is exactly the integer 1; caller is well formed; request is present and valid; the caller is
// allowed. Refusals made before the request is read carry no id, later ones carry the request's
// id.
TEST(ParseEnvelope, AnswersTheFirstFailedCheckInOrder) {
  const std::string allowed = caller_text("chrome", allowed_chrome_origin());
  const std::string stranger = caller_text("chrome", stranger_chrome_origin());
  struct Case {
    const char* what;
    std::string envelope;
    RequestError refusal;
  };
  // An empty id marks a refusal made before any request id could be read.
  const RequestError bad{ErrorCode::BadRequest, std::nullopt};
  const RequestError version{ErrorCode::UnsupportedVersion, std::nullopt};
  // A v written as text, as 1.0, as 2^64 or as 1e400 is refused as an unsupported version, as are
  // 2 and a missing v; inside the request, -1e400 or an extra member of 1e400 make it a bad
  // request, while 2^64 is again a version refusal.
  const Case cases[] = {
      {"empty frame", "", bad},
      {"not JSON", "{", bad},
      {"array", "[]", bad},
      {"extra member",
       R"({"caller":)" + allowed + R"(,"request":)" + status_request + R"(,"v":1,"x":0})", bad},
      {"extra member beats bad v", R"({"caller":)" + allowed + R"(,"v":2,"x":0})", bad},
      {"v 2", R"({"caller":)" + allowed + R"(,"request":)" + status_request + R"(,"v":2})",
       version},
      {"v missing", R"({"caller":)" + allowed + R"(,"request":)" + status_request + "}", version},
      {"v as text", R"({"caller":)" + allowed + R"(,"request":)" + status_request + R"(,"v":"1"})",
       version},
      {"v 1.0", R"({"caller":)" + allowed + R"(,"request":)" + status_request + R"(,"v":1.0})",
       version},
      {"v of 2^64",
       R"({"caller":)" + allowed + R"(,"request":)" + status_request +
           R"(,"v":18446744073709551616})",
       version},
      {"request v of 2^64",
       envelope_text(allowed, R"({"v":18446744073709551616,"id":"r2","type":"status"})"),
       {ErrorCode::UnsupportedVersion, "r2"}},
      // A number beyond a double is a number, refused for its value with the request's id.
      {"v of 1e400",
       R"({"caller":)" + allowed + R"(,"request":)" + status_request + R"(,"v":1e400})", version},
      {"request v of -1e400",
       envelope_text(allowed, R"({"v":-1e400,"id":"r2","type":"status"})"),
       {ErrorCode::BadRequest, "r2"}},
      {"request with an extra member of 1e400",
       envelope_text(allowed, R"({"v":1,"id":"r2","type":"status","x":1e400})"),
       {ErrorCode::BadRequest, "r2"}},
      {"NUL and garbage after the envelope",
       envelope_text(allowed, status_request) + std::string(1, '\0') + "garbage", bad},
      {"bad v beats bad caller", R"({"caller":1,"request":)" + status_request + R"(,"v":3})",
       version},
      {"caller missing", R"({"request":)" + status_request + R"(,"v":1})", bad},
      {"caller edge", envelope_text(caller_text("edge", "x"), status_request), bad},
      {"caller with third member",
       envelope_text(R"({"browser":"chrome","extension":"x","y":1})", status_request), bad},
      {"caller extension of 129 bytes",
       envelope_text(caller_text("chrome", std::string(129, 'x')), status_request), bad},
      {"bad caller beats bad request", envelope_text(R"({"browser":"edge"})", "[]"), bad},
      {"request missing", R"({"caller":)" + allowed + R"(,"v":1})", bad},
      {"request null", envelope_text(allowed, "null"), bad},
      {"request refused",
       envelope_text(allowed, R"({"v":2,"id":"r2","type":"status"})"),
       {ErrorCode::UnsupportedVersion, "r2"}},
      {"request refused beats caller not allowed",
       envelope_text(stranger, R"({"v":1,"id":"r3","type":"STATUS"})"),
       {ErrorCode::BadRequest, "r3"}},
      {"caller not allowed",
       envelope_text(stranger, status_request),
       {ErrorCode::NotAllowed, "r1"}},
      {"empty extension",
       envelope_text(caller_text("chrome", ""), status_request),
       {ErrorCode::NotAllowed, "r1"}},
      {"firefox id as chrome",
       envelope_text(caller_text("chrome", firefox_allowed_addon_id()), status_request),
       {ErrorCode::NotAllowed, "r1"}},
  };
  for (const auto& c : cases) {
    const auto result = parse_text(c.envelope);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), c.refusal) << c.what;
  }
}

TEST(ParseEnvelope, AcceptsUpToTheEnvelopeLimitInclusive) {
  const std::string envelope =
      envelope_text(caller_text("firefox", firefox_allowed_addon_id()), status_request);
  // Trailing spaces are JSON whitespace, so padding the envelope to exactly envelope_limit bytes
  // keeps it valid; this relies on the envelope being shorter than the limit.
  std::string at_limit =
      envelope + std::string(MessageFrame::envelope_limit - envelope.size(), ' ');
  ASSERT_EQ(at_limit.size(), 9216u);
  const auto parsed = parse_text(at_limit);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->caller.browser, Browser::firefox);

  // One byte over the limit is a bad request with no id, even though the JSON inside is valid.
  const auto over = parse_text(at_limit + " ");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), (RequestError{ErrorCode::BadRequest, std::nullopt}));
}

}  // namespace
}  // namespace ashvelins::protocol
