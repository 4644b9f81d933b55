// Crash and disk-failure safety of the store: a save or restore killed with SIGKILL at every
// boundary between its steps and at random moments, or failing at any step, must leave files
// from which unlock opens either the old or the new contents.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "core/vault.hpp"
#include "core/vault_internal.hpp"
#include "support/vault_store_fixture.hpp"
#include "test_support/immutable.hpp"

namespace ashvelins::vault {
namespace {

namespace fs = std::filesystem;
using detail::Step;
using testing::set_immutable;
using testing::shared_vault;
using testing::vault_text;

constexpr Step save_steps[] = {Step::SaveCreateDirectory, Step::SaveWriteNew,
                               Step::SaveWritePrevious,   Step::SaveRename,
                               Step::SaveSyncDirectory,   Step::SaveDone};
constexpr Step restore_steps[] = {Step::RestoreWriteBeforeRestore, Step::RestoreWriteVault,
                                  Step::RestoreRemoveNew, Step::RestoreDone};

// The child's instructions: where to die, and where to tell the parent that the file
// operations begin (the key derivation of a restore comes before them).
Step kill_at = Step::SaveDone;
bool kill_at_step = false;
int started_fd = -1;

int child_hook(Step step) {
  if (started_fd >= 0) {
    const char byte = 1;
    (void)!::write(started_fd, &byte, 1);
    ::close(started_fd);
    started_fd = -1;
  }
  if (kill_at_step && step == kill_at) std::raise(SIGKILL);
  return 0;
}

class CrashTest : public testing::VaultStoreTest {
 public:
  void SetUp() override {
    older_ = vault_text({"older"});
    old_ = vault_text({"old"});
    backup_ = vault_text({"backup"});
  }

  // The files as a user has them before the save or restore.
  void reset_files() {
    for (const auto& name : dir_.names()) fs::remove_all(file(name));
    put("vault.ashvelins", old_);
    put("vault.ashvelins.previous", older_);
    put("backup.ashvelins", backup_);
  }

  // Runs `work` in a child process that dies at `step` (if given) or is killed `delay` after it
  // reaches its first file operation. Returns how the child ended, as waitpid reports it.
  template <class Work>
  int run_child(std::optional<Step> step, std::chrono::microseconds delay, Work work) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) ADD_FAILURE() << "pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipe_fds[0]);
      started_fd = pipe_fds[1];
      kill_at_step = step.has_value();
      if (step) kill_at = *step;
      detail::step_hook = child_hook;
      work();
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    char byte = 0;
    const bool started = ::read(pipe_fds[0], &byte, 1) == 1;
    ::close(pipe_fds[0]);
    if (started && !step) {
      std::this_thread::sleep_for(delay);
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }

  // What unlock makes of the files, without the recovery note.
  std::string opened_contents() {
    std::string outcome = unlock_outcome();
    return outcome.substr(0, outcome.find(" (recovered"));
  }

  // Every before-restore copy is a complete copy of the replaced vault.
  void expect_whole_before_restore_copies() {
    for (const auto& name : dir_.names()) {
      if (name.starts_with("vault.before-restore-")) {
        EXPECT_EQ(contents(name), old_) << name;
      }
    }
  }

  std::string older_, old_, backup_;
};

void save_new_contents(const VaultStore& store) {
  testing::set_titles(shared_vault(), {"new"});
  (void)store.save(shared_vault());
}

void restore_backup(const VaultStore& store) {
  (void)store.restore_backup(store.path().parent_path() / "backup.ashvelins",
                             testing::vault_password);
}

TEST_F(CrashTest, SaveKilledAtEveryStepLeavesTheOldOrTheNewContents) {
  for (const Step step : save_steps) {
    reset_files();
    const int status = run_child(step, {}, [&] { save_new_contents(store_); });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << static_cast<int>(step);
    const std::string expected = step <= Step::SaveRename ? "old" : "new";
    EXPECT_EQ(opened_contents(), expected) << "killed before step " << static_cast<int>(step);
  }
}

TEST_F(CrashTest, RestoreKilledAtEveryStepLeavesTheOldOrTheRestoredContents) {
  for (const Step step : restore_steps) {
    reset_files();
    const int status = run_child(step, {}, [&] { restore_backup(store_); });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << static_cast<int>(step);
    const std::string expected = step <= Step::RestoreWriteVault ? "old" : "backup";
    EXPECT_EQ(opened_contents(), expected) << "killed before step " << static_cast<int>(step);
    expect_whole_before_restore_copies();
  }
}

// The time from the first file operation (the first step) to the end of `work`, so that the
// random kills land among the file operations rather than in the key derivation before them.
std::optional<std::chrono::steady_clock::time_point> first_step_at;

template <class Work>
std::chrono::microseconds file_operations_time(Work work) {
  first_step_at.reset();
  detail::step_hook = [](Step) {
    if (!first_step_at) first_step_at = std::chrono::steady_clock::now();
    return 0;
  };
  work();
  detail::step_hook = nullptr;
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               *first_step_at);
}

