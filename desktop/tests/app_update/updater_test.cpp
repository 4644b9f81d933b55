// The updater against the local HTTPS server of the self-update tests: what each check and
// each installation leaves in the status, the page's events and the message; and the
// background schedule on a clock that the test moves.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/clock.hpp"
#include "core/version.hpp"
#include "desktop/app_update/updater.hpp"
#include "desktop_test_support/app_error_printer.hpp"
#include "desktop_test_support/core_fixture.hpp"
#include "update_test_support/update_fixture.hpp"

namespace ashvelins::desktop::app_update {
namespace {

namespace fs = std::filesystem;
namespace server_support = update::testing;
using Entry = server_support::ArchiveEntry;
using Type = server_support::ArchiveEntry::Type;

using Kind = AppError::Kind;

// Errors made from a kind alone, compared as whole values against what check and install return.
// Through message(), security_failure also gives the text that a refused signature leaves in the
// UpdateFailed status.
const AppError security_failure(Kind::UpdateFailedSecurityCheck);
const AppError download_unfinished(Kind::UpdateDownloadUnfinished);
const AppError already_installing(Kind::AlreadyInstalling);

// Builds the complete UpdateNotInstalled error, with the configured website and a reason, so a
// test can compare an installation's error in full. restart_failed and the escaping archive test
// both rely on it.
AppError not_installed(const std::string& reason) {
  return {Kind::UpdateNotInstalled, "ashvelins.invalid", reason};
}

// The manifest's platform key for the build machine: "linux-x86_64", or "linux-aarch64" when
// compiled for aarch64. manifest() uses it as the default target, so the updater finds its own
// entry, while a key such as "plan9-mips" leaves it with no entry.
std::string platform_key() {
  std::string machine = "x86_64";
#if defined(__aarch64__)
  machine = "aarch64";
#endif
  return "linux-" + machine;
}

// The page's side: every event, in order ("state-changed" or the percentage).
class PageEvents {
 public:
  // Each call of the returned function appends "state-changed". It captures this, so it must not
  // be called after this PageEvents is gone.
  StateNotifier notifier() {
    return [this] { push("state-changed"); };
  }
  // Each reported percentage is stored as its decimal text, so one list holds "30" and
  // "state-changed" in the order they arrived.
  ProgressEmitter progress() {
    return [this](std::uint32_t percent) { push(std::to_string(percent)); };
  }
  // Hands back everything recorded so far and leaves the list empty. Tests call it before an
  // action to drop earlier events, so each comparison covers only that action.
  std::vector<std::string> take() {
    std::lock_guard guard(mutex_);
    return std::exchange(events_, {});
  }
  // Blocks until some event arrived.
  void wait_for_any() {
    // The predicate form returns at once if an event was pushed before the wait began, and it
    // ignores spurious wake-ups; it does not clear the list.
    std::unique_lock guard(mutex_);
    arrived_.wait(guard, [this] { return !events_.empty(); });
  }

 private:
  // The mutex orders pushes from an installing thread against take() on the test thread. The lock
  // is released before notify_all, so a woken waiter can take it at once.
  void push(std::string event) {
    {
      std::lock_guard guard(mutex_);
      events_.push_back(std::move(event));
    }
    arrived_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> events_;
};

class UpdaterTest : public testing::CoreTest {
 protected:
  // The folder, both keys and the HTTPS server are shared by every test and made once. The keys
  // and the served files live under scratch_, so it comes first. Trusting the test CA lets the
  // updater accept the local server's certificate.
  static void SetUpTestSuite() {
    scratch_ = new server_support::TempDir();
    key_ = new server_support::SigningKey(server_support::make_key(scratch_->path(), "release"));
    other_key_ =
        new server_support::SigningKey(server_support::make_key(scratch_->path(), "other"));
    server_ = new server_support::UpdateServer(scratch_->path());
    server_support::trust_test_ca(server_->ca());
  }
  // Deletes in reverse order of creation, so the temporary folder holding the keys and the served
  // files goes last.
  static void TearDownTestSuite() {
    delete server_;
    delete other_key_;
    delete key_;
    delete scratch_;
  }

