// Looking for an update against the local HTTPS server.

#include <gtest/gtest.h>

#include "support/update_fixture.hpp"

namespace ashvelins::update {
namespace {

using Kind = UpdateError::Kind;
using Category = UpdateError::Category;
namespace fs = std::filesystem;

// Builds a manifest with one platform entry keyed by `target`; `notes_json` is spliced in raw, so
// "null" gives JSON null and a quoted string gives string notes.
std::string manifest(const std::string& version, const std::string& notes_json = "null",
                     const std::string& target = "linux-x86_64") {
  return R"({"version":")" + version + R"(","notes":)" + notes_json +
         R"(,"pub_date":"2026-12-16T15:00:00Z","platforms":{")" + target +
         R"(":{"url":"https://localhost/p.tar.gz","signature":"c2ln"}}})";
}

class UpdateCheck : public testing::ServerTest {
 protected:
  std::expected<std::optional<Update>, UpdateError> check(const std::string& path,
                                                          const std::string& current = "0.1.5") {
    // The target is fixed to linux-x86_64 so the results do not depend on the platform running the
    // test.
    auto updater = builder(path, current).target("linux-x86_64").build();
    EXPECT_TRUE(updater) << message(updater.error());
    return updater->check();
  }
};

TEST_F(UpdateCheck, OffersANewerVersionWithItsPackage) {
  publish_manifest("newer.json", manifest("0.2.0", R"("  Faster start.\n")"));
  const auto result = check("/files/newer.json");
  ASSERT_TRUE(result) << message(result.error());
  ASSERT_TRUE(*result);
  // Every field comes back as written, the notes with their leading blanks and final newline.
  const Update& update = **result;
  EXPECT_EQ(update.version(), "0.2.0");
  EXPECT_EQ(update.notes(), "  Faster start.\n");
  EXPECT_EQ(update.pub_date(), "2026-12-16T15:00:00Z");
  EXPECT_EQ(update.url(), "https://localhost/p.tar.gz");
  EXPECT_EQ(update.signature(), "c2ln");
  // The update carries the settings it was found with, so its download sends the same header.
  ASSERT_EQ(update.settings().headers.size(), 1U);
  EXPECT_EQ(update.settings().headers[0].second, "UpdateTest/0.1.5");
  // The server's request log is searched for the path and the User-Agent value separated by a tab.
  EXPECT_NE(server_->requests().find("/files/newer.json\tUpdateTest/0.1.5\n"), std::string::npos);
}

TEST_F(UpdateCheck, FindsNothingWhenNotNewer) {
  publish_manifest("same.json", manifest("0.1.5"));
  publish_manifest("older.json", manifest("0.1.4"));
  // 0.1.5-rc.1 shares the current version's numbers but ranks below the release, so it is not
  // newer either.
  publish_manifest("prerelease.json", manifest("0.1.5-rc.1"));
  for (const char* path :
       {"/files/same.json", "/files/older.json", "/files/prerelease.json", "/status/204"}) {
    const auto result = check(path);
    ASSERT_TRUE(result) << path << ": " << message(result.error());
    EXPECT_FALSE(*result) << path;
  }
}

TEST_F(UpdateCheck, ComparesAsSemanticVersions) {
  publish_manifest("ten.json", manifest("0.10.0"));
  // Numeric comparison puts 10 above 9, while comparing the text would put "0.10.0" below "0.9.0".
  const auto result = check("/files/ten.json", "0.9.0");
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->version(), "0.10.0");
}

TEST_F(UpdateCheck, KeepsReleaseNotesOfBlanksAsWritten) {
  // The caller decides that blank notes mean none; the component hands them over unchanged.
  publish_manifest("blank.json", manifest("0.2.0", R"(" \n\t \r\n")"));
  const auto blank = check("/files/blank.json");
  ASSERT_TRUE(blank && *blank);
  EXPECT_EQ((*blank)->notes(), " \n\t \r\n");
  publish_manifest("none.json", manifest("0.2.0"));
  const auto none = check("/files/none.json");
  ASSERT_TRUE(none && *none);
  // A JSON null gives no notes at all, unlike blank text.
  EXPECT_FALSE((*none)->notes());
}

TEST_F(UpdateCheck, NewerReleaseWithoutThisPlatformIsTold) {
  // Only a macos-x86_64 entry exists while the check asks for linux-x86_64.
  publish_manifest("mac.json", manifest("0.2.0", "null", "macos-x86_64"));
  const auto result = check("/files/mac.json");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::NoPlatformEntry);
  EXPECT_EQ(result.error().category(), Category::NoPlatformEntry);
  EXPECT_EQ(message(result.error()), "the release has no package for linux-x86_64");
  // Not newer: up to date, whatever the platforms.
  publish_manifest("mac-same.json", manifest("0.1.5", "null", "macos-x86_64"));
  const auto same = check("/files/mac-same.json");
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
}

TEST_F(UpdateCheck, ABrokenEntryForAnotherPlatformStopsNoCheck) {
  const std::string own = R"("linux-x86_64":{"url":"https://localhost/p.tar.gz","signature":"s"})";
  // The other platform's entry has an http URL and no signature; it is published next to a valid
  // entry for linux-x86_64.
  const std::string broken = R"("macos-x86_64":{"url":"http://localhost/m.tar.gz"})";
  for (const char* version : {"0.1.5", "0.2.0"}) {
    publish_manifest("broken-mac.json", std::string(R"({"version":")") + version +
                                            R"(","platforms":{)" + broken + "," + own + "}}");
    const auto result = check("/files/broken-mac.json");
    ASSERT_TRUE(result) << version << ": " << message(result.error());
    // For 0.1.5 the check finds nothing and for 0.2.0 it offers the own entry; neither run fails
    // on the broken entry.
    EXPECT_EQ(result->has_value(), std::string_view(version) == "0.2.0");
  }
}

