// The host program relaying to a scripted application over a real socket: which replies it
// passes on byte for byte, which it turns into the internal error, and when it answers by
// itself because the application cannot be reached.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "support/host_fixture.hpp"

namespace ashvelins::host::testing {
namespace {

// Runs the real host against a ScriptedApp on the socket path and checks what the browser reads
// for each kind of application reply. Each case scripts an answer per request id. The test sends a
// status and a list_matches request on separate connections and checks both replies against the
// case's Outcome. passed_on means the reply is relayed, rewritten compactly if needed, and
// internal means an internal error with the request's id. oversized means an internal error
// without an id, and unreachable means the host answers on its own. Further tests cover no
// application, a silent one, another user's socket and a closed browser.
enum class Outcome : std::uint8_t { passed_on, internal, oversized, unreachable };

// script is called once for each request id, outcome picks which check runs, and written replaces
// the expected text only for passed_on cases.
struct RelayCase {
  std::string name;
  // The application's answer to the request with this id.
  std::function<Scripted(const std::string& id)> script;
  Outcome outcome;
  // What reaches the browser when passed on; without it, the application's own bytes.
  std::function<std::string(const std::string& id)> written = nullptr;
};

// Already compact with sorted members, so the relayed copy must match these bytes exactly.
std::string ok_reply(const std::string& id) {
  return R"({"id":")" + id + R"(","ok":true,"result":{"app":"running"},"v":1})";
}

// An ok reply padded to exactly `size` bytes.
std::string reply_of_size(const std::string& id, std::size_t size) {
  // For id "s1" the head is 38 bytes and the tail 9, so reply_of_size("s1", 65536) pads with 65489
  // x's; size must be at least head plus tail.
  const std::string head = R"({"id":")" + id + R"(","ok":true,"result":{"pad":")";
  const std::string tail = R"("},"v":1})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// Every character of the id as a \u escape: the same id, written another way.
std::string escaped(const std::string& id) {
  std::string text;
  for (const char c : id) {
    char escape[7];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
    text += escape;
  }
  return text;
}

Scripted replying(std::string body) { return Scripted::reply(body); }