  // Each test starts with an installation holding only the old program, which prints "old".
  void SetUp() override {
    // Checked first because every test talks to this server.
    ASSERT_TRUE(server_->running());
    installation_ = scratch_->path() / "apps" / "app";
    // Removing the parent "apps" folder wipes whatever an earlier test's installation wrote there.
    fs::remove_all(installation_.parent_path());
    server_support::write_file(installation_ / restart_program, "#!/bin/sh\necho old\n");
    fs::permissions(installation_ / restart_program, fs::perms(0755));
    // The configuration points at latest.json on the local server and trusts the release key.
    // other_key_ is never configured, so its signatures must be refused.
    config_ = Config{.endpoint = server_->url("/files/latest.json"),
                     .public_key = key_->configured,
                     .server_host = "localhost",
                     .website = "ashvelins.invalid",
                     .installation = installation_,
                     .target = {}};
  }

  // Builds the manifest text by concatenation with no escaping. notes_json is inserted raw, so
  // callers pass a quoted JSON string or null. For example, manifest("0.2.0", url, "sig", "null")
  // announces 0.2.0 with null notes and one platform entry, under platform_key(), carrying that
  // url and signature.
  static std::string manifest(const std::string& version, const std::string& package_url,
                              const std::string& signature, const std::string& notes_json,
                              const std::string& target = platform_key()) {
    return R"({"version":")" + version + R"(","notes":)" + notes_json +
           R"(,"pub_date":"2026-12-16T15:00:00Z","platforms":{")" + target + R"(":{"url":")" +
           package_url + R"(","signature":")" + signature + R"("}}})";
  }
  // Files land under the server root. Only the default name latest.json is fetched through SetUp's
  // endpoint; other names need config_.endpoint changed.
  static void publish(const std::string& json, const std::string& name = "latest.json") {
    server_support::write_file(server_->root() / name, json);
  }
  // A package of `entries` at /files/NAME and a manifest announcing it as 0.2.0, the package
  // fetched through `package_path` (default /files/NAME) with `signature` (default: the
  // release key's, naming 0.2.0).
  static void publish_package(const std::string& name, const std::vector<Entry>& entries,
                              std::optional<std::string> signature = std::nullopt,
                              const std::string& package_path = {}) {
    // The archive is written first because the default signature is computed from the file at this
    // path.
    server_support::write_archive(server_->root() / name, entries);
    if (!signature)
      signature = server_support::sign(*key_, server_->root() / name, "version:0.2.0");
    // A non-empty package_path points the manifest at another server path for the same file. The
    // download tests use this for /nolength/ and /cut/.
    publish(manifest("0.2.0", server_->url(package_path.empty() ? "/files/" + name : package_path),
                     *signature, "\"Fixes.\""));
  }
  // 1000 bytes at /chunks, which the server sends as 300, 300, 300 and 100 bytes a quarter
  // second apart, announced as 0.2.0 and signed as they are: only the installation refuses them.
  static void publish_chunked_package() {
    // The manifest points at /chunks, but the signature is made from x1000 with the release key.
    // The progress events then follow the chunks: 300 of 1000 bytes gives 30, 600 gives 60, 900
    // gives 90 and 1000 gives 100.
    server_support::write_file(server_->root() / "x1000", std::string(1000, 'x'));
    publish(manifest("0.2.0", server_->url("/chunks"),
                     server_support::sign(*key_, server_->root() / "x1000", "version:0.2.0"),
                     "null"));
  }
  // A folder entry plus the new program at mode 0755. After a successful extraction,
  // installed_program() reads "echo new 0.2.0" in place of SetUp's "echo old".
  static std::vector<Entry> good_package() {
    return {{Type::Folder, "./", "", 0755},
            {Type::File, "./bin/ashvelins-desktop", "#!/bin/sh\necho new 0.2.0\n", 0755}};
  }

  // The background flag changes what reaches the page. Per the tests below, a background check
  // that finds nothing emits one change instead of two, and a failed one emits none.
  Result<std::optional<std::string>> run_check(bool background = false) {
    return check(*core_, pending_, config_, events_.notifier(), background);
  }

  // Installs with a restart that records the program and whether Core was locked by then,
  // and fails as a restart that could not start the program does.
  Result<void> run_install() {
    // Never really restarts. Returning RestartFailed makes install come back inside this process,
    // so a test can inspect the files, the lock and the status afterwards.
    return install(*core_, pending_, config_, events_.notifier(), events_.progress(),
                   [this](const fs::path& program) {
                     restarted_ = program;
                     locked_at_restart_ = core_->state_view().lock == LockState::locked;
                     return update::UpdateError{update::UpdateError::Kind::RestartFailed, "test"};
                   });
  }
  // The AppError that install returns for the RestartFailed above; "(test)" is that UpdateError's
  // text.
  static AppError restart_failed() {
    return not_installed("the new version could not be started (test)");
  }

  // SetUp's "echo old" script unless an installation replaced it.
  [[nodiscard]] std::string installed_program() const {
    return server_support::read_file(installation_ / restart_program);
  }

  // Static so that SetUpTestSuite can fill them once for all tests; the suite hooks create and
  // delete them.
  static inline server_support::TempDir* scratch_ = nullptr;
  static inline server_support::SigningKey* key_ = nullptr;
  static inline server_support::SigningKey* other_key_ = nullptr;
  static inline server_support::UpdateServer* server_ = nullptr;
  fs::path installation_;
  Config config_;
  // Holds the update found by the last check and the installing flag, which check and install both
  // consult.
  Pending pending_;
  PageEvents events_;
  // Stays empty unless install reaches the restart. Tests assert that it is empty to show the
  // installation stopped before restarting.
  std::optional<fs::path> restarted_;
  // Recorded inside the restart callback, so it shows whether Core was locked before the new
  // program would start.
  bool locked_at_restart_ = false;
};

