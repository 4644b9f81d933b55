// The application's socket server with real sockets and real processes: the host beside the
// program is served, every other peer is refused or cannot connect at all, slow and broken
// peers are dropped, and a burst of clients leaves nothing open.

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <latch>
#include <thread>

#include "desktop/app/state_internal.hpp"
#include "desktop_test_support/ipc_fixture.hpp"
#include "desktop_test_support/open_data.hpp"

namespace ashvelins::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using testing::closed_without_reply;
using testing::connect_to;
using testing::envelope;
using testing::frame;
using testing::read_reply;
using testing::send_bytes;
using testing::trusted_host;

// A version-1 status request, the request most tests send.
constexpr std::string_view status_request = R"({"v":1,"id":"s1","type":"status"})";
// The reply to any peer that is not the host, word for word. Its id is null.
constexpr std::string_view not_allowed_reply =
    R"({"error":{"code":"not_allowed","message":"This extension isn't allowed to use )"
    R"(Ashvelins."},"id":null,"ok":false,"v":1})";

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  // lstat reports a link at the path as the link itself. On failure the mode is 0, so S_ISSOCK is
  // false and every mode check fails.
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode;
}

class IpcServerTest : public testing::ServerTest {
 protected:
  // One login, "Mail" for example.com with user "me" and password "hunter2". The clipboard clear
  // time of 15 seconds is echoed by copy replies and by the clipboard double.
  void open_sheet() {
    with_state(*core_, [](CoreState& state) {
      testing::open_workbook(
          state, {testing::credential("s1r2", "Mail", {"example.com"}, "me", "hunter2")});
      state.settings.clipboard_clear_seconds = 15;
    });
  }
};

// ---- The socket file ----

TEST_F(IpcServerTest, AFilePlantedAtTheSocketPathIsReplacedAndTheModesAreTight) {
  // The data directory is opened to everyone and a regular file sits at the socket path. start()
  // must put a socket there with mode 0600 and tighten the directory to 0700.
  fs::permissions(data_dir(), fs::perms::all);
  testing::write_file(socket_path(), "planted");
  start();
  EXPECT_TRUE(S_ISSOCK(mode_of(socket_path())));
  EXPECT_EQ(mode_of(socket_path()) & 07777, 0600u);
  EXPECT_EQ(mode_of(data_dir()) & 07777, 0700u);
}

TEST_F(IpcServerTest, AMissingDataDirectoryIsCreatedPrivate) {
  // The data directory is deleted before start. The server must create it again with mode 0700.
  fs::remove(data_dir());
  start();
  EXPECT_EQ(mode_of(data_dir()) & 07777, 0700u);
  EXPECT_TRUE(S_ISSOCK(mode_of(socket_path())));
}

TEST_F(IpcServerTest, APathTooLongForASocketStartsNoListener) {
  testing::TestRuntime runtime;
  // A 120-character component makes the path longer than a Unix socket address can hold, so serve
  // must fail with ENAMETOOLONG. clipboard is null because no request can reach it.
  const fs::path too_long = dir_ / std::string(120, 'x') / "av.sock";
  browser::Services services{
      .core = core_, .notify = [] {}, .clipboard = nullptr, .blocking = runtime.blocking()};
  const auto served = browser::serve(runtime.context(), std::move(services), {too_long});
  ASSERT_FALSE(served.has_value());
  EXPECT_EQ(served.error().os_error, ENAMETOOLONG);
}

// ---- Who is served ----

TEST_F(IpcServerTest, TheHostBesideTheProgramIsServedAndThePageToldOnce) {
  start();
  const json reply = json::parse(through_host(trusted_host(), status_request));
  EXPECT_EQ(reply["result"]["app"], "running");
  EXPECT_EQ(reply["result"]["state"], "setup");
  // One request through the host gives exactly one notification.
  EXPECT_EQ(notified_.load(), 1);
}

