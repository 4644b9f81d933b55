/*
 * Tests how replies are built. error_response and ok_response produce JSON whose dump has sorted
 * keys and "v":1. ok_response_text writes the same reply text for secret members directly into one
 * buffer, and it must match the JSON writer byte for byte. ReleaseRecorder observes buffer
 * releases so the last test can check that every released buffer was zeroed.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "base/secret.hpp"
#include "core/protocol.hpp"
#include "test_support/release_recorder.hpp"

namespace ashvelins::protocol {
namespace {

using nlohmann::json;
using namespace std::string_literals;

TEST(ErrorResponse, CarriesEachCodesWireNameAndDefaultMessage) {
  struct Case {
    ErrorCode code;
    const char* name;
    const char* message;
  };
  // Pins each code's wire name and default message. message() on a RequestError with no id must
  // return the same default text.
  const Case cases[] = {
      {ErrorCode::BadRequest, "bad_request", "The request was not valid."},
      {ErrorCode::UnsupportedVersion, "unsupported_version",
       "The Ashvelins app and extension versions don't match. Please update both."},
      {ErrorCode::NotAllowed, "not_allowed", "This extension isn't allowed to use Ashvelins."},
      {ErrorCode::AppNotRunning, "app_not_running", "The Ashvelins app isn't open."},
      {ErrorCode::Locked, "locked", "Ashvelins is locked. Unlock it in the Ashvelins app."},
      {ErrorCode::SetupRequired, "setup_required", "Finish setting up the Ashvelins app first."},
      {ErrorCode::NoMatch, "no_match", "That login isn't saved for this website."},
      {ErrorCode::EntryChanged, "entry_changed",
       "That login changed. Please open Ashvelins in the toolbar again."},
      {ErrorCode::RateLimited, "rate_limited", "Too many requests. Wait a minute and try again."},
      {ErrorCode::Internal, "internal", "Something went wrong in Ashvelins."},
  };
  for (const auto& c : cases) {
    // The keys come out sorted at both levels: error, id, ok, v, and inside error, code before
    // message.
    EXPECT_EQ(error_response("r1", c.code).dump(), std::string(R"({"error":{"code":")") + c.name +
                                                       R"(","message":")" + c.message +
                                                       R"("},"id":"r1","ok":false,"v":1})");
    EXPECT_EQ(message(RequestError{c.code, std::nullopt}), c.message);
  }
}

TEST(ErrorResponse, WritesNullWithoutAnIdAndTakesAGivenMessage) {
  // A missing id is written as "id":null rather than being left out.
  EXPECT_EQ(error_response(std::nullopt, ErrorCode::NotAllowed).dump(),
            R"({"error":{"code":"not_allowed","message":"This extension isn't allowed to use )"
            R"(Ashvelins."},"id":null,"ok":false,"v":1})");
  // A given message replaces the default text while the code stays the same.
  EXPECT_EQ(error_response("r9", ErrorCode::NotAllowed,
                           "Browser filling is turned off in Ashvelins Settings.")
                .dump(),
            R"({"error":{"code":"not_allowed","message":"Browser filling is turned off in )"
            R"(Ashvelins Settings."},"id":"r9","ok":false,"v":1})");
}

TEST(OkResponse, WrapsTheResultUnchangedWithSortedKeys) {
  // The nested keys are inserted out of order to show that the dump sorts every level, not only
  // the top one.
  const json result = {
      {"state", "unknown"}, {"app", "not_running"}, {"nested", {{"b", 1}, {"a", 2}}}};
  EXPECT_EQ(ok_response("r1", result).dump(),
            R"({"id":"r1","ok":true,"result":{"app":"not_running","nested":{"a":2,"b":1},)"
            R"("state":"unknown"},"v":1})");
}

// The secret reply must be byte for byte what the JSON writer would have sent.
TEST(OkResponseText, MatchesTheJsonWriterForEveryKindOfText) {
  // Covers the empty text, characters JSON must escape, control bytes including an embedded NUL,
  // and non-ASCII text. The s suffix keeps the bytes after the NUL, which a plain C string literal
  // would cut off.
  const std::vector<std::string> texts = {
      "",
      "plain",
      R"(quote " and backslash \ and slash /)",
      "tab\tnewline\ncarriage\rback\bfeed\f",
      "nul \0 and \x01 \x1f \x7f"s,
      "p\xC3\xA4sswort \xF0\x9F\x94\x91 \xE2\x80\xA8",
  };
  for (const auto& password : texts) {
    const SecretMember members[] = {{"username", "alice@example.com"}, {"password", password}};
    // The id includes a hyphen and an underscore, so the id is compared as well as the members.
    const auto text = ok_response_text("r-1_", members);
    ASSERT_TRUE(text.has_value()) << password;
    const json expected =
        ok_response("r-1_", json{{"username", "alice@example.com"}, {"password", password}});
    EXPECT_EQ(text->view(), expected.dump()) << password;
  }
}

TEST(OkResponseText, RefusesTextThatIsNotUtf8) {
  // An incomplete multi-byte sequence makes the text invalid UTF-8. Both builders report this as
  // an empty optional instead of throwing.
  const SecretMember members[] = {{"password", "bad \xC3 byte"}};
  EXPECT_FALSE(ok_response_text("r1", members).has_value());
  EXPECT_FALSE(to_compact_text(json{{"password", "bad \xC3 byte"}}).has_value());
  // to_compact_text sorts keys just as ok_response does.
  EXPECT_EQ(to_compact_text(json{{"b", 1}, {"a", " "}}), R"({"a":" ","b":1})");
}

TEST(OkResponseText, LeavesNoUnwipedBufferBehind) {
  testing::ReleaseRecorder recorder;
  {
    const std::string password(3000, '\x01');  // grows sixfold when escaped
    const SecretMember members[] = {{"password", password}};
    const auto text = ok_response_text("r1", members);
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(recorder.releases().empty());  // built in one buffer, never reallocated
  }
  // Recording stops here so that only the releases made up to this point are counted.
  recorder.stop();
  // The single release is the reply text's own buffer, released when the scope ended.
  ASSERT_EQ(recorder.releases().size(), 1u);
  EXPECT_TRUE(recorder.all_zeroed());
}

}  // namespace
}  // namespace ashvelins::protocol
