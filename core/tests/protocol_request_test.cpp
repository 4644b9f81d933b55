/*
 * Tests parse_request, which takes a frame body and accepts only a single JSON object. It checks
 * the version first, then the id, then the type, then the members that type allows. A refusal
 * carries the request's id only when that id was itself valid. RefusalCase tables run through
 * expect_refusals, and origin_of_length builds origins of an exact size to probe the 2048-byte
 * origin limit.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "core/protocol.hpp"
#include "core/protocol_internal.hpp"

namespace ashvelins::protocol {
namespace {

using nlohmann::json;

std::expected<Request, RequestError> parse_text(const std::string& text) {
  return parse_request(as_bytes(text));
}

// One refusal case: the request text, the expected code, and the id the error must carry, where
// nullopt means the id was missing or invalid.
struct RefusalCase {
  const char* what;
  std::string request;
  std::optional<std::string> id;  // the id the refusal must carry
  ErrorCode code;
};

void expect_refusals(const std::vector<RefusalCase>& cases) {
  for (const auto& c : cases) {
    const auto result = parse_text(c.request);
    ASSERT_FALSE(result.has_value()) << c.what << ": " << c.request;
    // Compares the code and the id together, so a correct code with a wrongly kept or dropped id
    // still fails.
    EXPECT_EQ(result.error(), (RequestError{c.code, c.id})) << c.what << ": " << c.request;
  }
}

// The longest id that is accepted. One more character is refused.
const std::string id64(64, 'a');

// A canonical origin of exactly `length` bytes, made of short labels.
std::string origin_of_length(std::size_t length) {
  // The prefix and domain take 19 bytes, and the filler makes up the rest.
  const std::string prefix = "https://";
  const std::string domain = "example.com";
  const std::size_t filler_length = length - prefix.size() - domain.size();
  // An odd filler length starts with one 'b' so that pairs of "a." fill it exactly. For 2048 the
  // filler is 2029 bytes, which is "b" plus 1014 pairs. For 2049 it is 2030 bytes, which is 1015
  // pairs. Labels stay short, so only the total length can cause a refusal.
  std::string filler(filler_length % 2, 'b');
  while (filler.size() < filler_length) filler += "a.";
  return prefix + filler + domain;
}

// Text that is not JSON, or JSON that is not an object, gets BadRequest with no id. Any
// non-negative integer "v" other than 1, however many digits it has, gets UnsupportedVersion with
// the id when that id is valid. Every other "v", whether text, fraction, exponent, negative, out
// of range, missing or null, gets BadRequest with the id. Duplicate members drop the id. The id is
// checked before the type, so a bad id together with a bad type gives no id.
TEST(ParseRequest, AnswersTheFirstFailedCheckWithTheIdOnlyWhenItWasValid) {
  expect_refusals({
      {"not JSON", R"({"v":1,"id":"r1","type":"status")", {}, ErrorCode::BadRequest},
      {"array", R"([{"v":1,"id":"r1","type":"status"}])", {}, ErrorCode::BadRequest},
      {"string", R"("status")", {}, ErrorCode::BadRequest},
      {"null", "null", {}, ErrorCode::BadRequest},
      {"v 2 with an id", R"({"v":2,"id":"r1","type":"status"})", "r1",
       ErrorCode::UnsupportedVersion},
      {"v 0", R"({"v":0,"id":"r1","type":"status"})", "r1", ErrorCode::UnsupportedVersion},
      {"v 2 without an id", R"({"v":2,"type":"status"})", {}, ErrorCode::UnsupportedVersion},
      {"v 2 with a bad id",
       R"({"v":2,"id":"r 1","type":"status"})",
       {},
       ErrorCode::UnsupportedVersion},
      {"v as text", R"({"v":"1","id":"r1","type":"status"})", "r1", ErrorCode::BadRequest},
      {"v as fraction", R"({"v":1.0,"id":"r1","type":"status"})", "r1", ErrorCode::BadRequest},
      {"v with exponent", R"({"v":1e0,"id":"r1","type":"status"})", "r1", ErrorCode::BadRequest},
      {"v negative", R"({"v":-1,"id":"r1","type":"status"})", "r1", ErrorCode::BadRequest},
      // "-0" is an integer, zero written with a sign: another version.
      {"v minus zero", R"({"v":-0,"id":"r1","type":"status"})", "r1",
       ErrorCode::UnsupportedVersion},
      // A member given twice is no request, whichever value would count.
      {"v twice", R"({"v":2,"v":1,"id":"r1","type":"status"})", std::nullopt,
       ErrorCode::BadRequest},
      {"id twice", R"({"v":1,"id":"r1","id":"r2","type":"status"})", std::nullopt,
       ErrorCode::BadRequest},
      // However many digits it has, a non-negative integer is a version, only not ours.
      {"v of 2^64", R"({"v":18446744073709551616,"id":"r1","type":"status"})", "r1",
       ErrorCode::UnsupportedVersion},
      {"v of 40 digits", R"({"v":1000000000000000000000000000000000000001,"id":"r1"})", "r1",
       ErrorCode::UnsupportedVersion},
      // Beyond the range of a double too, which the JSON library alone refuses.
      {"v of 400 digits", R"({"v":)" + std::string(400, '9') + R"(,"id":"r1","type":"status"})",
       "r1", ErrorCode::UnsupportedVersion},
      {"v of 400 digits with a fraction",
       R"({"v":)" + std::string(400, '9') + R"(.5,"id":"r1","type":"status"})", "r1",
       ErrorCode::BadRequest},
      // Any other number beyond a double is a number too, and no version.
      {"v of minus 400 digits",
       R"({"v":-)" + std::string(400, '9') + R"(,"id":"r1","type":"status"})", "r1",
       ErrorCode::BadRequest},
      {"v of 1e400", R"({"v":1e400,"id":"r1","type":"status"})", "r1", ErrorCode::BadRequest},
      {"v of -1e400", R"({"v":-1e400,"id":"r1","type":"status"})", "r1", ErrorCode::BadRequest},
      {"v of 1e-400", R"({"v":1e-400,"id":"r1","type":"status"})", "r1", ErrorCode::BadRequest},
      {"extra member of 1e400", R"({"v":1,"id":"r1","type":"status","x":1e400})", "r1",
       ErrorCode::BadRequest},
      {"v of 400 digits after a text of digits",
       R"({"id":"r1","type":")" + std::string(400, '7') + R"(\"","v":)" + std::string(400, '9') +
           "}",
       "r1", ErrorCode::UnsupportedVersion},
      {"v past 64 bits with a fraction",
       R"({"v":18446744073709551616.0,"id":"r1","type":"status"})", "r1", ErrorCode::BadRequest},
      {"v missing", R"({"id":"r1","type":"status"})", "r1", ErrorCode::BadRequest},
      {"v null", R"({"v":null,"id":"r1","type":"status"})", "r1", ErrorCode::BadRequest},
      {"bad v and bad id", R"({"v":"1","id":"","type":"status"})", {}, ErrorCode::BadRequest},
      // An invalid "v" wins over an invalid "type".
      {"v 2 and bad type", R"({"v":2,"id":"r1","type":"STATUS"})", "r1",
       ErrorCode::UnsupportedVersion},
      {"bad id after good v", R"({"v":1,"id":"r 1","type":"nonsense"})", {}, ErrorCode::BadRequest},
      {"type in capitals", R"({"v":1,"id":"r1","type":"STATUS"})", "r1", ErrorCode::BadRequest},
      {"type missing", R"({"v":1,"id":"r1"})", "r1", ErrorCode::BadRequest},
      {"type not text", R"({"v":1,"id":"r1","type":1})", "r1", ErrorCode::BadRequest},
      {"type unknown", R"({"v":1,"id":"r1","type":"delete_all"})", "r1", ErrorCode::BadRequest},
  });
}

// Only white space may follow the object. NUL, a second value, or a leading byte-order mark make
// the text something other than one JSON value, so no id is reported.
TEST(ParseRequest, RefusesAnythingButWhiteSpaceAfterTheRequest) {
  const std::string status = R"({"v":1,"id":"r1","type":"status"})";
  const std::string nul(1, '\0');
  expect_refusals({
      {"NUL and garbage", status + nul + "garbage", {}, ErrorCode::BadRequest},
      {"NUL alone", status + nul, {}, ErrorCode::BadRequest},
      {"NUL before the request", nul + status, {}, ErrorCode::BadRequest},
      {"NUL inside a string",
       R"({"v":1,"id":"r1","type":"sta)" + nul + R"(tus"})",
       {},
       ErrorCode::BadRequest},
      {"second value", status + "{}", {}, ErrorCode::BadRequest},
      {"byte-order mark", "\xEF\xBB\xBF" + status, {}, ErrorCode::BadRequest},
  });
  // Trailing space, tab, carriage return and newline are all accepted.
  EXPECT_TRUE(parse_text(status + " \t\r\n").has_value());
}

// A valid id has 1 to 64 characters, each an ASCII letter, digit, hyphen or underscore, and it
// must be a string. Every refusal here carries no id, since the id itself is what failed.
TEST(ParseRequest, IdIsOneToSixtyFourAsciiLettersDigitsHyphensOrUnderscores) {
  const std::string id65(65, 'a');
  expect_refusals({
      {"missing", R"({"v":1,"type":"status"})", {}, ErrorCode::BadRequest},
      {"empty", R"({"v":1,"id":"","type":"status"})", {}, ErrorCode::BadRequest},
      {"65 characters",
       R"({"v":1,"id":")" + id65 + R"(","type":"status"})",
       {},
       ErrorCode::BadRequest},
      {"space", R"({"v":1,"id":"r 1","type":"status"})", {}, ErrorCode::BadRequest},
      {"non-ASCII letter", R"({"v":1,"id":"r\u00e91","type":"status"})", {}, ErrorCode::BadRequest},
      {"colon", R"({"v":1,"id":"r:1","type":"status"})", {}, ErrorCode::BadRequest},
      {"number", R"({"v":1,"id":1,"type":"status"})", {}, ErrorCode::BadRequest},
      {"null", R"({"v":1,"id":null,"type":"status"})", {}, ErrorCode::BadRequest},
  });
  // These are the accepted edge cases: the 64-character maximum, the mixed character classes, and
  // a single hyphen on its own.
  for (const std::string& id : {id64, std::string("A-z_09"), std::string("-")}) {
    const auto request = parse_text(R"({"v":1,"id":")" + id + R"(","type":"status"})");
    ASSERT_TRUE(request.has_value()) << id;
    EXPECT_EQ(request->id, id);
  }
}

// Each type takes only its own members. status and open_app take nothing beyond v, id and type.
// list_matches needs an origin and refuses entry_id. get_fill needs entry_id and origin and
// refuses field. copy also needs field. entry_id is a string of 1 to 128 characters without slash
// or space, and allow_related must be a boolean. The id is valid in every case, so each refusal
// carries "r1".
TEST(ParseRequest, RefusesMembersOutsideTheirRulesWithTheId) {
  const std::string origin = R"("origin":"https://example.com")";
  const std::string fill = R"({"v":1,"id":"r1","type":"get_fill",)";
  const std::string copy = R"({"v":1,"id":"r1","type":"copy",)";
  const auto refused = [](const char* what, std::string request) {
    return RefusalCase{what, std::move(request), "r1", ErrorCode::BadRequest};
  };
  expect_refusals({
      refused("status with origin", R"({"v":1,"id":"r1","type":"status",)" + origin + "}"),
      refused("open_app with extra", R"({"v":1,"id":"r1","type":"open_app","x":0})"),
      refused("list without origin", R"({"v":1,"id":"r1","type":"list_matches"})"),
      refused("list with entry_id",
              R"({"v":1,"id":"r1","type":"list_matches","entry_id":"e1",)" + origin + "}"),
      refused("fill with field", fill + R"("entry_id":"e1","field":"password",)" + origin + "}"),
      refused("fill without entry_id", fill + origin + "}"),
      refused("entry_id of 129",
              fill + R"("entry_id":")" + std::string(129, 'e') + R"(",)" + origin + "}"),
      refused("entry_id empty", fill + R"("entry_id":"",)" + origin + "}"),
      refused("entry_id with slash", fill + R"("entry_id":"a/b",)" + origin + "}"),
      refused("entry_id with space", fill + R"("entry_id":"a b",)" + origin + "}"),
      refused("entry_id a number", fill + R"("entry_id":7,)" + origin + "}"),
      refused("allow_related null",
              fill + R"("entry_id":"e1","allow_related":null,)" + origin + "}"),
      refused("allow_related text",
              fill + R"("entry_id":"e1","allow_related":"true",)" + origin + "}"),
      refused("allow_related 1", fill + R"("entry_id":"e1","allow_related":1,)" + origin + "}"),
      refused("field capitalised", copy + R"("entry_id":"e1","field":"Password",)" + origin + "}"),
      refused("field missing", copy + R"("entry_id":"e1",)" + origin + "}"),
      refused("field email", copy + R"("entry_id":"e1","field":"email",)" + origin + "}"),
  });
}

TEST(ParseRequest, OriginMustBeACanonicalPageOriginAndIsKeptAsSent) {
  // Checks the helper itself, so that the boundary cases below really are 2048 and 2049 bytes
  // long.
  ASSERT_EQ(origin_of_length(2048).size(), 2048u);
  ASSERT_EQ(origin_of_length(2049).size(), 2049u);
  // json(origin).dump() quotes and escapes the origin, so any string can be embedded as a JSON
  // string value.
  const auto list = [](const std::string& origin) {
    return R"({"v":1,"id":"r1","type":"list_matches","origin":)" + json(origin).dump() + "}";
  };
  // All of these are refused: paths other than slashes, upper-case hosts, surrounding spaces,
  // default or empty or zero-padded or out-of-range ports, a query, user info, non-compressed or
  // mapped IPv6, short, zero-padded or dot-terminated IPv4, other schemes, a missing scheme, the
  // empty string, and anything over 2048 bytes.
  for (const std::string& origin : std::vector<std::string>{
           "https://example.com/login",
           "https://Example.com",
           "https://example.com ",
           " https://example.com",
           "https://example.com:443",
           "http://example.com:80",
           "https://example.com?x=1",
           "https://user@example.com",
           "https://example.com:",
           "https://example.com:08443",
           "https://example.com:65536",
           "http://[0:0:0:0:0:0:0:1]",
           "http://[::1]:80",
           "http://[::ffff:1.2.3.4]",
           "http://1.2.3",
           "http://01.2.3.4",
           "http://1.2.3.4.",
           "ftp://example.com",
           "example.com",
           "",
           origin_of_length(2049),
       }) {
    const auto result = parse_text(list(origin));
    ASSERT_FALSE(result.has_value()) << origin;
    EXPECT_EQ(result.error(), (RequestError{ErrorCode::BadRequest, "r1"})) << origin;
  }
  // All of these are accepted: one or more trailing slashes, non-default ports, single-label
  // hosts, punycode labels, compressed IPv6 with a port, dotted IPv4, a trailing dot after a
  // domain name, and exactly 2048 bytes.
  for (const std::string& origin : std::vector<std::string>{
           "https://example.com",
           "https://example.com/",
           "https://example.com//",
           "https://example.com:8443",
           "http://intranet",
           "https://xn--bcher-kva.example",
           "http://[::1]:8080",
           "http://[2001:db8::1]",
           "http://[1:0:2:3:4:5:6:7]",
           "http://[1::]",
           "http://192.168.1.1",
           "https://example.com.",
           origin_of_length(2048),
       }) {
    const auto request = parse_text(list(origin));
    ASSERT_TRUE(request.has_value()) << origin;
    const auto* kind = std::get_if<ListMatchesRequest>(&request->kind);
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->origin, origin);
  }
}

TEST(ParseRequest, ReadsEveryKindWithItsMembers) {
  // Members may appear in any order. Here type comes first and v comes last.
  const auto status = parse_text(R"({"type":"status","id":"s","v":1})");
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(std::holds_alternative<StatusRequest>(status->kind));

  const auto open = parse_text(R"({"v":1,"id":"o","type":"open_app"})");
  ASSERT_TRUE(open.has_value());
  EXPECT_TRUE(std::holds_alternative<OpenAppRequest>(open->kind));

  // This is 128 bytes, the maximum, and it shows that ':' and '.' are allowed in entry_id even
  // though '/' and space are not.
  const std::string entry_id128 = std::string(126, 'e') + ":.";
  const auto fill = parse_text(R"({"v":1,"id":"f","type":"get_fill","entry_id":")" + entry_id128 +
                               R"(","origin":"https://example.com/"})");
  ASSERT_TRUE(fill.has_value());
  const auto* get_fill = std::get_if<GetFillRequest>(&fill->kind);
  ASSERT_NE(get_fill, nullptr);
  EXPECT_EQ(get_fill->entry_id, entry_id128);
  EXPECT_EQ(get_fill->origin, "https://example.com/");
  // allow_related defaults to false when it is absent.
  EXPECT_FALSE(get_fill->allow_related);

  const auto copy =
      parse_text(R"({"v":1,"id":"c","type":"copy","entry_id":"s1r2","field":"password",)"
                 R"("origin":"https://example.com","allow_related":true})");
  ASSERT_TRUE(copy.has_value());
  const auto* copy_kind = std::get_if<CopyRequest>(&copy->kind);
  ASSERT_NE(copy_kind, nullptr);
  EXPECT_EQ(copy_kind->entry_id, "s1r2");
  EXPECT_EQ(copy_kind->field, CopyField::password);
  EXPECT_TRUE(copy_kind->allow_related);

  const auto username =
      parse_text(R"({"v":1,"id":"c","type":"copy","entry_id":"e","field":"username",)"
                 R"("origin":"https://example.com","allow_related":false})");
  ASSERT_TRUE(username.has_value());
  EXPECT_EQ(std::get<CopyRequest>(username->kind).field, CopyField::username);
}

}  // namespace
}  // namespace ashvelins::protocol
