// Downloading a package and checking its signature, against the local HTTPS server.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <limits>

#include "support/update_fixture.hpp"

namespace ashvelins::update {
namespace {

using Kind = UpdateError::Kind;
using Category = UpdateError::Category;
namespace fs = std::filesystem;

// Tests that downloading a package from the local HTTPS server streams it into an unnamed file,
// and that a downloaded package's signature is checked. UpdateDownload writes a 200000-byte
// payload under the server root before each test. Its download() turns a server path into an
// Update and records every progress callback as a Chunk of length and announced total. Each test
// reads the result back with contents_of and checks that nothing but "app" is left in the download
// folder. UpdateSignature serves the same payload as signed.bin and runs download then verify, so
// a test can re-sign or rewrite the file between calls.
struct Chunk {
  std::size_t length;
  std::optional<std::uint64_t> content_length;
  friend bool operator==(const Chunk&, const Chunk&) = default;
};

// Reads with pread at an explicit offset, which leaves the descriptor's own file position
// unchanged, so calling this twice on one package returns the same bytes. The loop stops when
// pread returns 0 at the end or -1 on an error, and in both cases returns whatever was gathered so
// far.
std::string contents_of(const DownloadedPackage& package) {
  std::string bytes;
  char buffer[4096];
  off_t offset = 0;
  for (ssize_t n; (n = ::pread(package.fd(), buffer, sizeof buffer, offset)) > 0; offset += n) {
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// The package bound of the tests' build, for one test.
class PackageBound {
 public:
  // The bound reaches the download through an environment variable that is overwritten here and
  // removed by the destructor, so it holds only for the object's scope.
  // RefusesAPackageAboveTheBound depends on the download reading it at call time. Copying is
  // deleted so that two destructors cannot unset the same variable.
  explicit PackageBound(std::uint64_t bytes) {
    ::setenv("UPDATE_TEST_MAX_PACKAGE_SIZE", std::to_string(bytes).c_str(), 1);
  }
  ~PackageBound() { ::unsetenv("UPDATE_TEST_MAX_PACKAGE_SIZE"); }
  PackageBound(const PackageBound&) = delete;
  PackageBound& operator=(const PackageBound&) = delete;
};

class UpdateDownload : public testing::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    payload_.clear();
    // Byte i is 'a' + (i*7)%26, so i=0 gives 'a', i=1 gives 'h' and i=4 gives 'c' (28%26=2).
    // Because 7 and 26 share no factor, the pattern repeats only every 26 bytes, and 200000 bytes
    // is long enough to arrive in more than one chunk.
    for (int i = 0; i < 200000; ++i) payload_ += static_cast<char>('a' + (i * 7) % 26);
    testing::write_file(server_->root() / "payload.bin", payload_);
  }

  // Always asks for version "0.2.0" with the signature "unused", since these download tests never
  // reach verification. The callback copies the pointer, and a null pointer drops the progress
  // reports. Chunks are appended and never cleared, so a vector passed to several calls collects
  // the chunks of all of them.
  std::expected<DownloadedPackage, UpdateError> download(const std::string& path,
                                                         std::vector<Chunk>* chunks = nullptr) {
    const Update update = update_for(path, "0.2.0", "unused");
    return update.download([chunks](std::size_t length, std::optional<std::uint64_t> total) {
      if (chunks != nullptr) chunks->push_back({length, total});
    });
  }

  // The download folder holds nothing once a download is over, whatever its outcome.
  void expect_nothing_left_beside_installation() {
    // Every entry beside the installation must be named "app". An empty folder also passes this
    // loop, because it has no entry to check.
    for (const auto& entry : fs::directory_iterator(installation_.parent_path())) {
      EXPECT_EQ(entry.path().filename(), "app");
    }
  }

  std::string payload_;
};

TEST_F(UpdateDownload, ReportsEachChunkWithTheAnnouncedLength) {
  std::vector<Chunk> chunks;
  const auto package = download("/chunks", &chunks);
  ASSERT_TRUE(package) << message(package.error());
  // The expected list traces the /chunks route: 300+300+300+100 = 1000 bytes, and every callback
  // carries the announced total of 1000.
  const std::vector<Chunk> expected = {{300, 1000}, {300, 1000}, {300, 1000}, {100, 1000}};
  EXPECT_EQ(chunks, expected);
  EXPECT_EQ(contents_of(*package), std::string(1000, 'x'));
}

TEST_F(UpdateDownload, StreamsTheWholeFileIntoAnUnnamedFile) {
  std::vector<Chunk> chunks;
  const auto package = download("/files/payload.bin", &chunks);
  ASSERT_TRUE(package) << message(package.error());
  EXPECT_EQ(contents_of(*package), payload_);
  std::uint64_t sum = 0;
  for (const Chunk& chunk : chunks) {
    sum += chunk.length;
    // Every chunk repeats the announced Content-Length of 200000, not a running count of bytes.
    EXPECT_EQ(chunk.content_length, payload_.size());
  }
  EXPECT_EQ(sum, payload_.size());
  EXPECT_GT(chunks.size(), 1U);
  expect_nothing_left_beside_installation();
  // The server's request log must hold the path, a tab and "UpdateTest/0.1.5", which shows what
  // the download sent along with the request.
  EXPECT_NE(server_->requests().find("/files/payload.bin\tUpdateTest/0.1.5\n"), std::string::npos);
}

TEST_F(UpdateDownload, AcceptsABodyWithoutALength) {
  std::vector<Chunk> chunks;
  const auto package = download("/nolength/payload.bin", &chunks);
  ASSERT_TRUE(package) << message(package.error());
  EXPECT_EQ(contents_of(*package), payload_);
  ASSERT_FALSE(chunks.empty());
  // When no length is announced, every callback reports an empty total.
  for (const Chunk& chunk : chunks) EXPECT_FALSE(chunk.content_length);
}

TEST_F(UpdateDownload, CutOffDownloadFails) {
  const auto package = download("/cut/payload.bin");
  ASSERT_FALSE(package);
  EXPECT_EQ(package.error().kind, Kind::DownloadIncomplete) << message(package.error());
  EXPECT_EQ(package.error().category(), Category::Transfer);
  expect_nothing_left_beside_installation();
}

TEST_F(UpdateDownload, FailingStatusFailsWithoutWritingTheBody) {
  std::vector<Chunk> chunks;
  // One vector serves all three paths, so the single emptiness check below proves that a 404, a
  // 500 and even a 204 with nothing in it each failed before any chunk was reported.
  for (const char* path : {"/files/missing.bin", "/status/500", "/status/204"}) {
    const auto package = download(path, &chunks);
    ASSERT_FALSE(package) << path;
    EXPECT_EQ(package.error().kind, Kind::DownloadStatus) << path;
    EXPECT_EQ(package.error().category(), Category::Transfer);
  }
  EXPECT_TRUE(chunks.empty());
  EXPECT_EQ(message(download("/status/500").error()), "the download answered with status 500");
}

TEST_F(UpdateDownload, TimeOutEndsAStallOrATrickleNotASlowDownload) {
  // The one-second timeout is set on the builder, and each Update is built from that updater's
  // settings so the timeout reaches the download.
  auto updater = builder("/files/latest.json").timeout(std::chrono::seconds(1)).build();
  const auto download_with_timeout = [&](const std::string& path) {
    const Update update(std::make_shared<const Settings>(updater->settings()), "0.2.0",
                        std::nullopt, std::nullopt, server_->url(path), "unused");
    return update.download({});
  };
  // Nothing at all, and 12 bytes a second: the one never ends, the other would take 80 s.
  for (const char* path : {"/stall", "/trickle"}) {
    const auto started = std::chrono::steady_clock::now();
    const auto ended = download_with_timeout(path);
    ASSERT_FALSE(ended) << path;
    EXPECT_EQ(ended.error().kind, Kind::Network) << path;
    EXPECT_EQ(ended.error().category(), Category::Transfer) << path;
    // Eight seconds against a one-second timeout leaves room for a slow machine, but the trickle,
    // at 12 bytes a second for about 80 s, would go far beyond it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8)) << path;
    expect_nothing_left_beside_installation();
  }
  // Three seconds in all, but above the minimum rate: a large package on a slow line finishes.
  const auto slow = download_with_timeout("/slow");
  // The /slow route sends 20000 bytes over about three seconds, roughly 6700 bytes a second. That
  // is longer than the one-second timeout, so the timeout must limit stalls and low rates rather
  // than the total time.
  ASSERT_TRUE(slow) << message(slow.error());
  EXPECT_EQ(contents_of(*slow), std::string(20000, 's'));
}

TEST_F(UpdateDownload, RefusesAPackageAboveTheBound) {
  // The shipped bound, on an announced length alone.
  std::vector<Chunk> chunks;
  const auto huge = download("/huge", &chunks);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind, Kind::PackageTooLarge) << message(huge.error());
  // The announced length alone is enough for a refusal, and the message names both numbers. The
  // shipped bound is 536870912 bytes.
  EXPECT_EQ(message(huge.error()),
            "the package is too large (1125899906842624 bytes announced, at most 536870912 "
            "accepted)");
  // No chunk was reported, so the refusal came from the announced length before any byte of the
  // body was written.
  EXPECT_TRUE(chunks.empty());

