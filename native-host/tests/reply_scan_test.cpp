// The host's reading of the application's replies: strict JSON by the core's one cursor, the
// top-level "id" and "v", and the compact form the host passes on.

#include "native-host/reply_scan.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace ashvelins::host {
namespace {

struct ScanCase {
  std::string text;
  std::optional<ReplyFacts> facts;  // nothing: not one JSON object
};

const ReplyFacts answering_r1{"r1", true};

std::vector<ScanCase> scan_cases() {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  return {
      {R"({"id":"r1","ok":true,"result":{"password":"p\"w\\x\u00e4\ud83d\ude00"},"v":1})",
       answering_r1},
      {" \t\r\n{\"v\":1,\"id\":\"r1\"}\n ", answering_r1},
      {R"({"\u0069d":"\u0072\u0031","\u0076":1})", answering_r1},
      {R"({"id":"r1","v":1,"result":{"id":"other","v":2,"list":[{"id":"x"}]}})", answering_r1},
      {R"({"result":[1,-0,0.5,-2.5e-3,1E+2,true,false,null,"",{},[]],"id":"r1","v":1})",
       answering_r1},
      {"{\"id\":\"r1\",\"v\":1,\"deep\":" + deep + "}", answering_r1},
      {R"({"id":"r1","v":1,"tiny":1e-400})", answering_r1},  // underflow is zero, not an error
      {R"({})", ReplyFacts{std::nullopt, false}},
      {R"({"id":null,"v":1})", ReplyFacts{std::nullopt, true}},
      {R"({"id":7,"v":1})", ReplyFacts{std::nullopt, true}},
      {R"({"id":{"id":"r1"},"v":1})", ReplyFacts{std::nullopt, true}},
      {R"({"id":"r1","v":1.0})", ReplyFacts{"r1", false}},
      {R"({"id":"r1","v":10})", ReplyFacts{"r1", false}},
      {R"({"id":"r1","v":-1})", ReplyFacts{"r1", false}},
      {R"({"id":"r1","v":[1]})", ReplyFacts{"r1", false}},
      {R"({"id":"r1","v":true})", ReplyFacts{"r1", false}},
      // Not one JSON object.
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"[]", std::nullopt},
      {R"("r1")", std::nullopt},
      {"null", std::nullopt},
      {R"({"id":"r1","v":1}{})", std::nullopt},
      {R"({"id":"r1","v":1},)", std::nullopt},
      {"\xef\xbb\xbf{\"id\":\"r1\",\"v\":1}", std::nullopt},
      {R"({"id":"r1","v":1)", std::nullopt},
      {R"({"id":"r1","v":1,})", std::nullopt},
      {R"({"id":"r1" "v":1})", std::nullopt},
      {R"({"id" "r1","v":1})", std::nullopt},
      {R"({id:"r1"})", std::nullopt},
      {R"({'id':'r1'})", std::nullopt},
      {R"({"id":"r1","v":01})", std::nullopt},
      {R"({"id":"r1","v":+1})", std::nullopt},
      {R"({"id":"r1","v":1.})", std::nullopt},
      {R"({"id":"r1","v":.5})", std::nullopt},
      {R"({"id":"r1","v":1e})", std::nullopt},
      // JSON sets no range on numbers; the host passes them on as written.
      {R"({"id":"r1","v":1e999})", ReplyFacts{"r1", false}},
      {R"({"id":"r1","v":-1e999,"n":)" + std::string(460, '7') + "}", ReplyFacts{"r1", false}},
      {R"({"id":"r1","v":-0})", ReplyFacts{"r1", false}},
      // A member given twice, at any depth, is refused: readers differ on which one counts.
      {R"({"id":"r1","id":"r1","v":1})", std::nullopt},
      {R"({"id":"r1","v":1,"v":1})", std::nullopt},
      {R"({"id":"r1","v":1,"result":{"p":"a","\u0070":"b"}})", std::nullopt},
      {R"({"id":"r1","v":NaN})", std::nullopt},
      {R"({"id":"r1","v":tru})", std::nullopt},
      {R"({"id":"r1","v":True})", std::nullopt},
      {"{\"id\":\"r\x01\",\"v\":1}", std::nullopt},
      {"{\"id\":\"r\xc3\",\"v\":1}", std::nullopt},
      {"{\"id\":\"r\xed\xa0\x80\",\"v\":1}", std::nullopt},  // a surrogate in UTF-8
      {R"({"id":"\x41","v":1})", std::nullopt},
      {R"({"id":"\u12","v":1})", std::nullopt},
      {R"({"id":"\ud83d","v":1})", std::nullopt},
      {R"({"id":"\ud83d\u0041","v":1})", std::nullopt},
      {R"({"id":"\ude00","v":1})", std::nullopt},
      {R"({"id":"r1","v":1,"a":[1,2}})", std::nullopt},
      {R"({"id":"r1","v":1,"a":{"b"}})", std::nullopt},
      {std::string("{\"id\":\"r1\",\"v\":1}\0", 18), std::nullopt},
      {"{\"id\":\"r1\",\"v\":1,\"deep\":" + deep.substr(1) + "}", std::nullopt},
  };
}

