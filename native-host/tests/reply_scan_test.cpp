// The in-place check of the application's replies: JSON exactly as the JSON library accepts
// it (the library is the second opinion for every case), and the top-level "id" and "v".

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
      {R"({"id":"r1","id":"r1","v":1})", ReplyFacts{std::nullopt, true}},
      {R"({"id":"r1","v":1,"v":1})", ReplyFacts{"r1", false}},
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
      {R"({"id":"r1","v":1e999})", std::nullopt},
      {R"({"id":"r1","v":-1e999})", std::nullopt},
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

TEST(ScanReply, AgreesWithTheJsonLibraryAndReadsOnlyTheTopLevelIdAndVersion) {
  for (const auto& [text, expected] : scan_cases()) {
    SCOPED_TRACE(text.size() > 200 ? text.substr(0, 200) + "..." : text);
    const auto facts = scan_reply(as_bytes(text));
    EXPECT_EQ(facts, expected);
    // The library skips a byte-order mark and stops at a NUL byte, where the host refuses
    // both (neither is JSON); otherwise they agree.
    if (!text.starts_with("\xef\xbb\xbf") && text.find('\0') == std::string::npos) {
      const auto value = nlohmann::json::parse(text, nullptr, false);
      EXPECT_EQ(facts.has_value(), !value.is_discarded() && value.is_object());
    }
  }
}

}  // namespace
}  // namespace ashvelins::host
