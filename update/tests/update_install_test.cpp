// Installing a verified package in place of the installation, restarting, and the whole road
// from a package made by scripts/release.sh.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/update_fixture.hpp"

namespace ashvelins::update {
namespace {

using Kind = UpdateError::Kind;
using Category = UpdateError::Category;
using Entry = testing::ArchiveEntry;
using Type = testing::ArchiveEntry::Type;
namespace fs = std::filesystem;

// Tests installing a verified package in place of the installation, restarting into the new
// program, and installing a package made by the release script. publish writes a tar archive under
// the server root, signs it for 0.2.0 and returns its Update. download_verify_install runs
// download, verify and install in that order and returns the first error. Tests compare tree() of
// the installation before and after, and check that only "app" is left in the folder that holds
// it. new_program is a 0755 shell script at bin/program, which is the path install is told the
// program must have.
const Entry new_program{Type::File, "./bin/program", "#!/bin/sh\necho new\n", 0755};

class UpdateInstall : public testing::ServerTest {
 protected:
  // Publishes an archive of `entries` signed for 0.2.0, and answers its Update.
  Update publish(const std::string& name, const std::vector<Entry>& entries) {
    // Loops reuse one archive name, and each call overwrites the archive and signs it again, so
    // each iteration's Update matches its own archive.
    testing::write_archive(server_->root() / name, entries);
    const std::string signature = sign(*key_, server_->root() / name, "version:0.2.0");
    return update_for("/files/" + name, "0.2.0", signature);
  }

  static std::expected<void, UpdateError> download_verify_install(const Update& update) {
    auto package = update.download({});
    if (!package) return std::unexpected(package.error());
    auto verified = update.verify(std::move(*package));
    if (!verified) return std::unexpected(verified.error());
    // "bin/program" is the path, relative to the package root, that install requires to be an
    // executable regular file (see RefusesPackagesWithoutTheProgram).
    return update.install(std::move(*verified), "bin/program");
  }

  void expect_only_installation_beside() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(installation_.parent_path())) {
      names.push_back(entry.path().filename().native());
    }
    // The folder must hold exactly "app": an extra leftover fails this check, and so would a
    // missing installation.
    EXPECT_EQ(names, std::vector<std::string>{"app"});
  }
};