// Expected event lists: an interactive check emits "checking" and then its result.
const std::vector<std::string> one_change = {"state-changed"};
const std::vector<std::string> two_changes = {"state-changed", "state-changed"};

// ---- The check ----

TEST_F(UpdaterTest, NewerVersionBecomesAvailableWithItsNotes) {
  // The notes keep their leading spaces and trailing newline; only blank notes become none.
  publish(manifest("0.2.0", server_->url("/files/pkg.tar.gz"), "sig", "\"  Fixes.\\n\""));
  const auto found = run_check();
  ASSERT_TRUE(found) << message(found.error());
  EXPECT_EQ(*found, "0.2.0");
  EXPECT_EQ(core_->update_status(),
            UpdateStatus(UpdateAvailable{.version = "0.2.0", .notes = "  Fixes.\n"}));
  EXPECT_EQ(events_.take(), two_changes);  // checking, available
  ASSERT_TRUE(pending_.found_update());
  EXPECT_EQ(pending_.found_update()->url(), server_->url("/files/pkg.tar.gz"));
  // The request log holds one line per request: the path, a tab, the User-Agent and a newline.
  // This finds the check's request carrying the product name and product_version().
  EXPECT_NE(server_->requests().find("/files/latest.json\tAshvelins/" +
                                     std::string(product_version()) + "\n"),
            std::string::npos);
}

TEST_F(UpdaterTest, NotesOfBlanksOrNoneAreNoNotes) {
  // Whitespace only, JSON null and an empty string: each must give nullopt.
  for (const char* notes : {"\" \\n\\t \\r\\n\"", "null", "\"\""}) {
    publish(manifest("0.2.0", server_->url("/files/pkg.tar.gz"), "sig", notes));
    ASSERT_TRUE(run_check(/*background=*/true));
    EXPECT_EQ(core_->update_status(),
              UpdateStatus(UpdateAvailable{.version = "0.2.0", .notes = std::nullopt}))
        << notes;
  }
}

TEST_F(UpdaterTest, NothingNewerIsUpToDateAndForgetsTheStoredUpdate) {
  const struct {
    const char* what;
    std::string endpoint_path;
    std::string manifest;
  } cases[] = {
      {"same version", "/files/same.json",
       manifest(std::string(product_version()), server_->url("/files/p"), "sig", "null")},
      {"204", "/status/204", ""},
      {"no entry for this platform", "/files/elsewhere.json",
       manifest("0.2.0", server_->url("/files/p"), "sig", "null", "plan9-mips")},
  };
  // Every case runs as an interactive and as a background check.
  for (const bool background : {false, true}) {
    for (const auto& item : cases) {
      // An update is stored first, so each case shows it being forgotten.
      publish(manifest("0.2.0", server_->url("/files/p"), "sig", "null"));
      ASSERT_TRUE(run_check(true));
      ASSERT_TRUE(pending_.found_update());
      events_.take();

      // substr(7) drops the seven characters of "/files/": "/files/same.json" gives "same.json".
      // The 204 case publishes nothing.
      if (!item.manifest.empty()) publish(item.manifest, item.endpoint_path.substr(7));
      config_.endpoint = server_->url(item.endpoint_path);
      // Moving the clock 7 seconds gives this check a checked_at that differs from the previous
      // one's.
      time_.now += 7;
      const auto found = run_check(background);
      ASSERT_TRUE(found) << item.what << ": " << message(found.error());
      EXPECT_FALSE(*found) << item.what;
      EXPECT_EQ(core_->update_status(),
                UpdateStatus(UpdateUpToDate{.checked_at = clock::format_rfc3339(time_.now)}))
          << item.what;
      EXPECT_FALSE(pending_.found_update()) << item.what;
      EXPECT_EQ(events_.take(), background ? one_change : two_changes) << item.what;
      // Restored so the next case's setup check finds 0.2.0 again.
      config_.endpoint = server_->url("/files/latest.json");
    }
  }
}