// Runs `work` in children, each killed at a random moment among its file operations, until
// `kills` of them died inside the operation (a child that finished first tested nothing), and
// checks after each run that unlock opens the old contents or `new_contents`. A machine on
// which the kills keep missing fails the test rather than passing it untested. The seed is
// shown with any failure so that the runs can be repeated.
template <class Work>
void kill_at_random_moments(CrashTest& test, int kills, std::string_view new_contents, Work work) {
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  test.reset_files();
  // Flushes take longer on a busy disk than on a quiet one, and on a loaded machine the kill
  // arrives late: the moments are drawn from the first three quarters of the measured time,
  // and each child that finished first halves the range for the runs after it.
  long latest = file_operations_time(work).count() * 3 / 4;
  const int most_runs = 8 * kills;
  int killed_inside = 0;
  for (int run = 0; run < most_runs && killed_inside < kills; ++run) {
    test.reset_files();
    const long delay = std::uniform_int_distribution<long>(0, latest)(random);
    const int status = test.run_child({}, std::chrono::microseconds(delay), work);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
      ++killed_inside;
    } else {
      latest /= 2;
    }
    const std::string opened = test.opened_contents();
    EXPECT_TRUE(opened == "old" || opened == new_contents) << "run " << run << ": " << opened;
    test.expect_whole_before_restore_copies();
  }
  EXPECT_EQ(killed_inside, kills) << "too few kills landed inside the operation in " << most_runs
                                  << " runs";
}

TEST_F(CrashTest, SaveKilledAtRandomMomentsLeavesTheOldOrTheNewContents) {
  kill_at_random_moments(*this, 12, "new", [&] { save_new_contents(store_); });
}

TEST_F(CrashTest, RestoreKilledAtRandomMomentsLeavesTheOldOrTheRestoredContents) {
  kill_at_random_moments(*this, 6, "backup", [&] { restore_backup(store_); });
}

// A disk that fails at one step of the save (as a directory that turned read-only would): the
// save reports it and the vault file is untouched, or the failure is one a save may ignore.
TEST_F(CrashTest, SaveFailingAtAnyStepLeavesTheVaultFileAsItWas) {
  for (const Step step : save_steps) {
    reset_files();
    static Step failing;
    failing = step;
    detail::step_hook = [](Step current) { return current == failing ? EROFS : 0; };
    testing::set_titles(shared_vault(), {"new"});
    const auto saved = store_.save(shared_vault());
    detail::step_hook = nullptr;
    if (step <= Step::SaveRename) {
      ASSERT_FALSE(saved.has_value()) << static_cast<int>(step);
      EXPECT_EQ(message(saved.error()),
                "Could not read or write the vault file: Read-only file system (os error 30)");
      EXPECT_EQ(contents("vault.ashvelins"), old_);
      EXPECT_EQ(opened_contents(), "old");
    } else {
      EXPECT_TRUE(saved.has_value()) << static_cast<int>(step);  // a failed flush is not fatal
      EXPECT_EQ(opened_contents(), "new");
    }
  }
}

fs::path turns_read_only;
Step turns_read_only_at;

int make_read_only_at_step(Step step) {
  if (step == turns_read_only_at) (void)set_immutable(turns_read_only, true);
  return 0;
}