TEST_F(IpcServerTest, ListFillAndCopyTravelThroughTheRealHost) {
  open_sheet();
  start();
  // The three requests are sent before any reply is read. Their replies come back in order on one
  // host connection.
  auto host = run_host(trusted_host());
  ASSERT_TRUE(
      host->send(R"({"v":1,"id":"l1","type":"list_matches","origin":"https://example.com"})"));
  ASSERT_TRUE(host->send(
      R"({"v":1,"id":"f1","type":"get_fill","entry_id":"s1r2","origin":"https://example.com"})"));
  ASSERT_TRUE(host->send(R"({"v":1,"id":"c1","type":"copy","entry_id":"s1r2","field":"password",)"
                         R"("origin":"https://example.com"})"));
  EXPECT_EQ(json::parse(host->read_reply().value_or("null"))["result"]["matches"][0]["title"],
            "Mail");
  EXPECT_EQ(host->read_reply().value_or(""),
            R"({"id":"f1","ok":true,"result":{"password":"hunter2","username":"me"},"v":1})");
  EXPECT_EQ(host->read_reply().value_or(""),
            R"({"id":"c1","ok":true,"result":{"clear_after_seconds":15,"copied":"password"},)"
            R"("v":1})");
  // The copy hands the password to the clipboard together with the clear time, and each of the
  // three requests notifies once.
  EXPECT_EQ(clipboard_.taken(),
            (std::vector<std::pair<std::string, std::uint32_t>>{{"hunter2", 15}}));
  EXPECT_EQ(notified_.load(), 3);

  // The workbook is locked, marked encrypted and closed. A later list_matches answers "locked" and
  // still notifies once more, to 4.
  core_->lock();
  with_state(*core_, [](CoreState& state) { state.settings.excel->encrypted = true; });
  with_state(*core_, [](CoreState& state) { state.open = std::monostate{}; });
  const json locked = json::parse(through_host(
      trusted_host(), R"({"v":1,"id":"l2","type":"list_matches","origin":"https://example.com"})"));
  EXPECT_EQ(locked["error"]["code"], "locked");
  EXPECT_EQ(notified_.load(), 4);
}

TEST_F(IpcServerTest, TheHostThroughASymbolicLinkIsTrusted) {
  start();
  const fs::path link = dir_ / "elsewhere" / "host-link";
  fs::create_directories(link.parent_path());
  // Started through a link in another folder, the process's executable still resolves to the host,
  // so it is served.
  fs::create_symlink(trusted_host(), link);
  EXPECT_EQ(json::parse(through_host(link, status_request))["result"]["app"], "running");
}

TEST_F(IpcServerTest, ACopyOfTheHostElsewhereIsRefusedWithoutReachingCore) {
  start();
  const fs::path copy = dir_ / "elsewhere" / "ashvelins-native-host";
  fs::create_directories(copy.parent_path());
  // A byte-identical copy in another folder is refused, so the decision rests on the path, not the
  // file's contents.
  fs::copy_file(trusted_host(), copy);
  // The application answers not_allowed with id null, which the host turns into internal.
  const json reply = json::parse(through_host(copy, status_request));
  EXPECT_EQ(reply["error"]["code"], "internal");
  EXPECT_EQ(reply["id"], "s1");
  // Nothing reaches Core: no notification and no extension recorded.
  EXPECT_EQ(notified_.load(), 0);
  EXPECT_TRUE(core_->state_view().extensions_seen.empty());
}

TEST_F(IpcServerTest, AHostThatAppearsOrIsReplacedAfterTheStartIsServed) {
  const fs::path host = dir_ / "app" / "ashvelins-native-host";
  fs::create_directories(host.parent_path());
  // The host path comes from a function and is checked again for each connection, so a file that
  // does not exist at start can be served later.
  start(10s, nullptr, [host] { return std::optional<fs::path>(host); });
  const fs::path elsewhere = dir_ / "elsewhere" / "ashvelins-native-host";
  fs::create_directories(elsewhere.parent_path());
  fs::copy_file(trusted_host(), elsewhere);
  const auto answer = [&](const fs::path& program) {
    const json reply = json::parse(through_host(program, status_request));
    return reply.contains("result") ? reply["result"]["app"] : reply["error"]["code"];
  };
  // Before any host file exists, the copy elsewhere is refused like any stranger.
  EXPECT_EQ(answer(elsewhere), "internal");  // no host yet: nobody is

  fs::copy_file(trusted_host(), host);
  EXPECT_EQ(answer(host), "running");
  // An update puts a new file in its place.
  const fs::path update = host.parent_path() / ".ashvelins-native-host.new";
  // A copy renamed over the host gives a new file at the same path, and it is served.
  fs::copy_file(trusted_host(), update);
  fs::rename(update, host);
  EXPECT_EQ(answer(host), "running");
  EXPECT_EQ(answer(elsewhere), "internal");
  // Two requests were served, so there are two notifications. The refused ones add none.
  EXPECT_EQ(notified_.load(), 2);
}

TEST_F(IpcServerTest, OnlyRequestsThatMayWaitGoToTheBlockingPool) {
  open_sheet();
  // The blocking function counts each job and posts it to a two-thread pool, so the test sees
  // which requests are handed off.
  asio::thread_pool pool(2);
  std::atomic<int> jobs{0};
  start(10s, [&](std::move_only_function<void()> job) {
    ++jobs;
    asio::post(pool, std::move(job));
  });
  auto host = run_host(trusted_host());
  const auto ask = [&](std::string_view request) {
    if (!host->send(request)) return json();
    return json::parse(host->read_reply().value_or("null"));
  };
  const std::string_view fill =
      R"({"v":1,"id":"f1","type":"get_fill","entry_id":"s1r2","origin":"https://example.com"})";

  // The first status from a browser is saved to the settings, which makes it job 1.
  EXPECT_EQ(ask(status_request)["ok"], true);  // a new browser, saved to the settings
  EXPECT_EQ(jobs.load(), 1);
  EXPECT_EQ(ask(status_request)["ok"], true);
  const json listed =
      ask(R"({"v":1,"id":"l1","type":"list_matches","origin":"https://example.com"})");
  EXPECT_EQ(listed["result"]["matches"][0]["title"], "Mail");
  EXPECT_EQ(ask(fill)["result"]["password"], "hunter2");
  // The second status, the list and the fill are answered without the pool, so jobs stays at 1.
  EXPECT_EQ(jobs.load(), 1);
  EXPECT_EQ(ask(R"({"v":1,"id":"c1","type":"copy","entry_id":"s1r2","field":"password",)"
                R"("origin":"https://example.com"})")["result"]["copied"],
            "password");
  // The copy goes to the pool as job 2.
  EXPECT_EQ(jobs.load(), 2);

  // While another operation holds the state, a fill waits on the pool, not on the connection.
  std::latch held(1);
  std::latch release(1);
  // The other thread holds the state inside with_state until release counts down.
  std::jthread other([&] {
    with_state(*core_, [&](CoreState&) {
      held.count_down();
      release.wait();
    });
  });
  held.wait();
  ASSERT_TRUE(host->send(fill));
  // While the state is held, the fill is handed to the pool as job 3 instead of waiting on the
  // connection. The poll allows up to 500 tries of 10 ms.
  for (int waited = 0; jobs.load() < 3 && waited < 500; ++waited) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(jobs.load(), 3);
  // Releasing the state lets the pooled fill finish. Six requests have each notified once.
  release.count_down();
  EXPECT_EQ(json::parse(host->read_reply().value_or("null"))["result"]["password"], "hunter2");
  EXPECT_EQ(notified_.load(), 6);
}

TEST_F(IpcServerTest, APlainClientGetsNotAllowedWithIdNullAndOneReplyOnly) {
  start();
  const auto client = connect_to(socket_path());
  ASSERT_TRUE(client.valid());
  const std::string request = frame(envelope(status_request));
  // Two framed requests in one write from a direct client get one not_allowed reply, then the
  // connection closes, so the second is never answered.
  ASSERT_TRUE(send_bytes(client.get(), request + request));
  EXPECT_EQ(read_reply(client.get()).value_or(""), not_allowed_reply);
  EXPECT_TRUE(closed_without_reply(read_reply(client.get())));
  EXPECT_EQ(notified_.load(), 0);
}

TEST_F(IpcServerTest, AProcessOfAnotherUserCannotConnect) {
  // Only the data directory's mode keeps the stranger out: the folders above it are open.
  fs::permissions(dir_.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  start();
  const std::string script =
      "import socket,sys\n"
      "s=socket.socket(socket.AF_UNIX)\n"
      "try:\n"
      "  s.connect(sys.argv[1]); print('connected')\n"
      "except OSError as e:\n"
      "  print(e.errno)\n";
  // setpriv runs Python as another user and group with no supplementary groups. The script prints
  // the errno of a failed connect, or "connected".
  const std::string command =
      "setpriv --reuid=65534 --regid=65534 --clear-groups "
      "/usr/bin/python3 -c \"" +
      script + "\" '" + socket_path().string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  const int status = ::pclose(pipe);
  ASSERT_TRUE(read);
  // The connect must fail with EACCES. Exit status 0 shows the script itself ran.
  EXPECT_EQ(std::string(line), std::to_string(EACCES) + "\n");
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(notified_.load(), 0);
}

// ---- Frames ----

TEST_F(IpcServerTest, SilentAndHalfFramePeersAreDroppedAfterTheTimeOut) {
  // A 300 ms timeout. Three peers send nothing, two bytes alone, or the first 20 bytes of a frame.
  start(300ms);
  const std::string half_body = frame(envelope(status_request)).substr(0, 20);
  for (const std::string& sent : {std::string(), std::string("\x10\x00", 2), half_body}) {
    const auto client = connect_to(socket_path());
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(send_bytes(client.get(), sent));
    const auto started = std::chrono::steady_clock::now();
    // Each peer must be closed with no reply, no sooner than 250 ms and well before 3 s.
    EXPECT_TRUE(closed_without_reply(read_reply(client.get(), 5s))) << sent.size();
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 3s);
  }
  EXPECT_EQ(notified_.load(), 0);
}

TEST_F(IpcServerTest, AFrameOfTheLimitIsReadAndOneByteMoreIsNot) {
  start();
  // The expectation is chosen by comparing each length with envelope_limit. A frame within the
  // limit is read, and being from a plain client it gets not_allowed. A longer frame is closed
  // without a reply.
  for (const std::uint32_t length : {0u, 9216u, 9217u}) {
    const auto client = connect_to(socket_path());
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(send_bytes(client.get(), frame(std::string(length, ' '))));
    const auto reply = read_reply(client.get());
    if (length <= protocol::MessageFrame::envelope_limit) {
      EXPECT_EQ(reply.value_or(""), not_allowed_reply) << length;
    } else {
      EXPECT_TRUE(closed_without_reply(reply)) << length;
    }
  }
}

TEST_F(IpcServerTest, AThousandClientsAtOnceAreAllAnsweredAndNothingStaysOpen) {
  start();
  // Let the server's threads and descriptors settle before counting.
  ASSERT_TRUE(connect_to(socket_path()).valid());
  std::this_thread::sleep_for(100ms);
  const std::size_t before = testing::open_descriptors();

  // 8 threads × 125 connections = 1000 clients.
  constexpr int threads = 8;
  constexpr int per_thread = 125;
  std::atomic<int> answered{0};
  std::atomic<int> connected{0};
  {
    // The jthreads join when this block ends, so answered is final at the check.
    std::vector<std::jthread> clients;
    for (int t = 0; t < threads; ++t) {
      clients.emplace_back([&] {
        std::vector<UniqueFd> sockets;
        for (int i = 0; i < per_thread; ++i) sockets.push_back(connect_to(socket_path()));
        // Every connection is open before the first request goes out.
        ++connected;
        while (connected.load() < threads) std::this_thread::yield();
        const std::string request = frame(envelope(status_request));
        for (const auto& socket : sockets) {
          if (socket.valid()) (void)send_bytes(socket.get(), request);
        }
        for (const auto& socket : sockets) {
          if (socket.valid() && read_reply(socket.get()).value_or("") == not_allowed_reply) {
            ++answered;
          }
        }
      });
    }
  }
  // Every one of the 1000 clients must get not_allowed.
  EXPECT_EQ(answered.load(), threads * per_thread);

  // The server closes its side once a reply is written.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (testing::open_descriptors() > before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(testing::open_descriptors(), before);
}

TEST_F(IpcServerTest, AHandlerJobThatNeverRunsIsAnsweredInternal) {
  // The job is destroyed without ever running, yet the request still gets an "internal" reply and
  // one notification.
  start(10s, [](std::move_only_function<void()> job) {
    // The pool shuts down before it runs the job.
    auto dropped = std::move(job);
  });
  // The first request of a browser goes to the pool: it is saved to the settings.
  const json reply = json::parse(through_host(trusted_host(), status_request));
  EXPECT_EQ(reply["error"]["code"], "internal");
  EXPECT_EQ(notified_.load(), 1);
}

// ---- The peer check ----

TEST(PeerCheck, TheHostPathIsBesideThisProgramAndOnlyItIsTheHost) {
  // The host is the file "ashvelins-native-host" in this test program's own folder.
  const auto host = browser::native_host_path();
  ASSERT_TRUE(host.has_value());
  EXPECT_EQ(host->filename(), "ashvelins-native-host");
  EXPECT_EQ(host->parent_path(), fs::canonical("/proc/self/exe").parent_path());
  EXPECT_TRUE(browser::NativeHostIdentity().matches(host->string()));
  // No path, this program's own path, and the host path with " (deleted)" appended all fail to
  // match.
  EXPECT_FALSE(browser::NativeHostIdentity().matches(std::nullopt));
  EXPECT_FALSE(browser::NativeHostIdentity().matches("/proc/self/exe"));
  EXPECT_FALSE(browser::NativeHostIdentity().matches(host->string() + " (deleted)"));
}

TEST(PeerCheck, AnExecutableReplacedWhileRunningIsNoExecutable) {
  testing::TempDir dir;
  const fs::path program = dir / "sleeper";
  // A copy of /bin/sleep runs as "sleeper". Its file is then removed while it runs, so
  // peer_executable must give nothing for that process.
  fs::copy_file("/bin/sleep", program);
  testing::HostProcess sleeper(program, {"30"}, dir.path());
  EXPECT_EQ(browser::peer_executable(::getpid()), fs::canonical("/proc/self/exe").string());
  fs::remove(program);
  // The child's pid is not exposed by the harness: find it among our children.
  std::optional<std::string> found;
  // Numeric /proc entries are processes. Their stat file begins with the pid, the command in
  // parentheses, the state and the parent pid.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string pid, command, state, parent;
    stat >> pid >> command >> state >> parent;
    if (parent == std::to_string(::getpid()) && command == "(sleeper)") {
      found = browser::peer_executable(std::stoi(pid));
      ASSERT_FALSE(found.has_value()) << *found;
      return;
    }
  }
  FAIL() << "the child was not found";
}

TEST(PeerCheck, TheHostIsResolvedAgainWhenItAppearsMovesOrIsReplaced) {
  testing::TempDir dir;
  const fs::path host = dir / "app" / "ashvelins-native-host";
  fs::create_directories(host.parent_path());
  // The identity takes its host path from a function and resolves it again on each check.
  browser::NativeHostIdentity identity([host] { return std::optional<fs::path>(host); });
  const fs::path stranger = dir / "stranger";
  testing::write_file(stranger, "stranger");
  // The host path does not exist yet, so nothing matches.
  EXPECT_FALSE(identity.matches(stranger.string()));  // no host yet

  testing::write_file(host, "host");
  EXPECT_TRUE(identity.matches(host.string()));
  EXPECT_FALSE(identity.matches(stranger.string()));

  // Moved away, with a link in its place: the link's target is the host.
  const fs::path moved = dir / "moved";
  fs::rename(host, moved);
  fs::create_symlink(moved, host);
  // After the move a link stands at the host path, and its target counts as the host.
  EXPECT_TRUE(identity.matches(moved.string()));

  // Linked elsewhere: the former target, still there, is the host no longer.
  const fs::path other = dir / "other";
  testing::write_file(other, "other");
  fs::remove(host);
  fs::create_symlink(other, host);
  // Once the link points elsewhere, the former target no longer matches. The new target and the
  // link path do.
  EXPECT_FALSE(identity.matches(moved.string()));
  EXPECT_TRUE(identity.matches(other.string()));
  EXPECT_TRUE(identity.matches(host.string()));

  // A plain file again, at the same path.
  fs::remove(host);
  testing::write_file(host, "new host");
  // With a plain file at the path again, only that path matches.
  EXPECT_FALSE(identity.matches(other.string()));
  EXPECT_TRUE(identity.matches(host.string()));
  EXPECT_FALSE(identity.matches(std::nullopt));
}

// ---- The verdict on a frame ----

std::string replace_once(std::string text, std::string_view from, std::string_view to) {
  // Only the first occurrence is replaced. When it is missing, a failure is recorded and the text
  // comes back unchanged, so the case still runs.
  const auto at = text.find(from);
  if (at == std::string::npos) ADD_FAILURE() << "no " << from << " in " << text;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

std::string unsupported_version(std::string_view id) {
  // The expected refusal for any version but 1, keeping the request's id.
  return R"({"error":{"code":"unsupported_version","message":"The Ashvelins app and extension )"
         R"(versions don't match. Please update both."},"id":")" +
         std::string(id) + R"(","ok":false,"v":1})";
}

TEST(JudgeFrame, EveryRefusalIsARepliedErrorAndAGoodEnvelopeGoesOn) {
  const std::string bad_request_null =
      R"({"error":{"code":"bad_request","message":"The request was not valid."},)"
      R"("id":null,"ok":false,"v":1})";
  // judge_frame gives either an Envelope to pass on or a SecretString holding the reply to send.
  // expected names which one, and if a reply, its exact text.
  const struct {
    std::string frame;
    bool trusted;
    std::string expected;  // the reply, or "envelope"
  } cases[] = {
      {envelope(status_request), true, "envelope"},
      {envelope(status_request), false, std::string(not_allowed_reply)},
      {"", true,
       R"({"error":{"code":"bad_request","message":"The request was not valid."},)"
       R"("id":null,"ok":false,"v":1})"},
      {envelope(R"({"v":1,"id":"x1","type":"Status"})"), true,
       R"({"error":{"code":"bad_request","message":"The request was not valid."},)"
       R"("id":"x1","ok":false,"v":1})"},
      {R"({"caller":{"browser":"chrome","extension":"chrome-extension://x/"},)"
       R"("request":{"v":1,"id":"x2","type":"status"},"v":1})",
       true,
       R"({"error":{"code":"not_allowed","message":"This extension isn't allowed to use )"
       R"(Ashvelins."},"id":"x2","ok":false,"v":1})"},
      // A member given twice is refused wherever it is, whichever value would pass.
      {replace_once(envelope(status_request), R"("v":1})", R"("v":2,"v":1})"), true,
       bad_request_null},
      {envelope(R"({"v":2,"v":1,"id":"x3","type":"status"})"), true, bad_request_null},
      {envelope(R"({"v":1,"id":"x3","type":"status","type":"status"})"), true, bad_request_null},
      {replace_once(envelope(status_request), R"("browser":"chrome",)",
                    R"("browser":"firefox","browser":"chrome",)"),
       true, bad_request_null},
      // Any integer but 1 is another version, "-0" and integers beyond 64 bits among them.
      {envelope(R"({"v":-0,"id":"x4","type":"status"})"), true, unsupported_version("x4")},
      {envelope(R"({"v":18446744073709551617,"id":"x5","type":"status"})"), true,
       unsupported_version("x5")},
      {envelope(R"({"v":1.0,"id":"x6","type":"status"})"), true,
       R"({"error":{"code":"bad_request","message":"The request was not valid."},)"
       R"("id":"x6","ok":false,"v":1})"},
      // A number beyond the range of a double is still a number: the refusal keeps the id.
      {envelope(R"({"v":-1e400,"id":"x7","type":"status"})"), true,
       R"({"error":{"code":"bad_request","message":"The request was not valid."},)"
       R"("id":"x7","ok":false,"v":1})"},
      {envelope(R"({"v":1,"id":"x8","type":"status","x":1e400})"), true,
       R"({"error":{"code":"bad_request","message":"The request was not valid."},)"
       R"("id":"x8","ok":false,"v":1})"},
  };
  for (const auto& test : cases) {
    const auto verdict = browser::judge_frame(as_bytes(test.frame), test.trusted);
    if (test.expected == "envelope") {
      EXPECT_TRUE(std::holds_alternative<protocol::Envelope>(verdict)) << test.frame;
    } else {
      ASSERT_TRUE(std::holds_alternative<SecretString>(verdict)) << test.frame;
      EXPECT_EQ(std::get<SecretString>(verdict).view(), test.expected);
    }
  }
}

}  // namespace
}  // namespace ashvelins::desktop