TEST_F(UpdaterTest, FailedCheckRestoresTheStatusAndKeepsTheStoredUpdate) {
  // A file that is not JSON, for the "not a manifest" case.
  publish("this is not json", "garbage.json");
  const struct {
    const char* what;
    std::string endpoint;
    fs::path installation;
    Kind kind;
    std::string message;
  } cases[] = {
      {"failing status", server_->url("/status/500"), installation_, Kind::UpdateServerEmpty,
       "localhost has no update information right now. Please try again later."},
      {"missing manifest", server_->url("/files/missing.json"), installation_,
       Kind::UpdateServerEmpty,
       "localhost has no update information right now. Please try again later."},
      {"no server", "https://localhost:1/latest.json", installation_, Kind::UpdateServerUnreachable,
       "Couldn't reach localhost. Check your internet connection and try again."},
      {"not a manifest", server_->url("/files/garbage.json"), installation_,
       Kind::UpdateCheckFailed,
       "Ashvelins couldn't check for updates (the release manifest is not valid"},
      {"unusable configuration", server_->url("/files/latest.json"), "relative/app",
       Kind::UpdateCheckFailed,
       "Ashvelins couldn't check for updates (the installation folder cannot be updated"},
  };
  // The status and the stored update from this check must survive every failing case below.
  publish(manifest("0.2.0", server_->url("/files/p"), "sig", "null"));
  ASSERT_TRUE(run_check());
  const UpdateStatus before = core_->update_status();
  for (const bool background : {false, true}) {
    for (const auto& item : cases) {
      // Drops the previous case's events.
      events_.take();
      config_.endpoint = item.endpoint;
      // The relative installation folder makes the configuration unusable, while the endpoint
      // stays valid.
      config_.installation = item.installation;
      const auto found = run_check(background);
      ASSERT_FALSE(found) << item.what;
      EXPECT_EQ(found.error().kind, item.kind) << item.what;
      const std::string text = message(found.error());
      // Only the start is compared, because some messages continue with further detail. The final
      // period is checked separately.
      EXPECT_TRUE(text.starts_with(item.message)) << text;
      EXPECT_TRUE(text.ends_with(".")) << text;
      EXPECT_EQ(core_->update_status(), before) << item.what;
      ASSERT_TRUE(pending_.found_update()) << item.what;
      EXPECT_EQ(pending_.found_update()->version(), "0.2.0");
      // Interactive: checking, then back; in the background nothing changed.
      EXPECT_EQ(events_.take(), background ? std::vector<std::string>{} : two_changes) << item.what;
    }
  }
}

TEST_F(UpdaterTest, CheckRefusesWhileInstalling) {
  // Setting the flag directly stands for an installation under way.
  pending_.installing = true;
  // An unchanged request log afterwards shows the refused check made no request.
  const std::string requests = server_->requests();
  const auto found = run_check();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), already_installing);
  EXPECT_EQ(core_->update_status(), UpdateStatus(UpdateUnknown{}));
  EXPECT_TRUE(events_.take().empty());
  EXPECT_EQ(server_->requests(), requests);
}

// ---- The installation ----