std::vector<RelayCase> relay_cases() {
  // with_id builds a reply around whatever id it is given, so one case answers s1 and m1
  // correctly; fixed returns the same body for every id.
  const auto with_id = [](std::string before, std::string after) {
    return [before, after](const std::string& id) { return replying(before + id + after); };
  };
  const auto fixed = [](std::string body) {
    return [body](const std::string&) { return replying(body); };
  };
  return {
      {"WellFormed", [](const std::string& id) { return replying(ok_reply(id)); },
       Outcome::passed_on},
      // Passed on read and written again as the host writes its own replies: compact, members
      // in sorted order, texts escaped and numbers spelt as the JSON library writes them.
      {"SpacedAndUnsorted", with_id(" {\"v\" : 1, \"ok\": true, \"id\" : \"", "\"}\n"),
       Outcome::passed_on,
       [](const std::string& id) { return R"({"id":")" + id + R"(","ok":true,"v":1})"; }},
      {"IdWrittenWithEscapes",
       [](const std::string& id) {
         return replying(R"({"id":")" + escaped(id) + R"(","ok":true,"v":1})");
       },
       Outcome::passed_on,
       [](const std::string& id) { return R"({"id":")" + id + R"(","ok":true,"v":1})"; }},
      {"PasswordAndUnicode",
       with_id(R"({"id":")",
               "\",\"ok\":true,\"result\":{\"password\":\"p\\u00e4ss\\\"w\\\\o\\/\\u001f\\t "
               "rd\\ud83d\\ude00\",\n"
               "  \"title\":\"Café "
               "✓\",\"n\":[-0,1.50,2E+3,1e999,123456789012345678901234567890]},\"v\":1}"),
       Outcome::passed_on,
       [](const std::string& id) {
         return R"({"id":")" + id +
                "\",\"ok\":true,\"result\":{\"n\":[0,1.5,2000.0,1e999,"
                "123456789012345678901234567890],\"password\":\"p\u00e4ss\\\"w\\\\o/\\u001f\\t "
                "rd\U0001F600\",\"title\":\"Café ✓\"},\"v\":1}";
       }},
      // An id under any number of members and of any length passes on as it is: only the
      // members' order changes.
      {"NestedUnsortedWithLongIntegers",
       with_id(
           R"({"v":1,"result":{"z":{"b":18446744073709551616,"a":-9223372036854775808},)"
           R"("entries":[{"title":"t","id":99999999999999999999999999999999}]},"ok":true,"id":")",
           R"("})"),
       Outcome::passed_on,
       [](const std::string& id) {
         // Members are sorted at every depth, and integers beyond 64 bits are copied digit for
         // digit.
         return R"({"id":")" + id +
                R"(","ok":true,"result":{"entries":[{"id":99999999999999999999999999999999,)"
                R"("title":"t"}],"z":{"a":-9223372036854775808,"b":18446744073709551616}},"v":1})";
       }},
      {"ExactlyTheLimit", [](const std::string& id) { return replying(reply_of_size(id, 65536)); },
       Outcome::passed_on},
      {"SlowWithinTheTimeOut",
       [](const std::string& id) { return Scripted::reply(ok_reply(id), 1500ms); },
       Outcome::passed_on},
      {"OtherId", fixed(ok_reply("other")), Outcome::internal},
      {"IdNullFromARefusedPeer",
       fixed(
           R"({"error":{"code":"not_allowed","message":"This extension isn't allowed to use Ashvelins."},"id":null,"ok":false,"v":1})"),
       Outcome::internal},
      {"IdMissing", fixed(R"({"ok":true,"v":1})"), Outcome::internal},
      // The core's one JSON reader refuses a member given twice, anywhere in the reply.
      {"IdGivenTwice", with_id(R"({"id":"other","id":")", R"(","ok":true,"v":1})"),
       Outcome::unreachable},
      {"MemberGivenTwiceInsideTheResult",
       with_id(R"({"id":")", R"(","ok":true,"result":{"password":"a","password":"b"},"v":1})"),
       Outcome::unreachable},
      {"IdOnlyInsideTheResult", with_id(R"({"ok":true,"result":{"id":")", R"("},"v":1})"),
       Outcome::internal},
      {"VersionAsFraction", with_id(R"({"id":")", R"(","ok":true,"v":1.0})"), Outcome::internal},
      {"VersionWithExponent", with_id(R"({"id":")", R"(","ok":true,"v":1e0})"), Outcome::internal},
      {"VersionTwo", with_id(R"({"id":")", R"(","ok":true,"v":2})"), Outcome::internal},
      {"VersionAsText", with_id(R"({"id":")", R"(","ok":true,"v":"1"})"), Outcome::internal},
      {"VersionMissing", with_id(R"({"id":")", R"(","ok":true})"), Outcome::internal},
      {"OverTheLimit", [](const std::string& id) { return replying(reply_of_size(id, 65537)); },
       Outcome::unreachable},
      // Within the limit as it came, over it once its numbers are respelt.
      {"OverTheLimitRespelt",
       [](const std::string& id) {
         // Each 1E2 needs more bytes once respelt, as 2E+3 grows to 2000.0 above, so a body of
         // exactly 65536 bytes ends up over the limit.
         std::string numbers;
         while (numbers.size() < 65536) numbers += "1E2,";
         const std::string head = R"({"id":")" + id + R"(","ok":true,"result":[)";
         const std::string tail = R"(0],"v":1})";
         // For "s1" the head is 31 bytes and the tail 9, leaving 65496 bytes, exactly 16374 copies
         // of "1E2,"; the tail's leading 0 completes whatever entry the cut leaves.
         return replying(head + numbers.substr(0, 65536 - head.size() - tail.size()) + tail);
       },
       Outcome::oversized},
      {"NotJson", fixed("{nope"), Outcome::unreachable},
      {"EmptyBody", fixed(""), Outcome::unreachable},
      {"ArrayNotObject", fixed(R"([{"id":"s1","v":1}])"), Outcome::unreachable},
      {"TextAfterTheObject", [](const std::string& id) { return replying(ok_reply(id) + "x"); },
       Outcome::unreachable},
      {"InvalidUtf8", with_id(R"({"id":")", "\",\"ok\":true,\"t\":\"\xff\",\"v\":1}"),
       Outcome::unreachable},
      {"ByteOrderMark", with_id("\xef\xbb\xbf{\"id\":\"", "\",\"ok\":true,\"v\":1}"),
       Outcome::unreachable},
      {"ClosedWithoutReply", [](const std::string&) { return Scripted::close_without_reply(); },
       Outcome::unreachable},
      {"CutShort",
       [](const std::string& id) { return Scripted::raw(frame(ok_reply(id)).substr(0, 12)); },
       Outcome::unreachable},
  };
}

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const RelayCase& relay, std::ostream* out) { *out << relay.name; }