TEST_F(UpdateInstall, ReplacesTheInstallationWithThePackage) {
  // The installation is given mode 0750 before the update, and the check below expects the same
  // mode afterwards, even though the archive's "./" entry says 0755.
  fs::permissions(installation_, fs::perms(0750));
  const Update update = publish("good.tar.gz", {{Type::Folder, "./", "", 0755},
                                                new_program,
                                                {Type::Folder, "./lib", "", 0755},
                                                {Type::File, "./lib/libx.so.1", "library", 0644},
                                                {Type::Symlink, "./lib/libx.so", "libx.so.1"},
                                                {Type::Symlink, "./bin/libdir", "../lib"},
                                                {Type::Hardlink, "./bin/alias", "./bin/program"},
                                                {Type::File, "share/setuid-dropped", "s", 04755}});
  const auto installed = download_verify_install(update);
  ASSERT_TRUE(installed) << message(installed.error());

  // Symlinks appear in the tree as "-> target". The hard link bin/alias reads as the program's
  // contents.
  const std::map<std::string, std::string> expected = {{"bin/program", "#!/bin/sh\necho new\n"},
                                                       {"bin/alias", "#!/bin/sh\necho new\n"},
                                                       {"bin/libdir", "-> ../lib"},
                                                       {"lib/libx.so.1", "library"},
                                                       {"lib/libx.so", "-> libx.so.1"},
                                                       {"share/setuid-dropped", "s"}};
  EXPECT_EQ(tree(installation_), expected);
  EXPECT_EQ(fs::status(installation_ / "bin/program").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  struct stat status {};
  ASSERT_EQ(::stat((installation_ / "share/setuid-dropped").c_str(), &status), 0);
  // The archive gave this file mode 04755. The mask 07000 covers the setuid, setgid and sticky
  // bits, and all three must be cleared on install.
  EXPECT_EQ(status.st_mode & 07000, 0U);
  EXPECT_EQ(fs::status(installation_).permissions(), fs::perms(0750));
  expect_only_installation_beside();
}

TEST_F(UpdateInstall, RefusesArchivesThatWriteOutsideTheFolder) {
  // "apps" is the folder that holds the installation, so a "../evil" entry would land at
  // outside/evil.
  const fs::path outside = scratch_->path() / "apps";
  const std::string absolute_target = (scratch_->path() / "absolute-evil").native();
  const struct {
    const char* what;
    Entry entry;
    Kind refusal;
  } cases[] = {
      {"absolute path", {Type::File, absolute_target, "evil"}, Kind::ArchiveUnsafe},
      {"dot-dot", {Type::File, "../evil", "evil"}, Kind::ArchiveUnsafe},
      {"dot-dot inside a path", {Type::File, "bin/../../evil", "evil"}, Kind::ArchiveUnsafe},
      {"absolute link", {Type::Symlink, "etc", "/etc"}, Kind::ArchiveUnsafe},
      {"link climbing out", {Type::Symlink, "bin/up", "../../evil"}, Kind::ArchiveUnsafe},
      {"hard link out", {Type::Hardlink, "passwd", "../../etc/passwd"}, Kind::ArchiveUnsafe},
      {"absolute hard link", {Type::Hardlink, "passwd", "/etc/passwd"}, Kind::ArchiveUnsafe},
      {"named pipe", {Type::Fifo, "pipe", ""}, Kind::ArchiveInvalid},
  };
  // The snapshot is taken once, and every case must leave the installation exactly as it was and
  // nothing beside it.
  const auto before = tree(installation_);
  for (const auto& item : cases) {
    const Update update = publish("unsafe.tar.gz", {new_program, item.entry});
    const auto installed = download_verify_install(update);
    ASSERT_FALSE(installed) << item.what;
    EXPECT_EQ(installed.error().kind, item.refusal)
        << item.what << ": " << message(installed.error());
    // The archive carries a good signature, so these refusals are in the Other category, not
    // Security.
    EXPECT_EQ(installed.error().category(), Category::Other);
    EXPECT_EQ(tree(installation_), before) << item.what;
    EXPECT_FALSE(fs::exists(scratch_->path() / "absolute-evil")) << item.what;
    EXPECT_FALSE(fs::exists(outside / "evil")) << item.what;
    expect_only_installation_beside();
  }
}

TEST_F(UpdateInstall, RefusesLinksThatLeadOutTogether) {
  // Each link alone stays inside; "b" reaches the parent folder through "a".
  const Update update = publish("chain.tar.gz", {new_program,
                                                 {Type::Folder, "d", "", 0755},
                                                 {Type::Symlink, "d/a", ".."},
                                                 {Type::Symlink, "b", "d/a/.."}});
  // Trace: d/a points to "..", which is the package root. Then b points to d/a/.., which is the
  // root's parent, outside the installation.
  const auto installed = download_verify_install(update);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().kind, Kind::ArchiveUnsafe) << message(installed.error());
  expect_only_installation_beside();
}

TEST_F(UpdateInstall, RefusesPackagesWithoutTheProgram) {
  const auto before = tree(installation_);
  const struct {
    const char* what;
    std::vector<Entry> entries;
    Kind refusal;
  } cases[] = {
      {"no program", {{Type::File, "bin/other", "x", 0755}}, Kind::ProgramMissing},
      {"not executable", {{Type::File, "bin/program", "x", 0644}}, Kind::ProgramMissing},
      {"a link",
       {{Type::File, "bin/real", "x", 0755}, {Type::Symlink, "bin/program", "real"}},
       Kind::ProgramMissing},
  };
  // Each case is refused as ProgramMissing: the file is absent, lacks an execute bit at mode 0644,
  // or is a symlink to an executable instead of the file itself.
  for (const auto& item : cases) {
    const auto installed = download_verify_install(publish("partial.tar.gz", item.entries));
    ASSERT_FALSE(installed) << item.what;
    EXPECT_EQ(installed.error().kind, item.refusal) << item.what;
    EXPECT_EQ(tree(installation_), before);
    expect_only_installation_beside();
  }
}

