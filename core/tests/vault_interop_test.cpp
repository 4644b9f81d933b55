// The format checked against an independent computation (testdata/vault/vault_tool.py, built
// on python3-argon2 and python3-nacl): we open the files it wrote, write the same bytes from
// the same random values, and it opens the files we write.

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "core/clock.hpp"
#include "core/random.hpp"
#include "core/vault.hpp"
#include "core/vault_internal.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/vault_fixtures.hpp"

namespace ashvelins::vault {
namespace {

namespace fs = std::filesystem;
using testing::counting;

// Folder holding vault_tool.py and the files it wrote; ASHVELINS_TEST_DATA_DIR is a compile-time
// macro, so the fixtures are found wherever the test runs from.
const fs::path fixtures = fs::path(ASHVELINS_TEST_DATA_DIR) / "vault";

// What vault_tool.py prints for `open FILE PASSWORD` (the payload JSON without padding), or
// "failed: <status>".
std::string independent_open(const fs::path& file, std::string_view password) {
  // Each argument is wrapped in single quotes so that the shell passes a path or password
  // containing spaces as one word; python3 is called by its absolute path rather than looked up in
  // PATH.
  const std::string command = "/usr/bin/python3 '" + (fixtures / "vault_tool.py").string() +
                              "' open '" + file.string() + "' '" + std::string(password) + "'";
  // The pipe reads the tool's standard output only; if the process cannot be started, the returned
  // text can never equal a payload JSON, so the caller's comparison fails and shows why.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "failed: popen";
  std::string output;
  char buffer[4096];
  // Reads in 4096-byte chunks until fread returns 0 at end of output, so output of any length is
  // kept whole.
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    output.append(buffer, got);
  }
  // pclose gives the child's wait status, which is non-zero when the tool exits with an error or
  // is killed; the raw number goes into the result so a failed comparison shows it.
  const int status = ::pclose(pipe);
  if (status != 0) return "failed: " + std::to_string(status);
  return output;
}

// The compact payload JSON of `data` as we write it, without its padding.
std::string payload_json(const VaultData& data) {
  // write_payload pads the JSON with trailing spaces; if it fails, the text "unwritable" matches
  // no tool output.
  const auto padded = detail::write_payload(data);
  if (!padded) return "unwritable";
  const std::string_view text = as_text(*padded);
  // Cuts the padding after the last non-space character: for "{\"a\":1}   " the last non-space is
  // at index 6, so 7 characters are kept; text made only of spaces gives npos + 1, which wraps to
  // 0 and leaves an empty string.
  return std::string(text.substr(0, text.find_last_not_of(' ') + 1));
}

// The two entries of interop_exact.ashvelins, as vault_tool.py's BYTES_DATA holds them.
void add_exact_entries(VaultData& data) {
  // The texts need a JSON escape of every kind: quotes, backslash, tab, newlines, \b, \f, control
  // bytes, DEL, non-ASCII and a character outside the Basic Multilingual Plane, so both writers
  // must escape them the same way.
  VaultEntry first;
  first.id = SecretString("1b4e28ba-2fa1-41d2-883f-0016d3cca427");
  first.title = SecretString("Bank \"\u00dcn\u00efcode\" \u2713");
  first.websites.emplace_back("https://bank.example/login");
  first.websites.emplace_back("bank.example");
  first.username = SecretString("anna");
  first.password = SecretString("p\\ss\t\"word\x01\u20ac\U0001F600\x7f");
  first.notes = SecretString("line one\nline two\r\n/slash\b\f");
  first.created = SecretString("2026-01-02T03:04:05Z");
  first.modified = SecretString("2026-01-03T03:04:05Z");
  data.entries.push_back(first);
  VaultEntry second;
  // The second entry sets only id and times, so the optional members stay empty on both sides.
  second.id = SecretString("00000000-0000-4000-8000-000000000000");
  second.created = SecretString("2026-01-02T03:04:05Z");
  second.modified = SecretString("2026-01-02T03:04:05Z");
  data.entries.push_back(second);
}

// ASSERT_EQ on the sizes returns from the function before the loop could index past the shorter
// list; after that, members are compared one by one in order.
void expect_same_entries(const VaultData& actual, const VaultData& expected) {
  ASSERT_EQ(actual.entries.size(), expected.entries.size());
  for (std::size_t i = 0; i < actual.entries.size(); ++i) {
    const VaultEntry& a = actual.entries[i];
    const VaultEntry& e = expected.entries[i];
    EXPECT_EQ(a.id, e.id);
    EXPECT_EQ(a.title, e.title);
    EXPECT_EQ(a.websites, e.websites);
    EXPECT_EQ(a.username, e.username);
    EXPECT_EQ(a.password, e.password);
    EXPECT_EQ(a.notes, e.notes);
    EXPECT_EQ(a.created, e.created);
    EXPECT_EQ(a.modified, e.modified);
  }
}

// The file was written by vault_tool.py; besides the entries, the saved stamp and the header's KDF
// parameters it recorded must be read back.
TEST(VaultInterop, OpensTheIndependentlyWrittenFileWithEscapedTexts) {
  const std::string file = testing::read_file(fixtures / "interop_exact.ashvelins");
  const auto opened = UnlockedVault::open(as_bytes(file), testing::vault_password);
  ASSERT_TRUE(opened.has_value()) << message(opened.error());
  VaultData expected;
  add_exact_entries(expected);
  expect_same_entries(opened->data, expected);
  EXPECT_EQ(opened->data.saved, "2026-02-03T04:05:06Z");
  EXPECT_EQ(opened->header().kdf, (KdfParams{19456, 2, 4}));
}

// The password is given decomposed, each base letter followed by a combining mark; opening the
// file shows both sides reduce it to the same bytes before the key is derived.
TEST(VaultInterop, OpensTheIndependentFileWithLongSaltAndEscapedPayloadByTheDecomposedPassword) {
  const std::string file = testing::read_file(fixtures / "interop_salt64_unicode.ashvelins");
  const std::string decomposed = "Pa\u0308sswo\u0308rd fu\u0308r U\u0308ni\u0308code";
  const auto opened = UnlockedVault::open(as_bytes(file), decomposed);
  ASSERT_TRUE(opened.has_value()) << message(opened.error());
  // A 64-byte salt, longer than the one create writes in the exact fixture, must be accepted from
  // the header as it stands.
  EXPECT_EQ(opened->header().salt, counting(0xA0, 64));
  ASSERT_EQ(opened->data.entries.size(), 40u);
  // Even-numbered entries carry every member; odd-numbered ones leave the optional members out of
  // the JSON.
  const VaultEntry& even = opened->data.entries[2];
  EXPECT_EQ(even.id, "entry-02");
  EXPECT_EQ(even.title, "Entry 2 \U0001F600 \u00fc");
  ASSERT_EQ(even.websites.size(), 1u);
  EXPECT_EQ(even.websites[0], "https://site2.example/");
  EXPECT_EQ(even.password, "pw-2-\u20ac");
  EXPECT_EQ(even.notes, "note 2\nnote 2\nnote 2\n");
  const VaultEntry& odd = opened->data.entries[3];  // optional members left out
  EXPECT_TRUE(odd.websites.empty());
  EXPECT_TRUE(odd.username.empty() && odd.password.empty() && odd.notes.empty());
  // The file has no saved stamp, and a missing one reads as empty.
  EXPECT_TRUE(opened->data.saved.empty());
}

TEST(VaultInterop, WritesTheIndependentFileByteForByteFromTheSameRandomValues) {
  // The bytes are queued in the order create draws them: 32 for the data key, 16 for the salt, 24
  // for each nonce, 96 in all.
  Bytes stream = counting(0x00, 32);  // data key, then salt, key-wrap nonce, payload nonce
  for (const Bytes& part : {counting(0x40, 16), counting(0x60, 24), counting(0x80, 24)}) {
    stream.insert(stream.end(), part.begin(), part.end());
  }
  // Randomness and the clock are replaced only for this scope, so every value that goes into the
  // file equals what vault_tool.py used for the fixture.
  random::ScopedSource source{testing::ByteStream(stream)};
  clock::ScopedTime time([] { return std::int64_t{1770091506}; });  // 2026-02-03T04:05:06Z

  auto vault = UnlockedVault::create(testing::vault_password, KdfParams{19456, 2, 4});
  ASSERT_TRUE(vault.has_value());
  add_exact_entries(vault->data);
  const auto bytes = vault->to_bytes();
  ASSERT_TRUE(bytes.has_value());
  // The whole file must match byte for byte, header and padding included.
  EXPECT_EQ(as_text(*bytes), testing::read_file(fixtures / "interop_exact.ashvelins"));

  testing::TempDir dir;
  testing::write_file(dir / "ours.ashvelins", as_text(*bytes));
  // The tool's printout is the payload JSON without padding, so it is compared with ours trimmed
  // the same way.
  EXPECT_EQ(independent_open(dir / "ours.ashvelins", testing::vault_password),
            payload_json(vault->data));
}

TEST(VaultInterop, IndependentComputationOpensOurVaultAfterAPasswordChange) {
  // The vault is created with the cheapest parameters and then re-keyed, so the tool has to follow
  // the new salt and parameters written by change_password.
  auto vault = UnlockedVault::create(testing::vault_password, cheapest_kdf_params);
  ASSERT_TRUE(vault.has_value());
  add_exact_entries(vault->data);
  ASSERT_TRUE(vault->change_password("Ne\u0301w pa\u0308ssword", KdfParams{19456, 2, 3}));
  testing::TempDir dir;
  const VaultStore store(dir / "vault.ashvelins");
  ASSERT_TRUE(store.save(*vault).has_value());
  // The tool is given the precomposed spelling of the decomposed password passed to
  // change_password; it opens only if both reduce it to the same form.
  EXPECT_EQ(independent_open(store.path(), "N\u00e9w p\u00e4ssword"), payload_json(vault->data));
}

}  // namespace
}  // namespace ashvelins::vault