class HostRelay : public HostTest, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(HostRelay, AnswersEachRequestOverItsOwnConnection) {
  const auto& relay = GetParam();
  // Both answers are built before the app starts and are given in request order; their bytes are
  // reused below as the expected relayed text.
  const auto status = relay.script("s1");
  const auto list = relay.script("m1");
  ScriptedApp app(socket_path(), {status, list});
  auto host = start();

  ASSERT_TRUE(host->send(status_request("s1")));
  const auto status_reply = host->read_reply();
  ASSERT_TRUE(host->send(list_matches_request("m1")));
  const auto list_reply = host->read_reply();

  // Replies the JSON reader refuses (a duplicate member, bad UTF-8, a cut frame, no reply) count
  // as unreachable, while parsed replies with the wrong id or v give the internal error.
  switch (relay.outcome) {
    case Outcome::passed_on:
      // substr(4) drops the four-byte length header ahead of the body, leaving the application's
      // own JSON.
      EXPECT_EQ(status_reply, relay.written ? relay.written("s1") : status.bytes.substr(4));
      EXPECT_EQ(list_reply, relay.written ? relay.written("m1") : list.bytes.substr(4));
      break;
    case Outcome::internal:
      EXPECT_EQ(status_reply, internal_error("s1"));
      EXPECT_EQ(list_reply, internal_error("m1"));
      break;
    case Outcome::oversized:
      // Unlike the internal case, this error carries no id at all.
      EXPECT_EQ(status_reply, internal_error(std::nullopt));
      EXPECT_EQ(list_reply, internal_error(std::nullopt));
      break;
    case Outcome::unreachable:
      // Only status has a fallback answer; the other kind reports that the app is not running.
      EXPECT_EQ(status_reply, fallback_status("s1"));
      EXPECT_EQ(list_reply, app_not_running("m1"));
      break;
  }
  finish(*host);
  // Both envelopes reach the app in every outcome, so even an unreachable result comes after the
  // request was sent.
  EXPECT_EQ(app.envelopes().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Replies, HostRelay, ::testing::ValuesIn(relay_cases()),
                         [](const auto& test) { return test.param.name; });

// Without an application every relayed kind is answered by the host itself.
struct AbsentCase {
  std::string name;
  // Prepares the test's folder and gives the data directory to use.
  std::function<std::filesystem::path(const std::filesystem::path& folder)> arrange;
};

void PrintTo(const AbsentCase& absent, std::ostream* out) { *out << absent.name; }

class HostWithoutApp : public HostTest, public ::testing::WithParamInterface<AbsentCase> {};

TEST_P(HostWithoutApp, AnswersStatusWithTheFallbackAndEveryOtherKindWithAppNotRunning) {
  // Set before start so the host launched next uses this folder as its data directory.
  data_dir_ = GetParam().arrange(data_.path());
  auto host = start();
  const std::string get_fill =
      R"({"v":1,"id":"g1","type":"get_fill","entry_id":"e1","origin":"https://example.com"})";
  const std::string copy =
      R"({"v":1,"id":"c1","type":"copy","entry_id":"e1","field":"password","origin":"https://example.com"})";
  ASSERT_TRUE(host->send(status_request("s1")));
  EXPECT_EQ(host->read_reply(), fallback_status("s1"));
  ASSERT_TRUE(host->send(list_matches_request("m1")));
  EXPECT_EQ(host->read_reply(), app_not_running("m1"));
  ASSERT_TRUE(host->send(get_fill));
  EXPECT_EQ(host->read_reply(), app_not_running("g1"));
  ASSERT_TRUE(host->send(copy));
  EXPECT_EQ(host->read_reply(), app_not_running("c1"));
  finish(*host);
}

INSTANTIATE_TEST_SUITE_P(Situations, HostWithoutApp,
                         ::testing::ValuesIn(std::vector<AbsentCase>{
                             {"NoSocketFile", [](const std::filesystem::path& dir) { return dir; }},
                             {"NoDataDirectory",
                              [](const std::filesystem::path& dir) { return dir / "missing"; }},
                             {"StaleSocketFile",
                              [](const std::filesystem::path& dir) {
                                // Bound once and closed: the file stays, nobody listens.
                                { ScriptedApp gone(dir / "av.sock", {}); }
                                return dir;
                              }},
                             {"PlainFileAtTheSocketPath",
                              [](const std::filesystem::path& dir) {
                                ashvelins::testing::write_file(dir / "av.sock", "x");
                                return dir;
                              }},
                             {"SocketPathTooLong",
                              [](const std::filesystem::path& dir) {
                                // The 120-character directory name alone exceeds Linux's 108-byte
                                // sun_path, so no socket address can be formed and the host must
                                // treat that as no application.
                                auto long_dir = dir / std::string(120, 'd');
                                std::filesystem::create_directories(long_dir);
                                return long_dir;
                              }},
                         }),
                         [](const auto& test) { return test.param.name; });

TEST_F(HostTest, AnApplicationThatNeverAnswersIsGivenUpAfterTwentySeconds) {
  ScriptedApp app(socket_path(), {Scripted::never_reply()});
  auto host = start();
  // Timed from before the send, so the bounds include connecting and the 20 s wait; 30 s leaves
  // room under read_reply's 40 s limit.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(host->send(status_request("s1")));
  EXPECT_EQ(host->read_reply(40s), fallback_status("s1"));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 19500ms);
  EXPECT_LT(waited, 30s);
  finish(*host);
}