TEST_F(UpdateCheck, FailingStatusIsAServerStatus) {
  // 202 is a success-class code but not one the check accepts, so it fails like 500, and the
  // detail holds the code as text.
  for (const char* code : {"500", "404", "403", "202"}) {
    const auto result = check(std::string("/status/") + code);
    ASSERT_FALSE(result) << code;
    EXPECT_EQ(result.error().kind, Kind::ServerStatus);
    EXPECT_EQ(result.error().category(), Category::ServerStatus);
    EXPECT_EQ(result.error().detail, code);
  }
  EXPECT_EQ(message(check("/status/500").error()), "the update server answered with status 500");
}

TEST_F(UpdateCheck, FollowsRedirectsOnTheSameServer) {
  publish_manifest("moved.json", manifest("0.2.0"));
  // The manifest is published only under /files, so a result here means the answer to the
  // /redirect request was followed.
  const auto result = check("/redirect/moved.json");
  ASSERT_TRUE(result && *result);
}

TEST_F(UpdateCheck, InvalidManifestIsNeitherNetworkNorStatus) {
  // JSON cut off right after its first key.
  publish_manifest("broken.json", "{\"version\":");
  const auto result = check("/files/broken.json");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::ManifestInvalid);
  EXPECT_EQ(result.error().category(), Category::Other);
}

TEST_F(UpdateCheck, ConnectionFailuresAreNetworkFailures) {
  // Connection refused: a loopback port nothing listens on once its socket is closed.
  auto refused =
      CheckerBuilder("https://localhost:1/latest.json", key_->configured, "0.1.5", installation_)
          .build();
  // Building succeeds, since nothing is fetched until check().
  ASSERT_TRUE(refused);
  const auto result = refused->check();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::Network);
  EXPECT_EQ(result.error().category(), Category::Transfer);

  // A server that stops answering meets the time-out.
  const auto stalled = builder("/stall").timeout(std::chrono::seconds(1)).build()->check();
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind, Kind::Network);
}

TEST_F(UpdateCheck, CertificateMustMatchTheHost) {
  publish_manifest("latest.json", manifest("0.2.0"));
  // The certificate names "localhost", not the address.
  auto by_address = CheckerBuilder(server_->url("/files/latest.json", "127.0.0.1"),
                                   key_->configured, "0.1.5", installation_)
                        .build();
  const auto result = by_address->check();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::Network);
}

TEST_F(UpdateCheck, TrustsOnlyTheSystemStoreWithoutTheTestCa) {
  publish_manifest("latest.json", manifest("0.2.0"));
  ::unsetenv("UPDATE_TEST_CA_FILE");
  const auto result = check("/files/latest.json");
  // The CA is trusted again before any assertion, so a failing ASSERT cannot leave the later tests
  // without it.
  testing::trust_test_ca(server_->ca());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::Network);
  EXPECT_FALSE(result.error().detail.empty());
}

TEST_F(UpdateCheck, BuildRefusesUnusableSettings) {
  // Each case breaks one setting and keeps the others usable, so the refusal names that one
  // setting. In order: plain http, no scheme, no host, a too-short key, a two-part version, CRLF
  // in a header value, a space in a header name and a relative installation path.
  const struct {
    std::string endpoint;
    std::string key;
    std::string version;
    fs::path installation;
    std::pair<std::string, std::string> header;
    // The kind build() must refuse with; every case also falls in Category::Configuration.
    Kind refusal;
  } cases[] = {
      {"http://localhost/latest.json",
       key_->configured,
       "0.1.5",
       "/opt/app",
       {"A", "b"},
       Kind::InvalidEndpoint},
      {"localhost/latest.json",
       key_->configured,
       "0.1.5",
       "/opt/app",
       {"A", "b"},
       Kind::InvalidEndpoint},
      {"https://", key_->configured, "0.1.5", "/opt/app", {"A", "b"}, Kind::InvalidEndpoint},
      {"https://localhost/latest.json",
       "RWQ",
       "0.1.5",
       "/opt/app",
       {"A", "b"},
       Kind::InvalidPublicKey},
      {"https://localhost/latest.json",
       key_->configured,
       "0.1",
       "/opt/app",
       {"A", "b"},
       Kind::InvalidVersion},
      {"https://localhost/latest.json",
       key_->configured,
       "0.1.5",
       "/opt/app",
       {"User-Agent", "x\r\nX-Injected: 1"},
       Kind::InvalidHeader},
      {"https://localhost/latest.json",
       key_->configured,
       "0.1.5",
       "/opt/app",
       {"User Agent", "x"},
       Kind::InvalidHeader},
      {"https://localhost/latest.json",
       key_->configured,
       "0.1.5",
       "app",
       {"A", "b"},
       Kind::InvalidInstallation},
  };
  for (const auto& item : cases) {
    const auto built = CheckerBuilder(item.endpoint, item.key, item.version, item.installation)
                           .header(item.header.first, item.header.second)
                           .build();
    ASSERT_FALSE(built) << item.endpoint;
    EXPECT_EQ(built.error().kind, item.refusal) << item.endpoint;
    EXPECT_EQ(built.error().category(), Category::Configuration);
  }
  // A zero timeout is refused too, checked apart from the table since it is set through timeout(),
  // not through the constructor or header().
  EXPECT_EQ(builder("/x").timeout(std::chrono::seconds(0)).build().error().kind,
            Kind::InvalidTimeout);
}

}  // namespace
}  // namespace ashvelins::update