TEST_F(UpdateInstall, RefusesSignedBytesThatAreNoArchive) {
  // These bytes are not an archive but are properly signed, so download and verify pass and only
  // install refuses them, leaving the installation untouched.
  testing::write_file(server_->root() / "junk.tar.gz", std::string(5000, '\x17'));
  const std::string signature = sign(*key_, server_->root() / "junk.tar.gz", "version:0.2.0");
  const auto before = tree(installation_);
  const auto installed =
      download_verify_install(update_for("/files/junk.tar.gz", "0.2.0", signature));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().kind, Kind::ArchiveInvalid);
  EXPECT_EQ(tree(installation_), before);
}

TEST_F(UpdateInstall, RemovesWhatAnInterruptedInstallationLeft) {
  // A staging folder named with the ".app.update-staging-" prefix, holding a half-written program,
  // must be removed by the next successful install.
  testing::write_file(installation_.parent_path() / ".app.update-staging-abc123" / "bin/program",
                      "half");
  const auto installed = download_verify_install(publish("good.tar.gz", {new_program}));
  ASSERT_TRUE(installed) << message(installed.error());
  expect_only_installation_beside();
}

// As an ordinary user, a read-only folder can only be emptied once it is made writable: no
// folder of a package, refused or replaced, may stay behind for that.
TEST_F(UpdateInstall, ReadOnlyFoldersLeaveNothingBehind) {
  const testing::TempDir own;
  // Mode 0755 on the temporary folder comes before the switch to an ordinary user at
  // as_ordinary_user.
  fs::permissions(own.path(), fs::perms(0755));
  const fs::path installation = own.path() / "apps" / "app";
  testing::write_file(installation / "bin/program", "old");
  fs::permissions(installation / "bin/program", fs::perms(0755));
  // What an interrupted installation of such a package left.
  testing::write_file(own.path() / "apps/.app.update-staging-old123/doc/README", "old");
  // The leftover staging folder holds a read-only doc folder, mode 0500. Removing it therefore
  // needs write permission restored first.
  fs::permissions(own.path() / "apps/.app.update-staging-old123/doc", fs::perms(0500));
  auto updater =
      CheckerBuilder(server_->url("/x"), key_->configured, "0.1.5", installation).build();
  ASSERT_TRUE(updater);
  // Downloading and verifying happen here, before the user switch. Each result pairs the Update
  // with its VerifiedPackage, so that install alone runs as the ordinary user.
  const auto verified_update = [&](const std::string& name, const std::vector<Entry>& entries) {
    testing::write_archive(server_->root() / name, entries);
    const Update update(std::make_shared<const Settings>(updater->settings()), "0.2.0",
                        std::nullopt, std::nullopt, server_->url("/files/" + name),
                        sign(*key_, server_->root() / name, "version:0.2.0"));
    auto package = update.download({});
    EXPECT_TRUE(package);
    auto verified = update.verify(std::move(*package));
    EXPECT_TRUE(verified);
    return std::pair{update, std::move(*verified)};
  };
  const auto beside = [&] {
    std::string names;
    for (const auto& entry : fs::directory_iterator(installation.parent_path())) {
      names += entry.path().filename().native() + " ";
    }
    return names;
  };
  // The read-only "locked" folder and its file are listed before the "../evil" entry, which makes
  // the install refuse the archive as ArchiveUnsafe.
  auto refused = verified_update("locked.tar.gz", {new_program,
                                                   {Type::Folder, "locked", "", 0500},
                                                   {Type::File, "locked/file", "x", 0644},
                                                   {Type::File, "../evil", "evil", 0644}});
  // The doc folder, mode 0555, and its README, mode 0444, install successfully, so the next update
  // has to replace a read-only folder.
  auto good = verified_update(
      "doc.tar.gz",
      {new_program, {Type::Folder, "doc", "", 0555}, {Type::File, "doc/README", "read me", 0444}});
  auto next = verified_update("next.tar.gz", {new_program});

  const std::string outcome = testing::as_ordinary_user(own.path(), [&]() -> std::string {
    const auto first = refused.first.install(std::move(refused.second), "bin/program");
    if (first || first.error().kind != Kind::ArchiveUnsafe) return "the locked package installed";
    std::string seen = "refused: " + beside() + "\n";
    const auto second = good.first.install(std::move(good.second), "bin/program");
    if (!second) return "the doc package failed: " + message(second.error());
    // After the doc install, the installation itself becomes read-only at 0555 before the third
    // install replaces it.
    fs::permissions(installation, fs::perms(0555));
    seen += "doc: " + beside() + "\n";
    const auto third = next.first.install(std::move(next.second), "bin/program");
    if (!third) return "the next package failed: " + message(third.error());
    return seen + "next: " + beside() + "\n";
  });
  // beside() ends each name with a space, so "app " means the installation was the only entry
  // after each of the three steps.
  EXPECT_EQ(outcome, "refused: app \ndoc: app \nnext: app \n");
  EXPECT_EQ(testing::read_file(installation / "bin/program"), "#!/bin/sh\necho new\n");
  // The third package has no doc folder, so the read-only tree from the second install must be
  // gone entirely.
  EXPECT_FALSE(fs::exists(installation / "doc"));
}

