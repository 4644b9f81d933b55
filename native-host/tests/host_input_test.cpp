// The host program's side towards the browser: frames on standard input, requests the core
// refuses, the callers its command line names, and the envelope it relays for them.

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "support/host_fixture.hpp"

namespace ashvelins::host::testing {
namespace {

// A frame's 4-byte length alone.
std::string length_only(std::uint32_t length) {
  // The length is laid out in this machine's byte order, as memcpy copies a uint32_t, with no body
  // after it; "OverTheLimitEndsTheRun" uses it to announce 8193 bytes.
  std::string bytes(sizeof length, '\0');
  std::memcpy(bytes.data(), &length, sizeof length);
  return bytes;
}

// A status request padded with spaces to exactly `size` bytes.
std::string status_of_size(std::string_view id, std::size_t size) {
  // The status body is a JSON object, so spaces inserted before its last character, the closing
  // brace, leave it valid; `size` must be at least the body's own length.
  std::string body = status_request(id);
  body.insert(body.size() - 1, size - body.size(), ' ');
  return body;
}

// One run of the host: everything the browser sends, then the replies expected in order until the
// host's output ends.
struct InputCase {
  std::string name;
  std::string input;  // everything the browser writes before closing the pipe
  std::vector<std::string> replies;
};

// gtest calls this to print a failing parameter, so a failure shows the case's name rather than
// its input bytes.
void PrintTo(const InputCase& input, std::ostream* out) { *out << input.name; }

std::vector<InputCase> input_cases() {
  // Ending a case with this status frame shows whether the run went on: after a refused but
  // readable frame it gets fallback_status, while after an unreadable one (a length over 8192, a
  // length of 0xffffffff, a body cut short) it gets no reply at all.
  const std::string status = frame(status_request("s1"));
  // A body of exactly 8192 bytes is answered, but one of 8193 ends the run with bad_request
  // without an id; "PartOfALength" sends two of the length's four bytes and then ends the input,
  // which ends the run with no reply, as empty input does.
  return {
      {"Empty", "", {}},
      {"PartOfALength", "\x05\x00", {}},
      {"ExactlyTheLimit", frame(status_of_size("s1", 8192)), {fallback_status("s1")}},
      {"OverTheLimitEndsTheRun",
       length_only(8193) + std::string(8193, ' ') + status,
       {bad_request(std::nullopt)}},
      {"HugeLengthEndsTheRun", length_only(0xffffffff) + status, {bad_request(std::nullopt)}},
      {"BodyCutShortEndsTheRun", length_only(100) + "{\"v\":1", {bad_request(std::nullopt)}},
      {"EmptyBodyThenStatus",
       frame("") + status,
       {bad_request(std::nullopt), fallback_status("s1")}},
      {"NotJsonThenStatus",
       frame("{\"v\":1,") + status,
       {bad_request(std::nullopt), fallback_status("s1")}},
      {"TwoRequestsInOrder",
       status + frame(list_matches_request("m1")),
       {fallback_status("s1"), app_not_running("m1")}},
      {"RefusedRequestsAreAnsweredOneByOne",
       frame(R"({"v":2,"id":"a1","type":"status"})") + frame("[]") +
           frame(R"({"v":1,"id":"a3","type":"status","origin":"https://example.com"})") +
           frame(R"({"v":"1","id":"a4","type":"status"})") + frame(R"({"v":1,"type":"status"})") +
           frame(
               R"({"v":1,"id":"a6","type":"copy","entry_id":"e","field":"Password","origin":"https://example.com"})") +
           // Punycode that does not decode: ICU's refusal, inside the program.
           frame(R"({"v":1,"id":"a7","type":"list_matches","origin":"https://xn--zz.example"})") +
           status,
       {error_reply("a1", "unsupported_version",
                    "The Ashvelins app and extension versions don't match. Please update both."),
        bad_request(std::nullopt), bad_request("a3"), bad_request("a4"), bad_request(std::nullopt),
        bad_request("a6"), bad_request("a7"), fallback_status("s1")}},
      // What the core's one JSON reader refuses never reaches a check: a NUL with anything
      // after it, a byte-order mark, a member given twice (read as either value it would pass).
      {"WhatTheOneReaderRefusesIsNotJson",
       frame(std::string(R"({"v":1,"id":"n1","type":"status"})") + std::string("\0junk", 5)) +
           frame(std::string(R"({"v":1,"id":"n2","type":"status"})") + std::string(1, '\0')) +
           frame("\xef\xbb\xbf"
                 R"({"v":1,"id":"n3","type":"status"})") +
           frame(R"({"v":2,"v":1,"id":"n4","type":"status"})") +
           frame(R"({"v":1,"v":2,"id":"n5","type":"status"})") +
           frame(R"({"v":1,"id":"n6","type":"status","id":"n6"})") +
           frame(
               R"({"v":1,"id":"n7","type":"list_matches","origin":"https://a.example","origin":"https://b.example"})") +
           status,
       {bad_request(std::nullopt), bad_request(std::nullopt), bad_request(std::nullopt),
        bad_request(std::nullopt), bad_request(std::nullopt), bad_request(std::nullopt),
        bad_request(std::nullopt), fallback_status("s1")}},
      // Any integer but 1 is another version, however long or however signed its zero; a
      // fraction, an exponent or a negative number is no version at all.
      {"VersionsThatAreIntegers",
       frame(R"({"v":18446744073709551617,"id":"i1","type":"status"})") +
           frame(R"({"v":-0,"id":"i2","type":"status"})") +
           frame(R"({"v":0,"id":"i3","type":"status"})") +
           frame(R"({"v":)" + std::string(400, '9') + R"(,"id":"i4","type":"status"})") +
           frame(R"({"v":1.0,"id":"i5","type":"status"})") +
           frame(R"({"v":1e0,"id":"i6","type":"status"})") +
           frame(R"({"v":-1,"id":"i7","type":"status"})") +
           frame(R"({"v":-18446744073709551617,"id":"i8","type":"status"})") + status,
       {unsupported_version("i1"), unsupported_version("i2"), unsupported_version("i3"),
        unsupported_version("i4"), bad_request("i5"), bad_request("i6"), bad_request("i7"),
        bad_request("i8"), fallback_status("s1")}},
      // A number beyond the range of a double is still a number: the request is refused for
      // what its value is, and the answer keeps the id.
      {"NumbersBeyondADoubleKeepTheId",
       frame(R"({"v":-1e400,"id":"h1","type":"status"})") +
           frame(R"({"v":1e400,"id":"h2","type":"status"})") +
           frame(R"({"v":1.5e999,"id":"h3","type":"status"})") +
           frame(R"({"v":-)" + std::string(400, '9') + R"(,"id":"h4","type":"status"})") +
           frame(R"({"v":)" + std::string(400, '9') + R"(.5,"id":"h5","type":"status"})") +
           frame(R"({"v":1e-400,"id":"h6","type":"status"})") +
           frame(R"({"v":1,"id":"h7","type":"status","x":1e400})") +
           frame(R"({"v":1,"id":"h8","type":"status","x":[-1e400,"1e400",-0.5e-999]})") +
           frame(R"({"v":-1e400,"id":"h9","type":"status","id":"h9"})") + status,
       {bad_request("h1"), bad_request("h2"), bad_request("h3"), bad_request("h4"),
        bad_request("h5"), bad_request("h6"), bad_request("h7"), bad_request("h8"),
        bad_request(std::nullopt), fallback_status("s1")}},
  };
}

class HostInput : public HostTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(HostInput, AnswersEveryFrameItReadsAndStopsAtTheFirstUnreadableOne) {
  auto host = start();
  // The whole input is written and the pipe closed before any reply is read, so the host meets end
  // of input right after the last frame.
  ASSERT_TRUE(host->write(GetParam().input));
  host->close_input();
  std::vector<std::string> replies;
  while (auto reply = host->read_reply()) replies.push_back(*reply);
  EXPECT_EQ(replies, GetParam().replies);
  finish(*host);
}

// Each case's name becomes its test name, so names must stay letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Frames, HostInput, ::testing::ValuesIn(input_cases()),
                         [](const auto& test) { return test.param.name; });

// ---- Callers ----

struct CallerCase {
  std::string name;
  std::vector<std::string> args;
  // The caller as the envelope must carry it; nothing when the host must refuse.
  std::optional<std::string> envelope_caller;
};

void PrintTo(const CallerCase& caller, std::ostream* out) { *out << caller.name; }

std::vector<CallerCase> caller_cases() {
  const auto origins = protocol::chrome_allowed_origins();
  const auto addon = protocol::firefox_allowed_addon_id();
  const auto chrome = [](const std::string& origin) {
    return R"({"browser":"chrome","extension":")" + origin + R"("})";
  };
  const std::string firefox = R"({"browser":"firefox","extension":")" + addon + R"("})";
  // Firefox passes the manifest's path before the add-on id; a path in another directory is
  // accepted, and so is the file name in capitals.
  const std::string manifest = "/home/u/.mozilla/native-messaging-hosts/com.ashvelins.native.json";
  return {
      {"ChromeFirstId", {origins[0]}, chrome(origins[0])},
      {"ChromeSecondId", {origins[1]}, chrome(origins[1])},
      {"ChromeAfterAnotherArgument", {"--parent-window=0", origins[0]}, chrome(origins[0])},
      {"Firefox", {manifest, addon}, firefox},
      {"FirefoxManifestSuffixInCapitals", {"/x/COM.ASHVELINS.NATIVE.JSON", addon}, firefox},
      {"ChromeOtherId", {"chrome-extension://" + std::string(32, 'a') + "/"}, std::nullopt},
      {"ChromeWithoutFinalSlash", {origins[0].substr(0, origins[0].size() - 1)}, std::nullopt},
      {"ChromeInCapitals", {"CHROME-EXTENSION://" + origins[0].substr(19)}, std::nullopt},
      {"FirefoxOtherAddOn", {manifest, "other@example.org"}, std::nullopt},
      {"FirefoxManifestAlone", {manifest}, std::nullopt},
      {"NoArguments", {}, std::nullopt},
      {"UnrelatedArguments", {"hello", "world"}, std::nullopt},
  };
}

class HostCaller : public HostTest, public ::testing::WithParamInterface<CallerCase> {};

TEST_P(HostCaller, RelaysForAnAllowedCallerAndRefusesEveryKindForAnyOther) {
  const auto& caller = GetParam();
  // This reply is already compact with sorted members, so scan_reply writes it again byte for byte
  // and the passed-on reply can be compared to it exactly.
  const std::string reply = R"({"id":"s1","ok":true,"result":{"app":"running"},"v":1})";
  // The scripted application answers with this reply and records the envelopes it receives.
  ScriptedApp app(socket_path(), {Scripted::reply(reply)});
  auto host = start(caller.args);

  ASSERT_TRUE(host->send(status_request("s1")));
  if (caller.envelope_caller) {
    EXPECT_EQ(host->read_reply(), reply);
    finish(*host);
    // The envelope's members are sorted (caller, request, v), and the request inside it is compact
    // and sorted too.
    EXPECT_EQ(app.envelopes(),
              std::vector<std::string>{R"({"caller":)" + *caller.envelope_caller +
                                       R"(,"request":{"id":"s1","type":"status","v":1},"v":1})"});
    return;
  }
  // For a caller that is not allowed, every kind of request, open_app included, gets not_allowed
  // instead of a relay.
  EXPECT_EQ(host->read_reply(), not_allowed("s1"));
  ASSERT_TRUE(host->send(list_matches_request("m1")));
  EXPECT_EQ(host->read_reply(), not_allowed("m1"));
  ASSERT_TRUE(host->send(R"({"v":1,"id":"o1","type":"open_app"})"));
  EXPECT_EQ(host->read_reply(), not_allowed("o1"));
  // A request that fails its own checks keeps its own error.
  ASSERT_TRUE(host->send(R"({"v":2,"id":"x1","type":"status"})"));
  EXPECT_EQ(
      host->read_reply(),
      error_reply("x1", "unsupported_version",
                  "The Ashvelins app and extension versions don't match. Please update both."));
  finish(*host);
  // A refused caller leaves the application with no envelope at all.
  EXPECT_TRUE(app.envelopes().empty());
}

INSTANTIATE_TEST_SUITE_P(Arguments, HostCaller, ::testing::ValuesIn(caller_cases()),
                         [](const auto& test) { return test.param.name; });

TEST_F(HostTest, TheEnvelopeCarriesTheRequestAsReceivedInCompactSortedForm) {
  // Each pair holds a request as the browser sends it and the form the envelope must carry: white
  // space dropped, members sorted by name, and values such as the punycode origin and the entry id
  // with dots and a colon unchanged.
  const std::vector<std::pair<std::string, std::string>> requests = {
      {R"( { "origin" : "https://example.com/", "type":"list_matches", "id":"m9", "v":1 } )",
       R"({"id":"m9","origin":"https://example.com/","type":"list_matches","v":1})"},
      {R"({"v":1,"id":"g9","type":"get_fill","origin":"https://example.com","entry_id":"s1r2","allow_related":false})",
       R"({"allow_related":false,"entry_id":"s1r2","id":"g9","origin":"https://example.com","type":"get_fill","v":1})"},
      {"{\"v\":1,\"id\":\"c9\",\"type\":\"copy\",\"entry_id\":\"a.b:c\",\"field\":\"username\","
       "\"origin\":\"https://xn--caf-dma.example\"}",
       R"({"entry_id":"a.b:c","field":"username","id":"c9","origin":"https://xn--caf-dma.example","type":"copy","v":1})"},
  };
  std::vector<Scripted> script;
  for (const auto& request : requests) {
    // For the first pair, find gives the position of `"id":"`; adding its 6 characters reaches
    // 'm', and the 2 characters taken are "m9". Every id here is two characters long.
    const auto id = request.second.substr(request.second.find("\"id\":\"") + 6, 2);
    // Each scripted reply repeats its request's id, which is what lets the reply answer that
    // request.
    script.push_back(Scripted::reply(R"({"id":")" + id + R"(","ok":true,"v":1})"));
  }
  ScriptedApp app(socket_path(), script);
  auto host = start();
  for (const auto& request : requests) {
    ASSERT_TRUE(host->send(request.first));
    // One reply is read before the next request is sent, since the host answers strictly one frame
    // after another.
    ASSERT_TRUE(host->read_reply().has_value());
  }
  finish(*host);

  // start() with no arguments runs the host as the allowed Chrome caller.
  const std::string caller =
      R"({"browser":"chrome","extension":")" + allowed_chrome_origin() + R"("})";
  std::vector<std::string> expected;
  for (const auto& request : requests) {
    expected.push_back(R"({"caller":)" + caller + R"(,"request":)" + request.second + R"(,"v":1})");
  }
  // The envelopes arrive in request order, one per request.
  EXPECT_EQ(app.envelopes(), expected);
}

}  // namespace
}  // namespace ashvelins::host::testing