  {
    // The bound is one byte below the payload, 199999 bytes, so both routes must be refused.
    // Chunks collect across both calls.
    const PackageBound bound(payload_.size() - 1);
    for (const char* path : {"/files/payload.bin", "/nolength/payload.bin"}) {
      const auto package = download(path, &chunks);
      ASSERT_FALSE(package) << path;
      EXPECT_EQ(package.error().kind, Kind::PackageTooLarge) << path;
      EXPECT_EQ(package.error().category(), Category::Other) << path;
      expect_nothing_left_beside_installation();
    }
    // Announced: refused before a byte is written; unannounced: at the bound.
    std::uint64_t written = 0;
    // The announced route is refused with no chunks, so every chunk counted here comes from
    // /nolength. That explains why the first chunk has no total, and the bytes written stay at or
    // below 199999.
    for (const Chunk& chunk : chunks) written += chunk.length;
    EXPECT_LE(written, payload_.size() - 1);
    EXPECT_FALSE(chunks.empty());
    EXPECT_FALSE(chunks.front().content_length);
  }
  // A bound equal to the payload, 200000 bytes, is accepted on both routes, so a package exactly
  // at the bound passes.
  const PackageBound bound(payload_.size());
  for (const char* path : {"/files/payload.bin", "/nolength/payload.bin"}) {
    const auto package = download(path);
    ASSERT_TRUE(package) << path << ": " << message(package.error());
    EXPECT_EQ(contents_of(*package), payload_);
  }
}

TEST_F(UpdateDownload, RefusesAPackageTheDiskCannotHold) {
  // The maximum uint64 bound removes the size limit, so the same huge announcement reaches the
  // free-space check instead and fails as Io.
  const PackageBound unbounded(std::numeric_limits<std::uint64_t>::max());
  std::vector<Chunk> chunks;
  const auto package = download("/huge", &chunks);
  ASSERT_FALSE(package);
  EXPECT_EQ(package.error().kind, Kind::Io) << message(package.error());
  // Only the prefix is compared, because the free space named after it depends on the machine.
  EXPECT_TRUE(message(package.error())
                  .starts_with("not enough free space for the download: 1125899906842624 bytes "
                               "needed, "))
      << message(package.error());
  EXPECT_TRUE(chunks.empty());
  expect_nothing_left_beside_installation();
}

TEST_F(UpdateDownload, TheFileHasNoNameAndNamesLeftByACrashGo) {
  const fs::path folder = installation_.parent_path();
  // A file with the download prefix, of the kind a crashed run leaves behind, must be gone once a
  // later download ends.
  testing::write_file(folder / ".update-download-a1B2c3", "left by a crash");
  const auto package = download("/files/payload.bin");
  ASSERT_TRUE(package) << message(package.error());
  expect_nothing_left_beside_installation();
  // Where the file system makes files without names, the download never had one.
  if (const int probe = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); probe >= 0) {
    ::close(probe);
    const fs::path open_file = fs::read_symlink("/proc/self/fd/" + std::to_string(package->fd()));
    EXPECT_EQ(open_file.native().find(".update-download-"), std::string::npos) << open_file;
  }
}