TEST_F(UpdaterTest, InstallsLocksAndRestartsTheNewProgram) {
  // A vault is created so that the lock before the restart can be observed.
  create_vault();
  publish_package("good.tar.gz", good_package());
  ASSERT_TRUE(run_check());
  events_.take();

  // The test's restart fails every time, so even a complete installation returns an error here.
  const auto installed = run_install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), restart_failed());
  EXPECT_EQ(installed_program(), "#!/bin/sh\necho new 0.2.0\n");
  EXPECT_EQ(restarted_, installation_ / "bin" / "ashvelins-desktop");
  EXPECT_TRUE(locked_at_restart_);
  EXPECT_NE(server_->requests().find("/files/good.tar.gz\tAshvelins/" +
                                     std::string(product_version()) + "\n"),
            std::string::npos);
  // installing, the whole package in one piece, and the failed restart.
  EXPECT_EQ(events_.take(), (std::vector<std::string>{"state-changed", "100", "state-changed"}));
  // The flag is released after the failed restart, so a later install is not refused.
  EXPECT_FALSE(pending_.installing);
}

TEST_F(UpdaterTest, ProgressFollowsTheChunks) {
  // 1000 bytes announced and sent as 300, 300, 300 and 100 bytes; signed as they are, so
  // only the installation refuses them.
  publish_chunked_package();
  // Clears the check's events so the list below holds only the installation's.
  ASSERT_TRUE(run_check());
  events_.take();
  const auto installed = run_install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().kind, Kind::UpdateNotInstalled);
  // Prefix only: the x bytes download and pass the signature but are not an archive.
  EXPECT_TRUE(installed.error().reason.starts_with("the package is not a usable archive"))
      << message(installed.error());
  EXPECT_EQ(events_.take(),
            (std::vector<std::string>{"state-changed", "30", "60", "90", "100", "state-changed"}));
  // The failed status keeps the announced version and the same text the error gives.
  EXPECT_EQ(core_->update_status(),
            UpdateStatus(UpdateFailed{.version = "0.2.0", .message = message(installed.error())}));
  // A refused package never reaches the restart.
  EXPECT_FALSE(restarted_);
}

TEST_F(UpdaterTest, DownloadWithoutLengthInstallsWithoutProgress) {
  // The good package, signed as usual, fetched through /nolength/.
  publish_package("nolength.tar.gz", good_package(), std::nullopt, "/nolength/nolength.tar.gz");
  ASSERT_TRUE(run_check());
  events_.take();
  const auto installed = run_install();
  // The restart error means download and extraction both succeeded.
  EXPECT_EQ(installed.error(), restart_failed());
  EXPECT_EQ(installed_program(), "#!/bin/sh\necho new 0.2.0\n");
  EXPECT_EQ(events_.take(), two_changes);  // installing, failed restart: no percentages
}

TEST_F(UpdaterTest, CutOffDownloadFailsAndCanBeTriedAgain) {
  // The same package through /cut/.
  publish_package("cut.tar.gz", good_package(), std::nullopt, "/cut/cut.tar.gz");
  ASSERT_TRUE(run_check());
  // Two attempts show that a failure leaves nothing that refuses the next one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    events_.take();
    const auto installed = run_install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), download_unfinished);
    EXPECT_EQ(core_->update_status(),
              UpdateStatus(UpdateFailed{.version = "0.2.0",
                                        .message = "The download didn\u2019t finish. Check your "
                                                   "internet connection and try again."}));
    EXPECT_FALSE(pending_.installing);
    EXPECT_TRUE(pending_.found_update());
    const auto events = events_.take();
    // Only the first and last events are fixed. Percentages in between depend on how much arrived
    // before the cut.
    ASSERT_GE(events.size(), 2U);
    EXPECT_EQ(events.front(), "state-changed");
    EXPECT_EQ(events.back(), "state-changed");
  }
  // Neither attempt replaced the old program.
  EXPECT_EQ(installed_program(), "#!/bin/sh\necho old\n");
}

// A download that trickles ends at the time-out (one second here) like any broken download,
// and leaves nothing that refuses the next check or installation.
TEST_F(UpdaterTest, TrickledDownloadEndsAndFreesTheInstallation) {
  // A short time-out keeps the test quick.
  config_.timeout = std::chrono::seconds(1);
  // t1000 is signed and served through /trickle.
  server_support::write_file(server_->root() / "t1000", std::string(1000, 't'));
  publish(manifest("0.2.0", server_->url("/trickle"),
                   server_support::sign(*key_, server_->root() / "t1000", "version:0.2.0"),
                   "null"));
  ASSERT_TRUE(run_check());
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto started = std::chrono::steady_clock::now();
    const auto installed = run_install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), download_unfinished);
    // A wide margin over the one-second time-out still shows the attempt was ended, without
    // failing on a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    EXPECT_FALSE(pending_.installing);
    // A check succeeding right after shows the installing flag was released.
    const auto checked = run_check();
    ASSERT_TRUE(checked) << message(checked.error());
    EXPECT_EQ(*checked, "0.2.0");
  }
  EXPECT_EQ(installed_program(), "#!/bin/sh\necho old\n");
}

