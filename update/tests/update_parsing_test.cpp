// The parsers of outside input: versions, manifests, keys, signatures and the signed version.

#include <gtest/gtest.h>

#include "support/update_fixture.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"
#include "update/semver.hpp"

namespace ashvelins::update {
namespace {

using Kind = UpdateError::Kind;
using testing::base64_of_file;

// Tests the parsers of outside input: parse_version and compare for semantic versions,
// parse_manifest for one platform's entry, parse_public_key and parse_signature for minisign text
// given as base64, and check_signed_version on a signature's signed comment. Most tests run a
// table of inputs through one parser and check the error kind and, for manifests, the exact
// detail. The Minisign fixture creates one temporary folder and one signing key for the whole
// suite. Two tests run the release script, to show that it applies the same version rules as the
// client.
TEST(SemanticVersion, OrdersByPrecedence) {
  // Each is below the next (semver.org's own example, then numbers that compare as text
  // the wrong way round).
  const std::vector<std::string> ascending = {"0.1.5",
                                              "0.1.6",
                                              "0.2.0",
                                              "0.10.0",
                                              "1.0.0-alpha",
                                              "1.0.0-alpha.1",
                                              "1.0.0-alpha.beta",
                                              "1.0.0-beta",
                                              "1.0.0-beta.2",
                                              "1.0.0-beta.11",
                                              "1.0.0-rc.1",
                                              "1.0.0",
                                              "2.0.0",
                                              "10.0.0",
                                              "18446744073709551615.0.0"};
  // Each adjacent pair is compared in both directions. Numeric identifiers compare as numbers, so
  // 0.2.0 < 0.10.0 and beta.2 < beta.11. A pre-release sorts below its release, and the last entry
  // is the largest uint64 as a major version.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const auto low = parse_version(ascending[i]);
    const auto high = parse_version(ascending[i + 1]);
    ASSERT_TRUE(low && high) << ascending[i] << " " << ascending[i + 1];
    EXPECT_EQ(compare(*low, *high), std::strong_ordering::less) << ascending[i];
    EXPECT_EQ(compare(*high, *low), std::strong_ordering::greater) << ascending[i];
  }
}

TEST(SemanticVersion, IgnoresBuildMetadata) {
  // Build metadata plays no part in precedence, so 1.2.3+build.5 compares equal to 1.2.3.
  EXPECT_EQ(compare(*parse_version("1.2.3+build.5"), *parse_version("1.2.3")),
            std::strong_ordering::equal);
}

TEST(SemanticVersion, RefusesWhatIsNotStrictSemver) {
  for (const char* text :
       {"",          "1",        "1.2",         "1.2.3.4",     "v1.2.3",
        "01.2.3",    "1.02.3",   "1.2.3-",      "1.2.3-01",    "1.2.3-a..b",
        "1.2.3+",    "1.2.3 ",   " 1.2.3",      "1.2.3-a_b",   "18446744073709551616.0.0",
        "1.-2.3",    "1.2.3-+x", "0.2.0-rc.01", "0.2.0-rc..1", "0.2.0-.",
        "0.2.0+a..b"}) {
    // The table includes the largest uint64 plus one, which overflows, leading zeros in a numeric
    // part such as "01", empty identifiers and surrounding spaces.
    EXPECT_FALSE(parse_version(text)) << '"' << text << '"';
  }
}

// The release script asks the same parser: it never publishes what every client refuses.
TEST(SemanticVersion, ReleaseScriptRefusesWhatTheClientsRefuse) {
  const testing::TempDir scratch;
  // With no key file, a version that passes the script's check stops at the missing key instead.
  // Both outcomes exit with status 1, so the message is what tells them apart.
  const auto release_says = [&](const std::string& version) {
    // No key exists, so a version that passes stops at the key.
    const auto [status, output] = testing::run_capturing(
        std::string("bash ") + RELEASE_SCRIPT + " --version " + testing::quoted(version) +
        " --key " + testing::quoted(scratch.path() / "missing.key") +
        " --url https://example.com/ --out " + testing::quoted(scratch.path() / "out"));
    EXPECT_EQ(status, 1) << version;
    return output;
  };
  // Each run builds the script's version check, so the cases are few; the parser's own test
  // above has the rest.
  for (const char* version : {"0.2.0-rc.01", "0.2.0-rc..1", "0.2.0-.", "0.2.0+a..b"}) {
    EXPECT_EQ(release_says(version),
              "release: \"" + std::string(version) + "\" is not a semantic version\n");
  }
  // Leading zeros are refused in a pre-release number such as "rc.01" but accepted in build
  // metadata such as "05", so this version gets past the version check and fails only at the
  // missing key.
  EXPECT_EQ(release_says("0.2.0-rc.1+build.05"),
            "release: no secret key at " + (scratch.path() / "missing.key").native() + "\n");
}

constexpr std::string_view good_manifest = R"({
  "version": "0.2.0",
  "notes": "  Faster.\n",
  "pub_date": "2026-12-16T15:00:00Z",
  "platforms": {
    "linux-x86_64": {"url": "https://example.com/p.tar.gz", "signature": "c2ln"},
    "macos-x86_64": {"url": "HTTPS://example.com/m.tar.gz", "signature": "c2ln", "size": 9}
  },
  "later": {"ignored": true}
})";