// ---- Signatures ----

class UpdateSignature : public UpdateDownload {
 protected:
  // signed.bin holds the same bytes as payload.bin. Each test signs file_ afresh, and later
  // rewrites of it are what the next download fetches.
  void SetUp() override {
    UpdateDownload::SetUp();
    file_ = server_->root() / "signed.bin";
    testing::write_file(file_, payload_);
  }
  // Passes the signature to update_for and checks it against freshly downloaded bytes. Because of
  // this, changing file_ between calls changes what is verified. The check requires a version by
  // default.
  std::expected<VerifiedPackage, UpdateError> verify(const std::string& signature,
                                                     bool require_signed_version = true) {
    const Update update =
        update_for("/files/signed.bin", "0.2.0", signature, require_signed_version);
    auto package = update.download({});
    EXPECT_TRUE(package);
    return update.verify(std::move(*package));
  }
  fs::path file_;
};

TEST_F(UpdateSignature, AcceptsTheReleaseKeysSignatureNamingTheVersion) {
  // The first signature is the tool's default prehashed form, and the second is the legacy form.
  // Both name 0.2.0 and must be accepted.
  EXPECT_TRUE(verify(sign(*key_, file_, "timestamp:1 file:signed.bin version:0.2.0")));
  EXPECT_TRUE(verify(sign(*key_, file_, "version:0.2.0", /*legacy=*/true)));
}