// The kernel records a listening socket's owner when listen() is called: a child binds as
// this (root) process, drops to nobody, then listens, and reports how many bytes it received.
TEST_F(HostTest, ASocketOfAnotherUserHearsNothingAndCountsAsNoApplication) {
  if (::geteuid() != 0) GTEST_SKIP() << "listening as another user needs root";
  const std::string reply = frame(ok_reply("s1"));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // address was zeroed, so copying only the path's characters leaves a terminator after them; the
  // path must fit in sun_path.
  std::memcpy(address.sun_path, socket_path().c_str(), socket_path().native().size());
  int ready[2];
  int received[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(received), 0);
  // ready tells the parent the socket is listening before the host starts; received carries the
  // child's byte count back.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // system calls only from here on
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(listener, 4) != 0) {
      ::_exit(1);
    }
    (void)!::write(ready[1], "r", 1);
    ssize_t total = 0;
    // The count is written only after two connections are accepted and read to end of file, so the
    // parent's read of received waits until the host has connected for both requests.
    for (int request = 0; request < 2; ++request) {
      const int connection = ::accept(listener, nullptr, nullptr);
      char buffer[16384];
      for (ssize_t count; (count = ::read(connection, buffer, sizeof buffer)) > 0;) total += count;
      ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(connection);
    }
    (void)!::write(received[1], &total, sizeof total);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(received[1]);
  char signal = 0;
  // Returns once the child is listening; if the child fails and exits, the pipe closes, this read
  // returns 0 and the assertion stops the test.
  ASSERT_EQ(::read(ready[0], &signal, 1), 1);

  auto host = start();
  ASSERT_TRUE(host->send(status_request("s1")));
  EXPECT_EQ(host->read_reply(), fallback_status("s1"));
  ASSERT_TRUE(host->send(list_matches_request("m1")));
  EXPECT_EQ(host->read_reply(), app_not_running("m1"));
  finish(*host);

  // Starting at -1 keeps a failed read from passing as zero bytes received.
  ssize_t total = -1;
  EXPECT_EQ(::read(received[0], &total, sizeof total), static_cast<ssize_t>(sizeof total));
  EXPECT_EQ(total, 0) << "the envelope reached another user";
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(received[0]);
}

TEST_F(HostTest, AFailedReplyWriteEndsTheHostWithStatusZero) {
  ScriptedApp app(socket_path(), {Scripted::reply(ok_reply("s1"))});
  auto host = start();
  // Closing the pipe the host writes replies into makes its next reply write fail.
  host->close_output();  // the browser went away
  ASSERT_TRUE(host->send(status_request("s1")));
  // The host must treat that failure as a normal end: exit status 0 and nothing on standard error.
  EXPECT_EQ(host->wait(), 0);
  EXPECT_EQ(host->error_output(), "");
}

}  // namespace
}  // namespace ashvelins::host::testing