TEST(Manifest, ReadsEveryMember) {
  const auto manifest = parse_manifest(good_manifest, "linux-x86_64");
  ASSERT_TRUE(manifest) << message(manifest.error());
  EXPECT_EQ(manifest->version, "0.2.0");
  EXPECT_EQ(manifest->notes, "  Faster.\n");
  EXPECT_EQ(manifest->pub_date, "2026-12-16T15:00:00Z");
  ASSERT_TRUE(manifest->package);
  EXPECT_EQ(manifest->package->url, "https://example.com/p.tar.gz");
  EXPECT_EQ(manifest->package->signature, "c2ln");
  const auto other = parse_manifest(good_manifest, "macos-x86_64");
  ASSERT_TRUE(other && other->package);
  EXPECT_EQ(other->package->url, "HTTPS://example.com/m.tar.gz");
  // A manifest with no entry for this platform still parses; package is simply empty.
  const auto none = parse_manifest(good_manifest, "linux-aarch64");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->package);
}

TEST(Manifest, NotesAndDateMayBeNullOrAbsent) {
  const auto manifest = parse_manifest(
      R"({"version":"1.0.0","notes":null,"platforms":{"x":{"url":"https://a/b","signature":"s"}}})",
      "x");
  ASSERT_TRUE(manifest);
  // A null notes value is read the same as an absent one.
  EXPECT_FALSE(manifest->notes);
  EXPECT_FALSE(manifest->pub_date);
}

