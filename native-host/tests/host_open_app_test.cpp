// open_app: the host starts the desktop application found beside its own executable (a
// stand-in script here, beside a copy of the host), detached and without waiting for it.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "native-host/host.hpp"
#include "support/host_fixture.hpp"

namespace ashvelins::host::testing {
namespace {

namespace fs = std::filesystem;

// Records how it was started in "ran-<its name>" beside itself, then stays running.
constexpr std::string_view stand_in_script = R"(#!/bin/sh
here=$(dirname "$0")
name=$(basename "$0")
args=$#
session=$(cut -d' ' -f6 /proc/$$/stat)
stdin=$(readlink /proc/$$/fd/0)
stdout=$(readlink /proc/$$/fd/1)
stderr=$(readlink /proc/$$/fd/2)
if [ -e /proc/$$/fd/5 ]; then fd5=open; else fd5=closed; fi
ignored=$(awk '/^SigIgn/ {print $2}' /proc/$$/status)
blocked=$(awk '/^SigBlk/ {print $2}' /proc/$$/status)
printf 'args=%s\npid=%s\nsession=%s\nstdin=%s\nstdout=%s\nstderr=%s\nfd5=%s\n' \
  "$args" "$$" "$session" "$stdin" "$stdout" "$stderr" "$fd5" > "$here/ran-$name.tmp"
printf 'ignored=%s\nblocked=%s\n' "$ignored" "$blocked" >> "$here/ran-$name.tmp"
mv "$here/ran-$name.tmp" "$here/ran-$name"
exec sleep 60
)";

// Checks that an open_app request makes the host start the desktop program found beside its own
// executable. The program is a shell script that records how it was started in a ran-<name> file
// and then sleeps. Each case copies the host into a fresh folder, arranges what lies beside it,
// sends one open_app envelope and compares the reply. When a program should run, the test parses
// its record, checks the launch conditions and kills the process. A final test starts the host
// through a symlink.
void write_stand_in(const fs::path& path, fs::perms perms = fs::perms::owner_all) {
  ashvelins::testing::write_file(path, stand_in_script);
  fs::permissions(path, perms);
}

// The host program copied into `dir`, as an installation would place it.
fs::path copy_host_into(const fs::path& dir) {
  // The copy keeps the installed name and gets owner rwx so it can run; copy_file with default
  // options throws if the target exists, so each call needs a fresh folder.
  const auto copy = dir / "ashvelins-native-host";
  fs::copy_file(ASHVELINS_HOST_PROGRAM, copy);
  fs::permissions(copy, fs::perms::owner_all);
  return copy;
}

// The stand-in's record as key=value pairs, once it has written it (up to 10 seconds).
std::map<std::string, std::string> wait_for_record(const fs::path& record) {
  // Polls 1000 times at 10 ms, about 10 s; checking existence is enough because the script writes
  // a .tmp file and renames it, so the record never appears half written.
  for (int i = 0; i < 1000 && !fs::exists(record); ++i) std::this_thread::sleep_for(10ms);
  std::map<std::string, std::string> values;
  std::istringstream lines(ashvelins::testing::read_file(record));
  for (std::string line; std::getline(lines, line);) {
    // Lines without '=' are skipped; "args=0" gives key "args" and value "0", and only the first
    // '=' splits, so a value may hold more.
    const auto equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// One installation layout: arrange fills the folder beside the host copy, and started names the
// file whose ran- record must appear, or is empty when open_app must fail.
struct LaunchCase {
  std::string name;
  std::function<void(const fs::path& dir)> arrange;
  std::optional<std::string> started;  // the file that must run; nothing: none can
};

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const LaunchCase& launch, std::ostream* out) { *out << launch.name; }

std::vector<LaunchCase> launch_cases() {
  return {
      {"DesktopProgramBeside",
       [](const fs::path& dir) { write_stand_in(dir / "ashvelins-desktop"); }, "ashvelins-desktop"},
      {"FirstNameWins",
       [](const fs::path& dir) {
         write_stand_in(dir / "Ashvelins");
         write_stand_in(dir / "ashvelins-desktop");
       },
       "Ashvelins"},
      {"LinkToAProgram",
       [](const fs::path& dir) {
         // The script names and places its record from $0, so when run through this link the
         // record appears beside the link as ran-ashvelins-desktop.
         fs::create_directory(dir / "elsewhere");
         write_stand_in(dir / "elsewhere" / "real");
         fs::create_symlink(dir / "elsewhere" / "real", dir / "ashvelins-desktop");
       },
       "ashvelins-desktop"},
      {"NothingBeside", [](const fs::path&) {}, std::nullopt},
      {"DirectoryOfThatName",
       [](const fs::path& dir) { fs::create_directory(dir / "ashvelins-desktop"); }, std::nullopt},
      {"NotExecutable",
       [](const fs::path& dir) {
         // A script with no execute bit must not be run, so the host reports failure.
         write_stand_in(dir / "ashvelins-desktop", fs::perms::owner_read | fs::perms::owner_write);
       },
       std::nullopt},
  };
}

class HostOpenApp : public HostTest, public ::testing::WithParamInterface<LaunchCase> {
 protected:
  ashvelins::testing::TempDir install_;
};

TEST_P(HostOpenApp, StartsTheApplicationBesideItselfWithoutWaitingOrNeverTouchesTheSocket) {
  const auto& launch = GetParam();
  const auto program = copy_host_into(install_.path());
  launch.arrange(install_.path());
  ScriptedApp app(socket_path(), {});  // running or not, open_app never connects

  // A descriptor the browser left open must not reach the application.
  int leaked[2];
  ASSERT_EQ(::pipe(leaked), 0);
  // The pipe's read end is given to start so the host inherits an extra open descriptor; the fd5
  // check below expects nothing of that kind to reach the application.
  auto host = start({allowed_chrome_origin()}, program, leaked[0]);
  ::close(leaked[0]);
  ::close(leaked[1]);

  ASSERT_TRUE(host->send(R"({"v":1,"id":"o1","type":"open_app"})"));
  const auto reply = host->read_reply(10s);  // the stand-in runs for a minute
  finish(*host);
  EXPECT_TRUE(app.envelopes().empty());

  if (!launch.started) {
    EXPECT_EQ(reply, error_reply("o1", "internal", open_app_failed_message));
    return;
  }
  EXPECT_EQ(reply, R"({"id":"o1","ok":true,"result":{"launched":true},"v":1})");
  auto record = wait_for_record(install_ / ("ran-" + *launch.started));
  ASSERT_FALSE(record["pid"].empty());
  const pid_t pid = std::stoi(record["pid"]);
  // Signal 0 only tests that the process exists; it must still be alive after finish has ended the
  // host.
  EXPECT_EQ(::kill(pid, 0), 0) << "the host must not wait for the application";
  ::kill(pid, SIGTERM);
  EXPECT_EQ(record["args"], "0");
  // The sixth field of /proc stat is the session id, which equals the pid only for a session
  // leader, so the program must have been put in a new session.
  EXPECT_EQ(record["session"], record["pid"]) << "a session of its own";
  EXPECT_EQ(record["stdin"], "/dev/null");
  EXPECT_EQ(record["stdout"], "/dev/null");
  EXPECT_EQ(record["stderr"], "/dev/null");
  EXPECT_EQ(record["fd5"], "closed");
  // The host ignores SIGPIPE and SIGCHLD for itself; the application gets the defaults.
  const auto ignored = std::stoull(record["ignored"], nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
  EXPECT_EQ(ignored & (1ull << (SIGCHLD - 1)), 0u);
  EXPECT_EQ(std::stoull(record["blocked"], nullptr, 16), 0u);
  // In every started case the other known name must leave no record, so in FirstNameWins the
  // program that lost never ran.
  for (const auto& other : {"Ashvelins", "ashvelins-desktop"}) {
    if (other != *launch.started) {
      EXPECT_FALSE(fs::exists(install_ / ("ran-" + std::string(other))));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Installations, HostOpenApp, ::testing::ValuesIn(launch_cases()),
                         [](const auto& test) { return test.param.name; });

TEST_F(HostTest, AHostStartedThroughALinkStartsTheApplicationBesideTheRealFile) {
  ashvelins::testing::TempDir install;
  ashvelins::testing::TempDir linked;
  const auto program = copy_host_into(install.path());
  write_stand_in(install / "ashvelins-desktop");
  write_stand_in(linked / "ashvelins-desktop");
  // Both folders hold an identical script, so only which folder gets the record shows where the
  // host looked for the program.
  fs::create_symlink(program, linked / "ashvelins-native-host");

  auto host = start({allowed_chrome_origin()}, linked / "ashvelins-native-host");
  ASSERT_TRUE(host->send(R"({"v":1,"id":"o1","type":"open_app"})"));
  EXPECT_EQ(host->read_reply(10s), R"({"id":"o1","ok":true,"result":{"launched":true},"v":1})");
  finish(*host);

  auto record = wait_for_record(install / "ran-ashvelins-desktop");
  ASSERT_FALSE(record["pid"].empty());
  ::kill(std::stoi(record["pid"]), SIGTERM);
  // The script beside the link must not have run, so the host used the folder of the file the link
  // points to.
  EXPECT_FALSE(fs::exists(linked / "ran-ashvelins-desktop"));
}

}  // namespace
}  // namespace ashvelins::host::testing