TEST_F(UpdateSignature, RefusesWhatTheCheckMustCatch) {
  const std::string good = sign(*key_, file_, "timestamp:1 version:0.2.0");
  const std::string by_other_key = sign(*other_key_, file_, "timestamp:1 version:0.2.0");
  const std::string other_version = sign(*key_, file_, "timestamp:1 version:0.3.0");
  const std::string no_version = sign(*key_, file_, "timestamp:1 file:signed.bin");
  const std::string legacy_other_version = sign(*key_, file_, "version:0.3.0", true);

  // The trusted comment edited after signing: only its own signature can notice.
  sign(*key_, file_, "timestamp:1 version:0.3.0");
  std::string minisig = testing::read_file(file_.native() + ".minisig");
  minisig.replace(minisig.find("version:0.3.0"), 13, "version:0.2.0");
  testing::write_file(scratch_->path() / "edited.minisig", minisig);
  const std::string edited_comment = testing::base64_of_file(scratch_->path() / "edited.minisig");

  const struct {
    const char* what;
    std::string signature;
    Kind refusal;
  } cases[] = {
      {"another key", by_other_key, Kind::SignatureKeyMismatch},
      {"another version", other_version, Kind::SignedVersionMismatch},
      {"no version", no_version, Kind::SignedVersionMissing},
      {"legacy, another version", legacy_other_version, Kind::SignedVersionMismatch},
      {"edited trusted comment", edited_comment, Kind::SignatureInvalid},
      {"not base64", "@@@", Kind::SignatureUndecodable},
  };
  // Every refusal in the table falls in the Security category, whatever its kind.
  for (const auto& item : cases) {
    const auto verified = verify(item.signature);
    ASSERT_FALSE(verified) << item.what;
    EXPECT_EQ(verified.error().kind, item.refusal) << item.what;
    EXPECT_EQ(verified.error().category(), Category::Security) << item.what;
  }

  // A changed package no longer matches a good signature, prehashed or legacy.
  testing::write_file(file_, payload_ + "!");
  for (const std::string& signature : {good, legacy_other_version}) {
    const auto verified = verify(signature);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().kind, Kind::SignatureInvalid);
    EXPECT_EQ(message(verified.error()), "the signature does not match the package");
  }
}

TEST_F(UpdateSignature, VersionIsOptionalOnlyWhenNotRequired) {
  const std::string no_version = sign(*key_, file_, "timestamp:1 file:signed.bin");
  // When the version is not required, a comment with no version passes, but a comment naming a
  // different version is still refused.
  EXPECT_TRUE(verify(no_version, /*require_signed_version=*/false));
  const auto other = verify(sign(*key_, file_, "version:0.3.0"), false);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, Kind::SignedVersionMismatch);
}

}  // namespace
}  // namespace ashvelins::update