// Another platform's entry is that platform's business: whatever it holds inside its object,
// this client reads its own entry, or finds none.
TEST(Manifest, IgnoresTheContentsOfOtherPlatformsEntries) {
  const std::string own = R"("linux-x86_64":{"url":"https://a/b","signature":"s"})";
  // Each of these entries would be refused if it were this platform's own, yet beside a good linux
  // entry it changes nothing, and on its own it only leaves package empty.
  for (const std::string other :
       {R"({})", R"({"url":"http://a/b","signature":"s"})", R"({"url":5})",
        R"({"url":"https://a/b","signature":""})", R"({"signature":["s"],"url":"https://a/ b"})"}) {
    const std::string platforms = R"({"version":"2.0.0","platforms":{"macos-x86_64":)" + other;
    const auto with_own = parse_manifest(platforms + "," + own + "}}", "linux-x86_64");
    ASSERT_TRUE(with_own) << other << ": " << message(with_own.error());
    ASSERT_TRUE(with_own->package);
    EXPECT_EQ(with_own->package->url, "https://a/b");
    const auto only_other = parse_manifest(platforms + "}}", "linux-x86_64");
    ASSERT_TRUE(only_other) << other << ": " << message(only_other.error());
    EXPECT_FALSE(only_other->package) << other;
  }
  // Not an object at all is still a broken manifest, whose entry it is.
  const auto not_object = parse_manifest(
      R"({"version":"2.0.0","platforms":{"macos-x86_64":[],)" + own + "}}", "linux-x86_64");
  // An entry that is not an object at all breaks the whole manifest, even when it belongs to
  // another platform.
  ASSERT_FALSE(not_object);
  EXPECT_EQ(not_object.error().detail, "macos-x86_64 is not an object");
}

TEST(Manifest, RefusesMalformedDocuments) {
  const std::string platforms = R"("platforms":{"x":{"url":"https://a/b","signature":"s"}})";
  const struct {
    std::string text;
    std::string_view detail;
  } cases[] = {
      {"", "not JSON"},
      {"\xEF\xBB\xBF{}", "byte-order mark"},
      {"[1]", "not a JSON object"},
      {R"({"version":"0.2.0","version":"9.0.0",)" + platforms + "}", "a member appears twice"},
      {R"({"version":"0.2.0","platforms":{"x":{"url":"https://a","url":"https://b","signature":"s"}}})",
       "a member appears twice"},
      {"{" + platforms + "}", "version missing"},
      {R"({"version":2,)" + platforms + "}", "version missing"},
      {R"({"version":"v2.0.0",)" + platforms + "}", "version is not a semantic version"},
      {R"({"version":"2.0.0","notes":5,)" + platforms + "}", "notes is not text"},
      {R"({"version":"2.0.0","pub_date":"yesterday",)" + platforms + "}",
       "pub_date is not an RFC 3339 date and time"},
      {R"({"version":"2.0.0","pub_date":"2026-13-01T00:00:00Z",)" + platforms + "}",
       "pub_date is not an RFC 3339 date and time"},
      {R"({"version":"2.0.0"})", "platforms missing"},
      {R"({"version":"2.0.0","platforms":{}})", "platforms missing"},
      {R"({"version":"2.0.0","platforms":{"x":"https://a/b"}})", "x is not an object"},
      {R"({"version":"2.0.0","platforms":{"x":{"url":"http://a/b","signature":"s"}}})",
       "x has no https:// url"},
      {R"({"version":"2.0.0","platforms":{"x":{"url":"https://a/ b","signature":"s"}}})",
       "x has no https:// url"},
      {R"({"version":"2.0.0","platforms":{"x":{"url":"https://a/b","signature":""}}})",
       "x has no signature"},
      {R"({"version":"2.0.0","notes":"\udc00",)" + platforms + "}", "not JSON"},
      {"{\"version\":\"2.0.0\",\"notes\":\"\xff\"," + platforms + "}", "not JSON"},
  };
  // The cases cover duplicate members at the top level and inside an entry, a non-string version
  // treated as missing, a month of 13, an empty platforms object treated as missing, and text
  // escapes or raw bytes that are not valid UTF-8 reported as "not JSON".
  for (const auto& item : cases) {
    const auto manifest = parse_manifest(item.text, "x");
    ASSERT_FALSE(manifest) << item.text;
    EXPECT_EQ(manifest.error().kind, Kind::ManifestInvalid) << item.text;
    EXPECT_EQ(manifest.error().detail, item.detail) << item.text;
  }
}

TEST(Manifest, RefusesMoreThanItsSizeLimit) {
  std::string text = R"({"version":"2.0.0","notes":")";
  // The notes alone are max_manifest_size bytes long, so the whole text is over the limit, and the
  // reason given is "too long" whatever else the text contains.
  text.append(max_manifest_size, 'a');
  text += R"(","platforms":{"x":{"url":"https://a/b","signature":"s"}}})";
  const auto manifest = parse_manifest(text, "x");
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error().detail, "too long");
}