TEST_F(UpdaterTest, SignatureRefusalsFailTheSecurityCheck) {
  // The package is written once; the cases differ only in the signature the manifest carries.
  const fs::path package = server_->root() / "signed.tar.gz";
  server_support::write_archive(package, good_package());
  server_support::write_file(server_->root() / "other.bin", "other bytes");
  const struct {
    const char* what;
    std::string signature;
  } cases[] = {
      {"signature of other bytes",
       server_support::sign(*key_, server_->root() / "other.bin", "version:0.2.0")},
      {"another key", server_support::sign(*other_key_, package, "version:0.2.0")},
      {"another version", server_support::sign(*key_, package, "timestamp:1 version:0.3.0")},
      {"no version", server_support::sign(*key_, package, "timestamp:1 file:signed.tar.gz")},
      {"not a signature", "bm90IGEgc2lnbmF0dXJl"},
  };
  // Each case republishes the manifest and runs a fresh check, so the stored update carries that
  // case's signature.
  for (const auto& item : cases) {
    publish(manifest("0.2.0", server_->url("/files/signed.tar.gz"), item.signature, "null"));
    ASSERT_TRUE(run_check());
    events_.take();
    const auto installed = run_install();
    ASSERT_FALSE(installed) << item.what;
    EXPECT_EQ(installed.error(), security_failure) << item.what;
    EXPECT_EQ(core_->update_status(),
              UpdateStatus(UpdateFailed{.version = "0.2.0", .message = message(security_failure)}))
        << item.what;
    // "100" shows the whole package downloaded before the signature was refused.
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"state-changed", "100", "state-changed"}))
        << item.what;
    EXPECT_FALSE(pending_.installing) << item.what;
  }
  // After all five refusals the old program is still in place.
  EXPECT_EQ(installed_program(), "#!/bin/sh\necho old\n");
  EXPECT_FALSE(restarted_);
}

TEST_F(UpdaterTest, ArchiveWritingOutsideItsFolderIsNotInstalled) {
  // One valid entry plus one whose path climbs out of the extraction folder.
  publish_package("escape.tar.gz",
                  {{Type::File, "./bin/ashvelins-desktop", "#!/bin/sh\necho evil\n", 0755},
                   {Type::File, "../escaped", "outside", 0644}});
  ASSERT_TRUE(run_check());
  const auto installed = run_install();
  ASSERT_FALSE(installed);
  // The error names the offending entry.
  EXPECT_EQ(installed.error(),
            not_installed("the package tries to write outside its folder (../escaped)"));
  // The valid entry was not installed either.
  EXPECT_EQ(installed_program(), "#!/bin/sh\necho old\n");
  // Walks the whole scratch folder, which contains the installation's parent, to show no "escaped"
  // file was written anywhere in it.
  for (const auto& entry : fs::recursive_directory_iterator(scratch_->path())) {
    EXPECT_NE(entry.path().filename(), "escaped") << entry.path();
  }
  EXPECT_FALSE(restarted_);
}

// No check ran, so nothing is stored to install.
TEST_F(UpdaterTest, InstallWithoutAnUpdateChangesNothing) {
  const auto installed = run_install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), AppError(Kind::NoUpdateToInstall));
  EXPECT_EQ(core_->update_status(), UpdateStatus(UpdateUnknown{}));
  EXPECT_TRUE(events_.take().empty());
  // The flag was given back: a check works.
  publish(manifest("0.2.0", server_->url("/files/p"), "sig", "null"));
  // A working check shows that install released the installing flag after refusing.
  EXPECT_TRUE(run_check());
}

TEST_F(UpdaterTest, SecondInstallIsRefusedWhileTheFirstRuns) {
  // The first installation downloads slowly (four pieces a quarter second apart).
  publish_chunked_package();
  ASSERT_TRUE(run_check());
  events_.take();
  Result<void> first;
  // first is written by the thread and read only after join.
  std::thread running([&] { first = run_install(); });
  // The first event comes once the first installation holds the flag, so the second call overlaps
  // it. The chunked download keeps the first one running for about a second.
  events_.wait_for_any();  // "installing" is out: the first installation owns the flag
  const auto second = run_install();
  // Joined before first is read.
  running.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), already_installing);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, Kind::UpdateNotInstalled);
  EXPECT_TRUE(first.error().reason.starts_with("the package")) << message(first.error());
  // Every event comes from the first installation; the refused second one emits none.
  EXPECT_EQ(events_.take(),
            (std::vector<std::string>{"state-changed", "30", "60", "90", "100", "state-changed"}));
  EXPECT_FALSE(pending_.installing);
}