TEST_F(CrashTest, SaveAndRestoreInADirectoryThatTurnsReadOnlyLeaveTheVaultFileAsItWas) {
  if (!testing::can_make_immutable(dir_.path())) {
    GTEST_SKIP() << "this file system or process cannot make a directory immutable";
  }
  turns_read_only = dir_.path();
  for (const Step step : save_steps) {
    reset_files();
    turns_read_only_at = step;
    detail::step_hook = make_read_only_at_step;
    testing::set_titles(shared_vault(), {"new"});
    const auto saved = store_.save(shared_vault());
    detail::step_hook = nullptr;
    ASSERT_TRUE(set_immutable(dir_.path(), false));
    EXPECT_EQ(saved.has_value(), step > Step::SaveRename) << static_cast<int>(step);
    if (!saved) {
      EXPECT_EQ(saved.error(), (VaultError{.kind = VaultError::Kind::Io,
                                           .io = IoError{IoError::Kind::Os, EPERM}}));
      EXPECT_EQ(contents("vault.ashvelins"), old_);
    }
    EXPECT_EQ(opened_contents(), saved ? "new" : "old") << static_cast<int>(step);
  }
  for (const Step step : restore_steps) {
    reset_files();
    turns_read_only_at = step;
    detail::step_hook = make_read_only_at_step;
    const auto restored = store_.restore_backup(file("backup.ashvelins"), testing::vault_password);
    detail::step_hook = nullptr;
    ASSERT_TRUE(set_immutable(dir_.path(), false));
    EXPECT_EQ(restored.has_value(), step > Step::RestoreWriteVault) << static_cast<int>(step);
    EXPECT_EQ(opened_contents(), restored ? "backup" : "old") << static_cast<int>(step);
    expect_whole_before_restore_copies();
  }
}

TEST_F(CrashTest, SaveFailingOnRealFileSystemErrorsLeavesTheVaultFileAsItWas) {
  struct Case {
    const char* name;
    const char* blocked;  // a directory (with a file in it) where the save needs a file
  };
  for (const Case& c : {Case{"new sibling is a directory", "vault.ashvelins.new"},
                        Case{"previous sibling is a directory", "vault.ashvelins.previous"}}) {
    reset_files();
    fs::remove(file(c.blocked));
    fs::create_directory(file(c.blocked));
    put(std::string(c.blocked) + "/inside", "x");
    testing::set_titles(shared_vault(), {"new"});
    const auto saved = store_.save(shared_vault());
    ASSERT_FALSE(saved.has_value()) << c.name;
    EXPECT_EQ(saved.error().kind, VaultError::Kind::Io) << c.name;
    EXPECT_EQ(contents("vault.ashvelins"), old_) << c.name;
    EXPECT_EQ(opened_contents(), "old") << c.name;
  }

  // A file where the vault's directory should be.
  put("not a directory", "x");
  const VaultStore blocked(file("not a directory") / "vault.ashvelins");
  const auto saved = blocked.save(shared_vault());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, VaultError::Kind::Io);
}

TEST_F(CrashTest, RestoreFailingAtAnyStepLeavesTheVaultFileAsItWas) {
  for (const Step step : restore_steps) {
    reset_files();
    static Step failing;
    failing = step;
    detail::step_hook = [](Step current) { return current == failing ? EROFS : 0; };
    const auto restored = store_.restore_backup(file("backup.ashvelins"), testing::vault_password);
    detail::step_hook = nullptr;
    if (step <= Step::RestoreWriteVault) {
      ASSERT_FALSE(restored.has_value()) << static_cast<int>(step);
      EXPECT_EQ(restored.error(), (VaultError{.kind = VaultError::Kind::Io,
                                              .io = IoError{IoError::Kind::Os, EROFS}}));
      EXPECT_EQ(contents("vault.ashvelins"), old_);
    } else {
      EXPECT_TRUE(restored.has_value()) << static_cast<int>(step);
      EXPECT_EQ(contents("vault.ashvelins"), backup_);
    }
    expect_whole_before_restore_copies();
  }
}

}  // namespace
}  // namespace ashvelins::vault