class Minisign : public ::testing::Test {
 protected:
  // The temporary folder and key are created once for the suite and freed in TearDownTestSuite.
  // Every test shares them, and base64() overwrites the single file "b64" on each call.
  static void SetUpTestSuite() {
    scratch_ = new testing::TempDir();
    key_ = new testing::SigningKey(testing::make_key(scratch_->path(), "k"));
  }
  static void TearDownTestSuite() {
    delete key_;
    delete scratch_;
  }
  static std::string base64(std::string_view text) {
    const auto file = scratch_->path() / "b64";
    testing::write_file(file, text);
    return base64_of_file(file);
  }
  static inline testing::TempDir* scratch_ = nullptr;
  static inline testing::SigningKey* key_ = nullptr;
};

TEST_F(Minisign, ReadsTheToolsKeyAndSignature) {
  // key_->configured is the form a configuration holds, and it parses here. The signature's key id
  // must then equal the key's.
  const auto key = parse_public_key(key_->configured);
  ASSERT_TRUE(key);
  const auto file = scratch_->path() / "file";
  testing::write_file(file, "contents");
  const auto signature = parse_signature(sign(*key_, file, "timestamp:1 version:1.0.0"));
  ASSERT_TRUE(signature);
  // sign makes the prehashed form by default. Passing true makes the legacy form, which this
  // parser reports as not prehashed.
  EXPECT_TRUE(signature->prehashed);
  EXPECT_EQ(signature->key_id, key->key_id);
  EXPECT_EQ(signature->trusted_comment, "timestamp:1 version:1.0.0");
  const auto legacy = parse_signature(sign(*key_, file, "legacy", true));
  ASSERT_TRUE(legacy);
  EXPECT_FALSE(legacy->prehashed);
}

// minisign writes the key id in the comment without leading zeros: the comment line is
// shorter, and the base64 text with it.
TEST_F(Minisign, ReadsAKeyWhoseIdStartsWithAZero) {
  const auto key =
      parse_public_key(base64("untrusted comment: minisign public key F52A90F6F208274\n"
                              "RWR0giBvD6lSD/74v2r+wC90Bz5H5VTPKuM1cZsBmgL/M9pEjp13bNNm\n"));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->key_id, (KeyId{0x74, 0x82, 0x20, 0x6f, 0x0f, 0xa9, 0x52, 0x0f}));
}

TEST_F(Minisign, RefusesMalformedKeys) {
  // key_line is the public key file with its first line, the comment, removed.
  const std::string key_line = testing::read_file(key_->public_file)
                                   .substr(testing::read_file(key_->public_file).find('\n') + 1);
  // The keys refused are: an empty string, text that is not base64, a comment with no key, a key
  // with no comment, a wrong comment prefix, a truncated key, a key with bytes added at the end,
  // and a key naming another algorithm.
  for (const std::string& configured :
       {std::string(), std::string("not base64!"), base64("untrusted comment: x\n"),
        base64(key_line), base64("comment: x\n" + key_line),
        base64("untrusted comment: x\n" + key_line.substr(0, 20) + "\n"),
        base64("untrusted comment: x\nRWQ" + key_line.substr(3) + "extra\n"),
        // "Eb" in place of "Ed": the key line's first bytes name the algorithm.
        base64("untrusted comment: x\nRWI" + key_line.substr(3))}) {
    const auto key = parse_public_key(configured);
    ASSERT_FALSE(key) << configured;
    EXPECT_EQ(key.error().kind, Kind::InvalidPublicKey);
  }
}

