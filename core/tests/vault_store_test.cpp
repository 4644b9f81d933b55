/*
 * Tests for VaultStore on a real folder: save writes a ".new" sibling, keeps the old file as
 * ".previous" and renames ".new" into place, and unlock recovers from those siblings when the
 * vault file is missing or damaged. Fixture tests work in the folder dir_ through the
 * VaultStoreTest helpers put, file, contents and unlock_outcome, and set_titles fills the vault
 * from shared_vault before each save. The order of writes, flushes and renames is observed by
 * installing a function as fsutil's event observer and recording each step. Further tests cover
 * the size limit, file and folder modes, a save killed by the kernel, exists, backups, restores
 * and set_aside.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/fsutil.hpp"
#include "core/vault.hpp"
#include "core/vault_internal.hpp"
#include "support/vault_store_fixture.hpp"

namespace ashvelins::vault {
namespace {

namespace fs = std::filesystem;
using testing::damaged_text;
using testing::shared_vault;
using testing::vault_text;

using Names = std::set<std::string>;
// The text unlock_outcome reports for a wrong password, compared in several cases below.
const std::string wrong_password = message(VaultError{VaultError::Kind::WrongPassword});

class SaveAndUnlock : public testing::VaultStoreTest {};

// The suffix is appended to the whole file name and replaces no extension; for "/d/" the file name
// is empty, so the suffix alone becomes the name, "/d/.new".
TEST(SiblingPath, AppendsTheSuffixToTheFileName) {
  EXPECT_EQ(sibling_path("/d/vault.ashvelins", ".new"), fs::path("/d/vault.ashvelins.new"));
  EXPECT_EQ(sibling_path("vault.ashvelins", ".previous"), fs::path("vault.ashvelins.previous"));
  EXPECT_EQ(sibling_path("/d/", ".new"), fs::path("/d/.new"));
}

// ScopedEnv sets the variable for this test only; the default store is vault.ashvelins directly in
// that folder.
TEST(VaultStore, LivesInTheDataDirectoryByDefault) {
  const testing::ScopedEnv data_dir("ASHVELINS_DATA_DIR", "/tmp/x");
  EXPECT_EQ(VaultStore().path(), fs::path("/tmp/x/vault.ashvelins"));
}

// A first save has nothing to keep, so only the vault file is left; the second save turns the
// first file, unchanged, into ".previous", and unlock_outcome joins the titles with '|'.
TEST_F(SaveAndUnlock, SecondSaveKeepsTheFirstAsPreviousAndLeavesNoNewFile) {
  testing::set_titles(shared_vault(), {"one"});
  ASSERT_TRUE(store_.save(shared_vault()).has_value());
  const std::string after_first = contents("vault.ashvelins");
  EXPECT_EQ(dir_.names(), (Names{"vault.ashvelins"}));
  testing::set_titles(shared_vault(), {"one", "two"});
  ASSERT_TRUE(store_.save(shared_vault()).has_value());
  EXPECT_EQ(dir_.names(), (Names{"vault.ashvelins", "vault.ashvelins.previous"}));
  EXPECT_EQ(contents("vault.ashvelins.previous"), after_first);
  EXPECT_EQ(unlock_outcome(), "one|two");
}

// Both missing folders a and b are created before the file is written.
TEST_F(SaveAndUnlock, SaveCreatesMissingDirectories) {
  const VaultStore nested(dir_ / "a" / "b" / "vault.ashvelins");
  testing::set_titles(shared_vault(), {"deep"});
  ASSERT_TRUE(nested.save(shared_vault()).has_value());
  EXPECT_TRUE(looks_like_vault(as_bytes(testing::read_file(nested.path()))));
}

// Each case empties the folder, writes its files, unlocks, and checks both the outcome (titles, a
// "(recovered from …)" note, or an error message) and the names left in the folder.
TEST_F(SaveAndUnlock, RecoversFromTheSiblingsAsTheDiskStateCallsFor) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> files;
    std::string password;
    std::string expected;
    Names names_after;
  };
  const std::string current = vault_text({"current"});
  const std::string next = vault_text({"next"});
  const std::string previous = vault_text({"previous"});
  // A header with a higher version than the reader knows; it must be reported as newer, never
  // treated as damaged.
  const std::string newer = R"({"format":"ashvelins-vault","version":2})";
  const std::string pw(testing::vault_password);
  // Rules shown by the cases: recovery runs only for a missing, unreadable or damaged vault file,
  // never after a wrong password or a newer version; ".new" is tried before ".previous"; a sibling
  // that is empty, cut or no vault is left alone and counts as no vault; recovery from ".new"
  // renames it into place, while recovery from ".previous" copies it and keeps it.
  const Case cases[] = {
      {"no files", {}, pw, message(VaultError{VaultError::Kind::NotFound}), {}},
      {"vault file opens, leftover new removed",
       {{"vault.ashvelins", current}, {"vault.ashvelins.new", next}},
       pw,
       "current",
       {"vault.ashvelins"}},
      {"only previous",
       {{"vault.ashvelins.previous", previous}},
       pw,
       "previous (recovered from previous)",
       {"vault.ashvelins", "vault.ashvelins.previous"}},
      {"only previous, wrong password",
       {{"vault.ashvelins.previous", previous}},
       "wrong password!",
       wrong_password,
       {"vault.ashvelins.previous"}},
      {"only new",
       {{"vault.ashvelins.new", next}},
       pw,
       "next (recovered from new)",
       {"vault.ashvelins"}},
      {"only an empty new: a first save killed before it wrote",
       {{"vault.ashvelins.new", ""}},
       pw,
       message(VaultError{VaultError::Kind::NotFound}),
       {"vault.ashvelins.new"}},
      {"only a cut new and a previous that is no vault",
       {{"vault.ashvelins.new", next.substr(0, next.size() / 2)},
        {"vault.ashvelins.previous", "x"}},
       pw,
       message(VaultError{VaultError::Kind::NotFound}),
       {"vault.ashvelins.new", "vault.ashvelins.previous"}},
      {"only a new that is a vault, another password",
       {{"vault.ashvelins.new", next}},
       "wrong password!",
       wrong_password,
       {"vault.ashvelins.new"}},
      {"vault not JSON, good previous",
       {{"vault.ashvelins", "not json"}, {"vault.ashvelins.previous", previous}},
       pw,
       "previous (recovered from previous)",
       {"vault.ashvelins", "vault.ashvelins.previous"}},
      {"vault not JSON, no sibling",
       {{"vault.ashvelins", "not json"}},
       pw,
       message(VaultError{VaultError::Kind::Invalid, "not readable"}),
       {"vault.ashvelins"}},
      {"damaged vault, good new and previous: new first",
       {{"vault.ashvelins", damaged_text()},
        {"vault.ashvelins.new", next},
        {"vault.ashvelins.previous", previous}},
       pw,
       "next (recovered from new)",
       {"vault.ashvelins", "vault.ashvelins.previous"}},
      {"damaged vault, damaged new, good previous",
       {{"vault.ashvelins", damaged_text()},
        {"vault.ashvelins.new", "cut sh"},
        {"vault.ashvelins.previous", previous}},
       pw,
       "previous (recovered from previous)",
       {"vault.ashvelins", "vault.ashvelins.previous"}},
      {"damaged vault, siblings that do not open",
       {{"vault.ashvelins", damaged_text()}, {"vault.ashvelins.previous", "x"}},
       pw,
       message(VaultError{VaultError::Kind::Damaged}),
       {"vault.ashvelins", "vault.ashvelins.previous"}},
      {"wrong password never tries recovery",
       {{"vault.ashvelins", current}, {"vault.ashvelins.new", "damaged"}},
       "wrong password!",
       wrong_password,
       {"vault.ashvelins", "vault.ashvelins.new"}},
      {"newer version never tries recovery",
       {{"vault.ashvelins", newer}, {"vault.ashvelins.previous", previous}},
       pw,
       message(VaultError{VaultError::Kind::NewerVersion}),
       {"vault.ashvelins", "vault.ashvelins.previous"}},
  };
  // The folder is emptied first, so no case sees files left by the one before.
  for (const Case& c : cases) {
    for (const auto& name : dir_.names()) fs::remove(file(name));
    for (const auto& [name, text] : c.files) put(name, text);
    EXPECT_EQ(unlock_outcome(c.password), c.expected) << c.name;
    EXPECT_EQ(dir_.names(), c.names_after) << c.name;
    // After recovery from ".new" the vault file holds exactly the bytes of ".new".
    if (c.expected.find("(recovered from new)") != std::string::npos) {
      EXPECT_EQ(contents("vault.ashvelins"), next) << c.name;
    }
    if (c.expected.find("(recovered from previous)") != std::string::npos) {
      EXPECT_EQ(contents("vault.ashvelins"), previous) << c.name;
    }
  }
}

// Recovery derives the key once for files that share salt and costs; a sibling written before
// the password changed has others, and its own key.
TEST_F(SaveAndUnlock, RecoversFromASiblingWithAnotherSaltOrOtherCosts) {
  // Each create draws a fresh salt, so even with the cheapest parameters ".previous" has a salt of
  // its own, and the second set also changes the costs; a key derived once for the other files
  // would not open it.
  for (const KdfParams& kdf : {cheapest_kdf_params, KdfParams{19456, 3, 1}}) {
    auto before_change = UnlockedVault::create(testing::vault_password, kdf);
    ASSERT_TRUE(before_change.has_value());
    testing::set_titles(*before_change, {"before the change"});
    // to_bytes is dereferenced unchecked; the text is the sibling that was written before the
    // change.
    const std::string previous(as_text(*before_change->to_bytes()));
    for (const auto& name : dir_.names()) fs::remove(file(name));
    // The vault file and ".new" are both damaged, so only ".previous" can open.
    put("vault.ashvelins", damaged_text());
    put("vault.ashvelins.new", damaged_text());
    put("vault.ashvelins.previous", previous);
    EXPECT_EQ(unlock_outcome(), "before the change (recovered from previous)");
    EXPECT_EQ(contents("vault.ashvelins"), previous);
  }
}

// The key is derived while the payload's base64 is decoded: a payload that does not decode is
// still what the unlock reports, whatever the password, and the siblings are still tried.
TEST_F(SaveAndUnlock, ReportsAPayloadThatDoesNotDecodeWhateverThePassword) {
  // The opening "ciphertext": " is 15 characters long, so offset 20 is the fifth character of the
  // base64 value; '*' is not in the base64 alphabet.
  std::string spoiled = vault_text({"spoiled"});
  const std::size_t payload = spoiled.rfind(R"("ciphertext": ")");
  ASSERT_NE(payload, std::string::npos);
  spoiled[payload + 20] = '*';
  put("vault.ashvelins", spoiled);
  const std::string bad_payload = message(VaultError{VaultError::Kind::Invalid, "bad payload"});
  // Decoding fails before the key could decide anything, so a right and a wrong password get the
  // same error.
  EXPECT_EQ(unlock_outcome(), bad_payload);
  EXPECT_EQ(unlock_outcome("not the password"), bad_payload);
  put("vault.ashvelins.previous", vault_text({"previous"}));
  // Once a good ".previous" is present, the payload that does not decode counts as damage and
  // recovery uses the sibling.
  EXPECT_EQ(unlock_outcome(), "previous (recovered from previous)");
}

// The size is checked before any read: an oversized vault file is reported as it stands, even with
// a good ".previous" beside it.
TEST_F(SaveAndUnlock, RefusesAVaultFileOverSixtyFourMebibytesWithoutTryingSiblings) {
  put("vault.ashvelins.previous", vault_text({"previous"}));
  put("vault.ashvelins", "");
  // resize_file extends the empty file sparsely, so the test needs no 64 MiB on disk.
  fs::resize_file(file("vault.ashvelins"), max_file_size + 1);  // sparse: nothing is written
  EXPECT_EQ(unlock_outcome(), message(VaultError{VaultError::Kind::Invalid, "file is too large"}));
  // The refused file is left untouched, not replaced by the recovered sibling.
  EXPECT_EQ(fs::file_size(file("vault.ashvelins")), max_file_size + 1);
}

// Entries whose file would pass the reader's 64 MiB limit: base64 makes 4 bytes of 3, so
// 48 MiB of padded payload is enough, and a control character takes 6 bytes as \u0001.
void fill_past_the_file_limit(UnlockedVault& vault) {
  testing::set_titles(vault, {"huge"});
  vault.data.entries[0].notes = SecretString(std::string(max_file_size / 4 * 3 / 6, '\x01'));
}

TEST_F(SaveAndUnlock, RefusesAVaultTooLargeToReadBackBeforeWritingAnything) {
  const std::string old = vault_text({"old"});
  put("vault.ashvelins", old);
  fill_past_the_file_limit(shared_vault());
  const auto saved = store_.save(shared_vault());
  const auto backed_up = VaultStore::write_backup(shared_vault(), file("backup.ashvelins"));
  // Clearing the titles drops the huge entry before any ASSERT can end the test, so later users of
  // shared_vault do not carry it.
  testing::set_titles(shared_vault(), {});
  const std::string too_large =
      "The vault is too large to be saved: a vault file can hold at most 64 MiB. Nothing was "
      "written.";
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(message(saved.error()), too_large);
  ASSERT_FALSE(backed_up.has_value());
  EXPECT_EQ(message(backed_up.error()), too_large);
  // Neither ".new" nor a backup or temporary file was left, and the old vault is unchanged.
  EXPECT_EQ(dir_.names(), (Names{"vault.ashvelins"}));
  EXPECT_EQ(contents("vault.ashvelins"), old);
}

// The steps that decide what a crash leaves, as fsutil reports them: "write NAME",
// "sync NAME", "rename to NAME", "sync directory". Temporary files are named "TEMP".
std::vector<std::string> disk_steps;
// Paths are reduced to file names, so the recorded steps do not depend on the temporary folder.
void record_disk_step(fsutil::detail::Event event, const fs::path& path) {
  std::string name = path.filename();
  // Temporary names start with '.' and contain ".tmp-" followed by a part that changes per run;
  // folding them into "TEMP" keeps the lists comparable.
  if (name.starts_with('.') && name.find(".tmp-") != std::string::npos) name = "TEMP";
  switch (event) {
    case fsutil::detail::Event::write:
      disk_steps.push_back("write " + name);
      break;
    case fsutil::detail::Event::sync_file:
      disk_steps.push_back("sync " + name);
      break;
    case fsutil::detail::Event::rename:
      disk_steps.push_back("rename to " + name);
      break;
    case fsutil::detail::Event::sync_dir:
      disk_steps.push_back("sync directory");
      break;
  }
}

// Clears the list, installs the observer, runs the work and removes the observer again; an ASSERT
// failing inside work returns only from that lambda, so the observer is still removed.
template <class Work>
std::vector<std::string> disk_steps_of(Work work) {
  disk_steps.clear();
  fsutil::detail::event_observer = record_disk_step;
  work();
  // Left in place, the observer would keep recording during the saves of later tests.
  fsutil::detail::event_observer = nullptr;
  return disk_steps;
}

// A kill cannot show a missing flush (the page cache survives it), so the order is pinned:
// every file is on stable storage before a rename makes it count, and every rename is flushed.
TEST_F(SaveAndUnlock, FlushesEveryFileBeforeItsRenameAndTheDirectoryAfterIt) {
  put("vault.ashvelins", vault_text({"old"}));
  put("backup.ashvelins", vault_text({"backup"}));
  testing::set_titles(shared_vault(), {"new"});
  // The vault file was written by put, not as the store's private file, so it is copied to a
  // temporary file that is flushed and renamed to ".previous" before ".new" is renamed over the
  // vault file.
  EXPECT_EQ(
      disk_steps_of([&] { ASSERT_TRUE(store_.save(shared_vault()).has_value()); }),
      (std::vector<std::string>{"write vault.ashvelins.new", "sync vault.ashvelins.new",
                                "write TEMP", "sync TEMP", "rename to vault.ashvelins.previous",
                                "sync directory", "rename to vault.ashvelins", "sync directory"}));
  // A backup is always written to a temporary file and renamed over the target, so an existing
  // backup is replaced whole or not at all.
  EXPECT_EQ(disk_steps_of([&] {
              ASSERT_TRUE(VaultStore::write_backup(shared_vault(), file("backup.ashvelins")));
            }),
            (std::vector<std::string>{"write TEMP", "sync TEMP", "rename to backup.ashvelins",
                                      "sync directory"}));
  const auto steps = disk_steps_of([&] {
    ASSERT_TRUE(store_.restore_backup(file("backup.ashvelins"), testing::vault_password));
  });
  // A restore first copies the current vault to a temporary file renamed to a timestamped name,
  // then copies the backup in the same way to the vault name: 8 steps.
  ASSERT_EQ(steps.size(), 8u);
  // The third step's name holds the time, so it is checked by prefix and then reused in the full
  // list.
  EXPECT_TRUE(steps[2].starts_with("rename to vault.before-restore-")) << steps[2];
  EXPECT_EQ(steps, (std::vector<std::string>{"write TEMP", "sync TEMP", steps[2], "sync directory",
                                             "write TEMP", "sync TEMP", "rename to vault.ashvelins",
                                             "sync directory"}));
}

// The permission bits of a file or directory.
unsigned mode_of(const fs::path& path) {
  // lstat reports a symbolic link itself rather than its target; 07777 keeps the permission bits
  // plus setuid, setgid and sticky, and a failed lstat gives 0, which matches no expected mode.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Returns 0 when lstat fails.
ino_t inode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The vault file the store wrote is never written in place, so it becomes ".previous" under a
// second name, without being read or written again: nothing is flushed but the two renames.
TEST_F(SaveAndUnlock, KeepsItsOwnVaultFileAsPreviousWithoutWritingItAgain) {
  testing::set_titles(shared_vault(), {"first"});
  ASSERT_TRUE(store_.save(shared_vault()).has_value());
  const std::string first = contents("vault.ashvelins");
  const ino_t first_inode = inode_of(file("vault.ashvelins"));
  testing::set_titles(shared_vault(), {"second"});
  EXPECT_EQ(disk_steps_of([&] { ASSERT_TRUE(store_.save(shared_vault()).has_value()); }),
            (std::vector<std::string>{"write vault.ashvelins.new", "sync vault.ashvelins.new",
                                      "rename to vault.ashvelins.previous", "sync directory",
                                      "rename to vault.ashvelins", "sync directory"}));
  EXPECT_EQ(dir_.names(), (Names{"vault.ashvelins", "vault.ashvelins.previous"}));
  // The same inode shows that the first file was renamed, not copied.
  EXPECT_EQ(inode_of(file("vault.ashvelins.previous")), first_inode);
  EXPECT_EQ(contents("vault.ashvelins.previous"), first);
  EXPECT_EQ(mode_of(file("vault.ashvelins.previous")), 0600u);
  struct stat info {};
  ASSERT_EQ(::lstat(file("vault.ashvelins.previous").c_str(), &info), 0);
  // A single link means no other name refers to the file that is now ".previous".
  EXPECT_EQ(info.st_nlink, 1u);  // the vault file is the new one alone
  EXPECT_EQ(unlock_outcome(), "second");
}

// A vault file that is not the store's own private file alone is copied, as a fresh private
// file: a name elsewhere keeps what it held, and ".previous" never shares its mode.
TEST_F(SaveAndUnlock, CopiesAVaultFileWithAnotherNameOrModeToPrevious) {
  // Each case breaks one of the two conditions for reusing the file: a second hard link, or a mode
  // that gives others read access.
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& vault, const fs::path& elsewhere);
  };
  // In both cases save has to copy the file into a fresh 0600 ".previous" instead of renaming it.
  const Case cases[] = {
      {"another name", [](const fs::path& vault,
                          const fs::path& elsewhere) { fs::create_hard_link(vault, elsewhere); }},
      {"readable by others",
       [](const fs::path& vault, const fs::path&) {
         fs::permissions(vault, fs::perms::others_read, fs::perm_options::add);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"vault.ashvelins", "vault.ashvelins.previous", "elsewhere"}) {
      fs::remove(file(name));
    }
    testing::set_titles(shared_vault(), {"first"});
    ASSERT_TRUE(store_.save(shared_vault()).has_value());
    const std::string first = contents("vault.ashvelins");
    c.prepare(file("vault.ashvelins"), file("elsewhere"));
    testing::set_titles(shared_vault(), {"second"});
    ASSERT_TRUE(store_.save(shared_vault()).has_value());
    EXPECT_EQ(contents("vault.ashvelins.previous"), first);
    EXPECT_EQ(mode_of(file("vault.ashvelins.previous")), 0600u);
    struct stat info {};
    ASSERT_EQ(::lstat(file("vault.ashvelins.previous").c_str(), &info), 0);
    EXPECT_EQ(info.st_nlink, 1u);
    // Only the hard-link case creates "elsewhere"; that name must still hold the first contents
    // after the save.
    if (fs::exists(file("elsewhere"))) {
      EXPECT_EQ(contents("elsewhere"), first);
    }
    EXPECT_EQ(unlock_outcome(), "second");
  }
}

TEST_F(SaveAndUnlock, EveryFileItWritesIsTheUsersAloneEvenUnderAPermissiveUmask) {
  // With umask 0, any mode the store passes on creation would reach the disk unmasked; every
  // result is stored before asserting, so the umask is restored even if an ASSERT then fails.
  const mode_t old_mask = ::umask(0);
  const VaultStore store(dir_ / "data" / "vault.ashvelins");
  put("backup.ashvelins", vault_text({"backup"}));
  testing::set_titles(shared_vault(), {"one"});
  // Two saves, so that the second also writes ".previous".
  const bool saved_twice =
      store.save(shared_vault()).has_value() && store.save(shared_vault()).has_value();
  const bool backed_up =
      VaultStore::write_backup(shared_vault(), dir_ / "backups" / "b.ashvelins").has_value();
  const auto restored = store.restore_backup(file("backup.ashvelins"), testing::vault_password);
  // A world-writable leftover ".new" that is no vault must not be used by the recovery that
  // follows.
  put("data/vault.ashvelins.new", "left over");
  fs::permissions(file("data/vault.ashvelins.new"), fs::perms::all);
  // Removing the vault file makes unlock recover from ".previous", a further write whose mode is
  // checked.
  fs::remove(file("data/vault.ashvelins"));  // so that unlock recovers from ".previous"
  const auto recovered = store.unlock(testing::vault_password);
  ::umask(old_mask);
  ASSERT_TRUE(saved_twice && backed_up && restored.has_value() && restored->before_restore);
  ASSERT_TRUE(recovered.has_value());
  // Folders the store creates are the user's alone as well.
  EXPECT_EQ(mode_of(dir_ / "data"), 0700u);
  EXPECT_EQ(mode_of(dir_ / "backups"), 0700u);
  for (const fs::path& written :
       {dir_ / "data" / "vault.ashvelins", dir_ / "data" / "vault.ashvelins.previous",
        dir_ / "backups" / "b.ashvelins", *restored->before_restore}) {
    EXPECT_EQ(mode_of(written), 0600u) << written;
  }
}

// The vault file counts whatever it holds, even nothing; a sibling counts only when it holds a
// complete vault, so a file cut 3 bytes short does not.
TEST_F(SaveAndUnlock, ExistsWhenTheVaultFileOrASiblingHoldingAVaultExists) {
  EXPECT_FALSE(store_.exists());
  const std::string vault = vault_text({"there"});
  struct Case {
    const char* name;
    std::string contents;
    bool exists;
  };
  // Each case creates one file, checks exists, then removes it again.
  const Case cases[] = {
      {"vault.ashvelins", "x", true},
      {"vault.ashvelins", "", true},
      {"vault.ashvelins.new", vault, true},
      {"vault.ashvelins.previous", vault, true},
      {"vault.ashvelins.new", "", false},
      {"vault.ashvelins.new", vault.substr(0, vault.size() - 3), false},
      {"vault.ashvelins.previous", "x", false},
  };
  for (const Case& c : cases) {
    put(c.name, c.contents);
    EXPECT_EQ(store_.exists(), c.exists) << c.name << " of " << c.contents.size() << " bytes";
    fs::remove(file(c.name));
  }
  // One that cannot be read may hold a vault: nothing may be written over it.
  fs::create_directory(file("vault.ashvelins.new"));
  EXPECT_TRUE(store_.exists());
}

// The size limit makes the kernel kill the saving process with SIGXFSZ at its first write
// beyond `limit` bytes: after ".new" was created, before it was complete.
TEST_F(SaveAndUnlock, AFirstSaveKilledWhileWritingNewLeavesNoVaultAndAFreshStart) {
  const std::size_t size = vault_text({"first"}).size();
  // Limit 0 kills the child at its first write, leaving ".new" empty; half the file size leaves it
  // cut in the middle.
  for (const rlim_t limit : {rlim_t{0}, rlim_t{size / 2}}) {
    for (const auto& name : dir_.names()) fs::remove(file(name));
    // The save runs in a child process so that the kill ends only the child, not the test.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Soft and hard limits are both set to the limit, and SIGXFSZ is set to its default action,
      // which terminates the process; _exit leaves the child without running the parent's cleanup.
      const rlimit file_size{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &file_size);
      ::signal(SIGXFSZ, SIG_DFL);
      testing::set_titles(shared_vault(), {"first"});
      (void)store_.save(shared_vault());
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    // Only ".new" exists, exactly as long as the limit allowed.
    ASSERT_EQ(dir_.names(), Names{"vault.ashvelins.new"});
    EXPECT_EQ(contents("vault.ashvelins.new").size(), limit);

    // A cut ".new" holds no vault, so the store reports no vault, and a fresh save over the
    // leftover must succeed.
    EXPECT_FALSE(store_.exists()) << limit;
    EXPECT_EQ(unlock_outcome(), message(VaultError{VaultError::Kind::NotFound})) << limit;
    testing::set_titles(shared_vault(), {"again"});
    ASSERT_TRUE(store_.save(shared_vault()));
    EXPECT_EQ(unlock_outcome(), "again") << limit;
  }
}

class Backup : public testing::VaultStoreTest {};

// The target's missing folder, with a space in its name, is created; a file there that is no vault
// is replaced.
TEST_F(Backup, WritesAFileThatOpensCreatingDirectoriesAndReplacingAnOldFile) {
  testing::set_titles(shared_vault(), {"backed up"});
  const fs::path target = dir_ / "new folder" / "Ashvelins Backup.ashvelins";
  ASSERT_TRUE(VaultStore::write_backup(shared_vault(), target).has_value());
  put("existing.ashvelins", "old contents");
  ASSERT_TRUE(VaultStore::write_backup(shared_vault(), file("existing.ashvelins")).has_value());
  for (const fs::path& path : {target, file("existing.ashvelins")}) {
    const auto opened =
        UnlockedVault::open(as_bytes(testing::read_file(path)), testing::vault_password);
    ASSERT_TRUE(opened.has_value()) << path;
    EXPECT_EQ(testing::titles(opened->data), "backed up");
  }
}

// A directory cannot be replaced by the backup file, and the failure is reported as an I/O error.
TEST_F(Backup, ReportsATargetThatCannotBeWritten) {
  fs::create_directory(file("a directory"));
  const auto written = VaultStore::write_backup(shared_vault(), file("a directory"));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, VaultError::Kind::Io);
}

class Restore : public testing::VaultStoreTest {};

// With no vault file to keep, before_restore stays empty, the vault file is a byte copy of the
// backup, and the leftover ".new" is gone.
TEST_F(Restore, WithoutAVaultFileCreatesItFromTheBackupAsIs) {
  const std::string backup = vault_text({"from backup"});
  put("backup.ashvelins", backup);
  put("vault.ashvelins.new", "leftover");
  const auto restored = store_.restore_backup(file("backup.ashvelins"), testing::vault_password);
  ASSERT_TRUE(restored.has_value()) << message(restored.error());
  EXPECT_FALSE(restored->before_restore.has_value());
  EXPECT_EQ(testing::titles(restored->vault.data), "from backup");
  EXPECT_EQ(contents("vault.ashvelins"), backup);
  // The backup itself stays in place.
  EXPECT_EQ(dir_.names(), (Names{"backup.ashvelins", "vault.ashvelins"}));
}

// The backup is opened with the password before anything is written, so a wrong password or a
// missing backup fails with its own error.
TEST_F(Restore, RefusesAWrongPasswordOrMissingBackupAndChangesNothing) {
  put("backup.ashvelins", vault_text({"backup"}));
  const std::string current = vault_text({"current"});
  put("vault.ashvelins", current);
  const auto wrong = store_.restore_backup(file("backup.ashvelins"), "not the password");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), VaultError{VaultError::Kind::WrongPassword});
  const auto missing = store_.restore_backup(file("missing.ashvelins"), testing::vault_password);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), VaultError{VaultError::Kind::NotFound});
  // The folder holds the same two files, and the vault is unchanged.
  EXPECT_EQ(dir_.names(), (Names{"backup.ashvelins", "vault.ashvelins"}));
  EXPECT_EQ(contents("vault.ashvelins"), current);
}

// With the clock fixed, both restores produce the same timestamp; the second gets "-1" after it
// instead of overwriting the first kept vault.
TEST_F(Restore, TwoRestoresWithinOneSecondKeepBothReplacedVaults) {
  clock::ScopedTime time([] { return std::int64_t{1770091506}; });  // 20260203-040506
  const std::string first_vault = vault_text({"first"});
  const std::string second_vault = vault_text({"second"});
  put("vault.ashvelins", first_vault);
  put("vault.ashvelins.previous", "untouched");
  put("second.ashvelins", second_vault);
  put("third.ashvelins", vault_text({"third"}));

  const auto once = store_.restore_backup(file("second.ashvelins"), testing::vault_password);
  ASSERT_TRUE(once.has_value());
  EXPECT_EQ(once->before_restore, file("vault.before-restore-20260203-040506.ashvelins"));
  const auto twice = store_.restore_backup(file("third.ashvelins"), testing::vault_password);
  ASSERT_TRUE(twice.has_value());
  // The name chosen is the first free one.
  EXPECT_EQ(twice->before_restore, file("vault.before-restore-20260203-040506-1.ashvelins"));

  EXPECT_EQ(contents("vault.before-restore-20260203-040506.ashvelins"), first_vault);
  EXPECT_EQ(contents("vault.before-restore-20260203-040506-1.ashvelins"), second_vault);
  // Restores do not touch ".previous".
  EXPECT_EQ(contents("vault.ashvelins.previous"), "untouched");
  EXPECT_EQ(unlock_outcome(), "third");
}

class SetAside : public testing::VaultStoreTest {};

// Each existing file among the vault file, ".new" and ".previous" is moved to a name built from
// the time, keeping ".new" or ".previous" before the extension.
TEST_F(SetAside, MovesAllThreeFilesUnderTheFirstFreeName) {
  clock::ScopedTime time([] { return std::int64_t{1770091506}; });
  for (const char* name : {"vault.ashvelins", "vault.ashvelins.new", "vault.ashvelins.previous"}) {
    put(name, name);
  }
  // When the vault file exists, the result is the name it was moved to.
  const auto first = store_.set_aside();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, file("vault.set-aside-20260203-040506.ashvelins"));
  EXPECT_EQ(contents("vault.set-aside-20260203-040506.previous.ashvelins"),
            "vault.ashvelins.previous");
  EXPECT_EQ(contents("vault.set-aside-20260203-040506.new.ashvelins"), "vault.ashvelins.new");

  put("vault.ashvelins.previous", "again");
  // Only ".previous" exists now, and its base name is taken, so it gets the "-1" suffix and that
  // name is returned; after it nothing counts as a vault.
  const auto second = store_.set_aside();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, file("vault.set-aside-20260203-040506-1.previous.ashvelins"));
  EXPECT_FALSE(store_.exists());

  // With nothing to move, set_aside succeeds with an empty optional.
  const auto nothing = store_.set_aside();
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(nothing->has_value());
  // Three files from the first call and one from the second.
  EXPECT_EQ(dir_.names().size(), 4u);
}

}  // namespace
}  // namespace ashvelins::vault