TEST_F(UpdateInstall, InstallsThroughALinkToTheInstallation) {
  const fs::path link = scratch_->path() / "apps" / "current";
  // "current" is a relative symlink to "app". The install goes through it and must leave "current"
  // a symlink, pointing at the new contents.
  fs::create_directory_symlink("app", link);
  auto updater = CheckerBuilder(server_->url("/x"), key_->configured, "0.1.5", link).build();
  ASSERT_TRUE(updater);
  testing::write_archive(server_->root() / "good.tar.gz", {new_program});
  const Update update(std::make_shared<const Settings>(updater->settings()), "0.2.0", std::nullopt,
                      std::nullopt, server_->url("/files/good.tar.gz"),
                      sign(*key_, server_->root() / "good.tar.gz", "version:0.2.0"));
  ASSERT_TRUE(download_verify_install(update));
  EXPECT_EQ(testing::read_file(link / "bin/program"), "#!/bin/sh\necho new\n");
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(UpdateInstall, RestartReplacesTheProcess) {
  const fs::path record = scratch_->path() / "restarted";
  testing::write_file(installation_ / "bin/program",
                      "#!/bin/sh\necho \"$$ $*\" > " + testing::quoted(record.native()) + "\n");
  // The child calls restart. On success the script replaces the child process, so $$ in the record
  // is the child's pid and the exit status is the script's 0. If restart returns instead, _exit(3)
  // makes the status check fail.
  const pid_t child = ::fork();
  if (child == 0) {
    const std::vector<std::string> arguments = {"--after-update", "two words"};
    static_cast<void>(restart(installation_ / "bin/program", arguments));
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // "two words" is passed as one argument, and the script's $* joins the arguments with single
  // spaces.
  EXPECT_EQ(testing::read_file(record), std::to_string(child) + " --after-update two words\n");

  // A program that does not exist makes restart return an error of kind RestartFailed, with the
  // system's error text in parentheses.
  const UpdateError failed = restart(installation_ / "bin/missing", {});
  EXPECT_EQ(failed.kind, Kind::RestartFailed);
  EXPECT_EQ(message(failed), "the new version could not be started (No such file or directory)");
}

TEST_F(UpdateInstall, PackageMadeByTheReleaseScriptInstalls) {
  // The prefix holds an executable, a document and a symlink. The script packs it, and the
  // installed tree must equal the prefix tree.
  const fs::path prefix = scratch_->path() / "prefix";
  fs::remove_all(prefix);
  testing::write_file(prefix / "bin/program", "#!/bin/sh\necho 0.2.0\n");
  fs::permissions(prefix / "bin/program", fs::perms(0755));
  testing::write_file(prefix / "share/doc/README", "read me");
  fs::create_symlink("program", prefix / "bin/alias");
  const fs::path notes = scratch_->path() / "notes.txt";
  testing::write_file(notes, "  Better \"quotes\" and ünïcode.\n");
  testing::run(std::string("bash ") + RELEASE_SCRIPT + " --version 0.2.0 --key " +
               testing::quoted(key_->secret) + " --url " + server_->url("/files/") + " --out " +
               testing::quoted(server_->root()) + " --prefix " + testing::quoted(prefix) +
               " --notes-file " + testing::quoted(notes) + " --target linux-x86_64");

  // The minisign tool agrees with its own signature.
  const fs::path package = server_->root() / "ashvelins-0.2.0-linux-x86_64.tar.gz";
  testing::run("minisign -V -p " + testing::quoted(key_->public_file) + " -m " +
               testing::quoted(package));

  // The update is found through the latest.json that the script wrote, for the target named at
  // packing time.
  const auto updater = builder("/files/latest.json").target("linux-x86_64").build();
  ASSERT_TRUE(updater);
  const auto found = updater->check();
  ASSERT_TRUE(found) << message(found.error());
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version(), "0.2.0");
  // Leading spaces, quotes and non-ASCII characters in the notes file survive the script and the
  // manifest parser unchanged.
  EXPECT_EQ((*found)->notes(), "  Better \"quotes\" and ünïcode.\n");
  const auto installed = download_verify_install(**found);
  ASSERT_TRUE(installed) << message(installed.error());
  EXPECT_EQ(tree(installation_), tree(prefix));
  expect_only_installation_beside();
}

// A program built with test-only options is packed only on a test's word, and then only for a
// server on this machine.
TEST_F(UpdateInstall, ReleaseScriptRefusesATestBuild) {
  const fs::path prefix = scratch_->path() / "test-build";
  fs::remove_all(prefix);
  // The program file ends with TEST_BUILD_MARK, which the script detects in a prefix.
  testing::write_file(prefix / "bin/program", std::string("\x7f"
                                                          "ELF...") +
                                                  TEST_BUILD_MARK);
  const auto release = [&](const std::string& options, const std::string& url) {
    return testing::run_capturing(std::string("bash ") + RELEASE_SCRIPT + options +
                                  " --version 0.2.0 --key " + testing::quoted(key_->secret) +
                                  " --url " + url + " --out " +
                                  testing::quoted(scratch_->path() / "test-build-out") +
                                  " --prefix " + testing::quoted(prefix));
  };
  // Without --test-build the script refuses the marked build. With --test-build it still refuses a
  // URL outside this machine. Both refusals exit with status 1.
  EXPECT_EQ(release("", server_->url("/files/")),
            std::pair(1, "release: " + prefix.native() +
                             " holds a test build (test-only options), which is never released\n"));
  EXPECT_EQ(release(" --test-build", "https://updates.example.com/"),
            std::pair(1, std::string("release: --test-build packs only for an address on this "
                                     "machine\n")));
  // Neither refusal may create the output folder. Only the third run, with --test-build and the
  // local server's URL, writes latest.json.
  EXPECT_FALSE(fs::exists(scratch_->path() / "test-build-out"));
  const auto [status, output] = release(" --test-build", server_->url("/files/"));
  EXPECT_EQ(status, 0) << output;
  EXPECT_TRUE(fs::exists(scratch_->path() / "test-build-out" / "latest.json"));
}

}  // namespace
}  // namespace ashvelins::update