TEST(ScanReply, ReadsStrictJsonAndOnlyTheTopLevelIdAndVersion) {
  for (const auto& [text, expected] : scan_cases()) {
    SCOPED_TRACE(text.size() > 200 ? text.substr(0, 200) + "..." : text);
    const auto reply = scan_reply(as_bytes(text));
    EXPECT_EQ(reply ? std::optional(reply->facts) : std::nullopt, expected);
    if (!reply) continue;
    // Written again, it reads as the same reply and is already in its compact form.
    const auto again = scan_reply(as_bytes(reply->text.view()));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->text.view(), reply->text.view());
    EXPECT_EQ(again->facts, reply->facts);
  }
}

// The compact form is what the JSON library writes for the same document: its escapes, no
// white space, each object's members in sorted order, its spelling of numbers.
TEST(ScanReply, WritesTheReplyCompactlyAsTheLibraryWould) {
  const std::string text =
      " {\"id\" : \"r\\u0031\",\n \"ok\": true, \"result\": {\"password\": "
      "\"p\\u00e4\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0001\\u007f\\ud83d\\ude00\", \"list\": [ 1 , null , "
      "false , "
      "{ } , [ ] , \"\" ], \"z\": -12}, \"v\": 1 }\r\n";
  const auto reply = scan_reply(as_bytes(text));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->text.view(), nlohmann::json::parse(text).dump());
  EXPECT_EQ(reply->facts, answering_r1);

  const std::string cases[] = {
      R"({"v":1,"result":{"username":"u","password":"p","notes":"n"},"ok":true,"id":"r1"})",
      R"({"b":{"d":[{"z":1,"y":{"q":2,"p":[3,{"k":4,"j":5}]}}],"c":6},"a":7,"B":8,"\u00e4":9})",
      R"({"n":[1E2,-0,1.50,-0.0,1e-7,0.1,1e300,2.5E-3,18446744073709551615,-9223372036854775809]})",
      R"({"bb":1,"b":2,"ba":3,"":4,"b\u0001":5,"\u00ff":6,"~":7})",
  };
  for (const std::string& unsorted : cases) {
    SCOPED_TRACE(unsorted);
    const auto scanned = scan_reply(as_bytes(unsorted));
    ASSERT_TRUE(scanned.has_value());
    EXPECT_EQ(scanned->text.view(), nlohmann::json::parse(unsorted).dump());
  }
}

// A number the library cannot hold without changing it stays as written, digit for digit.
TEST(ScanReply, KeepsIntegersBeyond64BitsAndNumbersBeyondADoubleAsWritten) {
  const std::string long_id = "123456789012345678901234567890123456789";
  const auto reply = scan_reply(
      as_bytes(R"({"v":1,"r":{"id":)" + long_id + R"(,"e":-1e400,"d":1e999},"id":"r1"})"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->text.view(),
            R"({"id":"r1","r":{"d":1e999,"e":-1e400,"id":)" + long_id + R"(},"v":1})");
  EXPECT_EQ(reply->facts, answering_r1);
}

}  // namespace
}  // namespace ashvelins::host