// The publisher's road to the real restart: scripts/release.sh packs and signs a newer
// installation folder and writes the manifest; a child process checks, installs and becomes
// the new program, which prints.
TEST_F(UpdaterTest, ReleasedPackageInstallsAndRestartsTheNewProgram) {
  const fs::path release = scratch_->path() / "release";
  // Cleaned so that output from an earlier run cannot mix in.
  fs::remove_all(release);
  server_support::write_file(release / "prefix" / restart_program, "#!/bin/sh\necho new 0.2.0\n");
  fs::permissions(release / "prefix" / restart_program, fs::perms(0755));
  server_support::write_file(release / "notes.txt", "Faster unlock.\n");
  // Paths are quoted for the shell. The script writes the package and manifest into the server
  // root under /files.
  server_support::run(std::string("bash ") + RELEASE_SCRIPT + " --version 0.2.0 --key " +
                      server_support::quoted(key_->secret) + " --url " + server_->url("/files") +
                      " --out " + server_support::quoted(server_->root()) + " --prefix " +
                      server_support::quoted(release / "prefix") + " --notes-file " +
                      server_support::quoted(release / "notes.txt"));
  // The notes come from the notes file through the script's manifest.
  ASSERT_TRUE(run_check());
  EXPECT_EQ(core_->update_status(),
            UpdateStatus(UpdateAvailable{.version = "0.2.0", .notes = "Faster unlock.\n"}));
  // A pipe captures the child's standard output.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  // Forked so that the real restart replaces the child, not the test runner.
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    // The real restart, with no notifier or progress. If it works, the child becomes the new
    // program and the printf below never runs.
    const auto installed = install(*core_, pending_, config_, {}, {}, [](const fs::path& program) {
      const std::vector<std::string> arguments;
      return update::restart(program, arguments);
    });
    // Reached only if the process was not replaced. The printed reason then appears in the failed
    // comparison, and _exit skips the test runner's exit handlers in the child.
    std::printf("not restarted: %s\n", installed ? "" : message(installed.error()).c_str());
    std::fflush(stdout);
    ::_exit(1);
  }
  ::close(out[1]);
  // Reads until end of file, which comes once every write end is closed: the parent's just above,
  // and the child's when the new program exits.
  std::string printed;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    printed.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(printed, "new 0.2.0\n");
  // Status 0 must come from the new program, since the child's own path exits with 1.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// ---- The schedule ----