TEST_F(Minisign, RefusesMalformedSignatures) {
  const auto file = scratch_->path() / "file";
  testing::write_file(file, "contents");
  sign(*key_, file, "version:1.0.0");
  const std::string good = testing::read_file(file.native() + ".minisig");
  std::vector<std::string> lines;
  std::istringstream stream(good);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  // The tool writes four lines: the untrusted comment, the signature, the signed comment and the
  // global signature. The cases below reorder, drop, shorten or extend them.
  ASSERT_EQ(lines.size(), 4U);
  const auto joined = [](std::vector<std::string> parts) {
    std::string text;
    for (const auto& part : parts) text += part + "\n";
    return text;
  };
  // Every case is refused as SignatureUndecodable, including a NUL byte (the 22-character string
  // ends with one) and a tab inside the signed comment.
  const std::string cases[] = {
      "%%%",                                                               // not base64
      base64(std::string("untrusted comment: x\n\0", 22)),                 // not text
      base64(joined({lines[0], lines[1], lines[2]})),                      // no global signature
      base64(joined({lines[1], lines[0], lines[2], lines[3]})),            // lines out of order
      base64(joined({lines[0], lines[1].substr(4), lines[2], lines[3]})),  // short signature
      base64(joined({lines[0], "RXg" + lines[1].substr(3), lines[2], lines[3]})),  // "Ex" form
      base64(joined({lines[0], lines[1], "trusted comment: a\tb", lines[3]})),
      base64(joined({lines[0], lines[1], lines[2], lines[3].substr(4)})),
      base64(joined({lines[0], lines[1], lines[2], lines[3], "fifth"})),
  };
  for (const std::string& encoded : cases) {
    const auto signature = parse_signature(encoded);
    ASSERT_FALSE(signature) << encoded;
    EXPECT_EQ(signature.error().kind, Kind::SignatureUndecodable) << encoded;
  }
  // The tool's own text with Windows line endings still reads.
  std::string crlf;
  // Lines ending in CR LF must parse, so the line reader removes the carriage return.
  for (const auto& line : lines) crlf += line + "\r\n";
  EXPECT_TRUE(parse_signature(base64(crlf)));
}

TEST(SignedVersion, MustNameTheAnnouncedVersion) {
  const struct {
    std::string comment;
    bool required;
    std::optional<Kind> refusal;
  } cases[] = {
      {"timestamp:1 file:p.tar.gz version:0.2.0", true, std::nullopt},
      {"version:0.2.0", true, std::nullopt},
      {"version:0.2.0\tfile:x", true, std::nullopt},
      {"version:0.2.0 version:0.2.0", true, std::nullopt},
      {"timestamp:1 version:0.3.0", true, Kind::SignedVersionMismatch},
      {"timestamp:1 version:0.3.0", false, Kind::SignedVersionMismatch},
      {"version:0.2.0 version:0.1.0", true, Kind::SignedVersionMismatch},
      {"version:0.2.00", true, Kind::SignedVersionMismatch},
      {"version:", true, Kind::SignedVersionMismatch},
      {"timestamp:1 file:p.tar.gz", true, Kind::SignedVersionMissing},
      {"", true, Kind::SignedVersionMissing},
      {"myversion:0.2.0", true, Kind::SignedVersionMissing},
      {"timestamp:1 file:p.tar.gz", false, std::nullopt},
  };
  // Versions are taken from tokens separated by spaces or tabs, and compared to "0.2.0" exactly as
  // text, which is why "0.2.00" fails. A repeated matching version passes, but a conflicting
  // second one is refused. "myversion:" is not a version token. A version that does not match is
  // refused even when versions are not required.
  for (const auto& item : cases) {
    Signature signature;
    signature.trusted_comment = item.comment;
    const auto result = check_signed_version(signature, "0.2.0", item.required);
    if (item.refusal) {
      ASSERT_FALSE(result) << item.comment;
      EXPECT_EQ(result.error().kind, *item.refusal) << item.comment;
      EXPECT_EQ(result.error().category(), UpdateError::Category::Security);
    } else {
      EXPECT_TRUE(result) << item.comment;
    }
  }
}

}  // namespace
}  // namespace ashvelins::update