// The background task on a clock that moves only by its own waits; the server's request log
// tells when it checked.
TEST_F(UpdaterTest, BackgroundChecksFollowTheSchedule) {
  // Check times are recorded as offsets from here.
  const std::int64_t start = time_.now;
  std::vector<std::int64_t> checks;  // seconds after the start
  std::size_t seen = 0;
  std::stop_source stop;
  // Counts "/files/schedule.json" followed by a tab in the request log; ++at moves the search past
  // each match.
  const auto count_checks = [] {
    const std::string log = server_->requests();
    std::size_t count = 0;
    for (std::size_t at = 0; (at = log.find("/files/schedule.json\t", at)) != std::string::npos;
         ++at) {
      ++count;
    }
    return count;
  };
  const std::string same_version =
      manifest(std::string(product_version()), server_->url("/files/p"), "sig", "null");
  publish(same_version, "schedule.json");
  // Requests made before the task started are not counted.
  seen = count_checks();

  // The test's time source with the waits replaced. Each wait is where the test records and acts,
  // and it then moves the fake clock by exactly the requested duration.
  TimeSource source = time_.source();
  source.sleep = [&](std::chrono::seconds duration) {
    const std::int64_t now = time_.now - start;
    // Requests made since the last wait are stamped with the current offset, so a check counts at
    // the time of the wait that follows it.
    for (std::size_t count = count_checks(); seen < count; ++seen) checks.push_back(now);
    // Removing the manifest 600 seconds earlier makes the check at 43260 fail. The equality tests
    // need waits that end exactly at these offsets.
    if (now == 43260 - 600) fs::remove(server_->root() / "schedule.json");  // next one fails
    // Republished at once, so the retry 3600 seconds later finds it.
    if (now == 43260) publish(same_version, "schedule.json");
    if (now == 50000 - 140) {
      // Switches automatic checks off at 49860; on again at 99060 below.
      ASSERT_TRUE(core_->set_preferences({}, {}, {}, false));
    }
    if (now == 99060) {
      ASSERT_TRUE(core_->set_preferences({}, {}, {}, true));
    }
    // Stops the task once the clock passes 100000 seconds after the start.
    if (now >= 100000) stop.request_stop();
    time_.now += duration.count();
  };
  // Core is recreated with this source, so its clock and waits are the test's.
  core_ = Core::create(settings_path(), vault_path(), vault::cheapest_kdf_params, source);
  ASSERT_TRUE(core_->auto_update_check());
  config_.endpoint = server_->url("/files/schedule.json");
  // Held by pointer because the task is given shared ownership.
  auto pending = std::make_shared<Pending>();
  background_check_task(core_, pending, config_, events_.notifier(), stop.get_token());

  // The first tick at 60; 43200 after a success, 3600 after the failure at 43260; nothing
  // while switched off from 49860; at the first tick after switching on at 99060 (the due
  // time, 90060, had passed).
  EXPECT_EQ(checks, (std::vector<std::int64_t>{60, 43260, 46860, 99660}));
  // Found nothing, failed without a change, found nothing again (a fresh checked_at).
  EXPECT_EQ(events_.take(),
            (std::vector<std::string>{"state-changed", "state-changed", "state-changed"}));
}

// ---- Configuration ----

TEST(UpdaterConfig, BuildValuesMakeAnUpdater) {
  // Values fixed when the program was built.
  Config config = build_config();
  EXPECT_TRUE(config.endpoint.starts_with("https://" + config.server_host));
  EXPECT_TRUE(config.endpoint.ends_with("/latest.json"));
  EXPECT_FALSE(config.website.empty());
  // The test program is no installation.
  EXPECT_TRUE(config.installation.empty());
  // An absolute folder so the builder has a usable installation.
  config.installation = "/opt/ashvelins";
  update::CheckerBuilder builder(config.endpoint, config.public_key, std::string(product_version()),
                                 config.installation);
  // The same header value the request log shows for checks.
  const auto built = builder.header("User-Agent", user_agent()).build();
  EXPECT_TRUE(built) << update::message(built.error());
  EXPECT_EQ(user_agent(), "Ashvelins/" + std::string(product_version()));
}

// ---- Progress arithmetic ----

TEST(DownloadProgress, GivesEachNewWholePercentageOnce) {
  const struct {
    const char* what;
    std::vector<std::size_t> chunks;
    std::optional<std::uint64_t> length;
    std::vector<std::optional<std::uint32_t>> expected;
  } cases[] = {
      {"four chunks", {300, 300, 300, 100}, 1000, {30, 60, 90, 100}},
      {"first chunk at 0", {1, 1, 8, 10}, 1000, {0, std::nullopt, 1, 2}},
      {"no length", {10, 10}, std::nullopt, {std::nullopt, std::nullopt}},
      {"length 0", {10}, 0, {std::nullopt}},
      {"more than announced", {1000, 500}, 1000, {100, std::nullopt}},
      // The product saturates, as a download of such a length never finishes anyway.
      {"too large to multiply", {SIZE_MAX / 2, SIZE_MAX / 2}, UINT64_MAX, {1, std::nullopt}},
  };
  // A fresh counter per case, since it remembers the last percentage it gave.
  for (const auto& item : cases) {
    DownloadProgress progress;
    std::vector<std::optional<std::uint32_t>> given;
    // Returns a percentage only when the whole percentage of the running total changes. In "first
    // chunk at 0": 1/1000 gives 0, 2/1000 still 0 gives nothing, 10/1000 gives 1 and 20/1000 gives
    // 2. In "more than announced", 1500 of 1000 stays at 100 and gives nothing.
    for (std::size_t chunk : item.chunks) given.push_back(progress.add(chunk, item.length));
    EXPECT_EQ(given, item.expected) << item.what;
  }
}

}  // namespace
}  // namespace ashvelins::desktop::app_update
