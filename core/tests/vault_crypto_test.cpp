/*
 * Tests the vault file's cryptography and its payload JSON reader and writer: the new-password
 * check, key-derivation ranges, padding, nonces, the error kinds open reports, and the strict
 * payload shape. Vaults are created with cheapest_kdf_params so each derivation is quick, written
 * with to_bytes and reopened with open, or taken apart with parse_file and rebuilt with
 * detail::write_file to alter single fields. The payload tests compare the general reader, the
 * layout reader that reads the entries in a given number of parts, and read_payload, on written,
 * hand-written and mutated text.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "core/clock.hpp"
#include "core/random.hpp"
#include "core/vault.hpp"
#include "core/vault_internal.hpp"
#include "test_support/vault_fixtures.hpp"

namespace ashvelins::vault {
namespace {

using testing::titles;
using testing::vault_entry;
using testing::vault_password;

// Every create here uses these settings, so they must lie inside the accepted range; the range
// tests below pass values just outside it.
constexpr KdfParams cheap = cheapest_kdf_params;

// Adds a test failure with the error text when create fails; the callers then rely on a vault
// being there.
UnlockedVault create_vault(std::string_view password = vault_password) {
  auto vault = UnlockedVault::create(password, cheap);
  if (!vault) ADD_FAILURE() << message(vault.error());
  return std::move(*vault);
}

// Takes the vault by non-const reference because to_bytes sets data.saved from the clock on each
// call and draws a new nonce, so two calls on one vault give different bytes.
Bytes bytes_of(UnlockedVault& vault) {
  auto bytes = vault.to_bytes();
  if (!bytes) ADD_FAILURE() << message(bytes.error());
  return std::move(*bytes);
}

// Turns an open into one comparable string, "ok" or the error's message, so an expectation and its
// failure output read as text.
std::string open_outcome(ByteView file, std::string_view password) {
  const auto opened = UnlockedVault::open(file, password);
  return opened ? "ok" : message(opened.error());
}

// Built through message, so the tests follow the wording of the out-of-range refusal rather than
// repeating it.
const std::string range_error = message(
    VaultError{VaultError::Kind::Invalid, "key-derivation settings are outside the allowed range"});

TEST(CheckNewPassword, CountsScalarValuesOfTheNfcForm) {
  struct Case {
    const char* name;
    std::string password;
    bool accepted;
  };
  // The limit is ten scalars of the NFC form, not bytes: e plus a combining acute is two scalars
  // before composition and one after, so five such pairs are five scalars and refused, while ten
  // precomposed letters pass though they take twenty bytes.
  const Case cases[] = {
      {"nine ASCII", "123456789", false},
      {"ten ASCII", "1234567890", true},
      {"ten precomposed letters (20 bytes)",
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", true},
      {"nine precomposed letters (18 bytes)",
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", false},
      {"five decomposed letters (ten scalars before NFC)", "e\u0301e\u0301e\u0301e\u0301e\u0301",
       false},
      {"ten decomposed letters",
       "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301", true},
  };
  for (const Case& c : cases) {
    const auto checked = check_new_password(c.password);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.name;
    if (!checked) {
      EXPECT_EQ(checked.error(), VaultError{VaultError::Kind::PasswordTooShort}) << c.name;
    }
  }
  // Composing the password is also why a vault made with one form opens with the other in the test
  // below.
  EXPECT_EQ(normalize_password("e\u0301").view(), "\u00e9");
}

TEST(UnlockedVault, OpensWhatItWroteWithTheSameEntriesAndHeader) {
  UnlockedVault vault = create_vault();
  EXPECT_TRUE(vault.data.entries.empty());
  // A new vault has a 16-byte salt and a 48-byte wrapped key, and its header records the settings
  // it was created with.
  EXPECT_EQ(vault.header().salt.size(), 16u);
  EXPECT_EQ(vault.header().wrapped_key.size(), 48u);
  EXPECT_EQ(vault.header().kdf, cheap);
  vault.data.entries.push_back(
      vault_entry("a", "First", {"https://a.example", "a.example"}, "", "pw1"));
  vault.data.entries.push_back(vault_entry("b", "Second"));
  // Notes with a newline, quotes, a backslash and a control character exercise the writer's
  // escapes on the way out and the reader's on the way in.
  vault.data.entries.back().notes = SecretString("multi\nline \"quoted\" \\ \x01");
  const Bytes file = bytes_of(vault);

  const auto opened = UnlockedVault::open(file, vault_password);
  ASSERT_TRUE(opened.has_value()) << message(opened.error());
  EXPECT_EQ(opened->header(), vault.header());
  EXPECT_EQ(titles(opened->data), "First|Second");
  const VaultEntry& first = opened->data.entries[0];
  ASSERT_EQ(first.websites.size(), 2u);
  EXPECT_EQ(first.websites[1], "a.example");
  EXPECT_EQ(first.password, "pw1");
  EXPECT_EQ(opened->data.entries[1].notes, "multi\nline \"quoted\" \\ \x01");
  // The saved time read back equals the one to_bytes stamped on the vault before writing it.
  EXPECT_EQ(opened->data.saved, vault.data.saved);
  EXPECT_EQ(first.created, "2026-01-02T03:04:05Z");
}

TEST(UnlockedVault, OpensWithTheComposedOrDecomposedFormOfThePassword) {
  const std::string composed = "Caf\u00e9 na\u00efve r\u00e9sum\u00e9";
  const std::string decomposed = "Cafe\u0301 nai\u0308ve re\u0301sume\u0301";
  UnlockedVault made_composed = create_vault(composed);
  EXPECT_EQ(open_outcome(bytes_of(made_composed), decomposed), "ok");
  UnlockedVault made_decomposed = create_vault(decomposed);
  EXPECT_EQ(open_outcome(bytes_of(made_decomposed), composed), "ok");
}

TEST(UnlockedVault, RefusesSettingsOutsideTheRangeAndChangesNothing) {
  // Each triple differs from an accepted one in a single field: 19455 in the first, 21 in the
  // second, 0 in the third.
  for (const KdfParams kdf :
       {KdfParams{19455, 2, 1}, KdfParams{19456, 21, 1}, KdfParams{19456, 2, 0}}) {
    const auto created = UnlockedVault::create(vault_password, kdf);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(message(created.error()), range_error);
  }
  UnlockedVault vault = create_vault();
  const VaultHeader before = vault.header();
  // A refused change, for range or for length, must leave the header as it was, so the old
  // password and its wrapped key keep working.
  const auto changed = vault.change_password("another long password", KdfParams{19456, 2, 0});
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(message(changed.error()), range_error);
  EXPECT_EQ(vault.header(), before);
  EXPECT_EQ(vault.change_password("short", cheap).error(),
            VaultError{VaultError::Kind::PasswordTooShort});
  EXPECT_EQ(vault.header(), before);
  EXPECT_EQ(UnlockedVault::create("short", cheap).error(),
            VaultError{VaultError::Kind::PasswordTooShort});
}

TEST(UnlockedVault, PadsThePayloadToWholeBlocksOf4096Bytes) {
  UnlockedVault vault = create_vault();
  vault.data.entries.push_back(vault_entry("id", "title"));
  vault.data.saved = SecretString("2026-01-02T03:04:05Z");  // to_bytes writes the same length
  // Writing the payload once gives the length of its JSON before padding; the notes below grow it
  // to chosen lengths.
  const auto measured = detail::write_payload(vault.data);
  ASSERT_TRUE(measured.has_value());
  // Padding is spaces after the JSON, so the unpadded length is one past the last character that
  // is not a space.
  const std::size_t base = as_text(*measured).find_last_not_of(' ') + 1;
  ASSERT_LT(base, 4096u);
  // The ciphertext is the JSON padded to a multiple of 4096 plus a 16-byte tag: up to 4096 bytes
  // of JSON give 4112, and 4097 bytes need a second block, 8192 plus 16 giving 8208.
  for (const auto& [json_length, ciphertext_length] :
       {std::pair{base, 4112u}, {4096u, 4112u}, {4097u, 8208u}, {8192u, 8208u}}) {
    // 'n' needs no escape, so adding json_length minus base of them makes the unpadded JSON
    // exactly json_length bytes.
    vault.data.entries[0].notes = SecretString(std::string(json_length - base, 'n'));
    const auto parsed = parse_file(bytes_of(vault));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->payload_ciphertext.size(), ciphertext_length) << json_length;
  }
}

TEST(UnlockedVault, EveryWriteTakesAFreshNonceAndKeepsTheHeader) {
  std::int64_t now = 1'800'000'000;
  // A fixed clock makes the saved time predictable; advancing it one second between writes shows
  // each write reading the clock anew.
  clock::ScopedTime time([&] { return now; });
  UnlockedVault vault = create_vault();
  const auto first = parse_file(bytes_of(vault));
  // Copied before the second write, because to_bytes overwrites data.saved with the current time.
  const SecretString first_saved = vault.data.saved;
  now += 1;
  const Bytes second_bytes = bytes_of(vault);
  const auto second = parse_file(second_bytes);
  ASSERT_TRUE(first && second);
  // The two writes share the header, and with it the salt and wrapped key, but not the nonce or
  // ciphertext, so only the payload is encrypted again.
  EXPECT_NE(first->payload_nonce, second->payload_nonce);
  EXPECT_NE(first->payload_ciphertext, second->payload_ciphertext);
  EXPECT_EQ(first->header, second->header);
  EXPECT_EQ(first_saved, "2027-01-15T08:00:00Z");
  EXPECT_EQ(vault.data.saved, "2027-01-15T08:00:01Z");
  EXPECT_EQ(open_outcome(second_bytes, vault_password), "ok");
}

TEST(UnlockedVault, ChangedPasswordOpensTheSameEntriesAndTheOldOneNoLonger) {
  UnlockedVault vault = create_vault();
  vault.data.entries.push_back(vault_entry("a", "Kept"));
  const VaultHeader old_header = vault.header();
  // Changing the password draws a new salt and records the new settings; the entries are written
  // under the new header, and the old password now reads as WrongPassword.
  ASSERT_TRUE(vault.change_password("a brand new password", KdfParams{19456, 3, 2}).has_value());
  EXPECT_NE(vault.header().salt, old_header.salt);
  EXPECT_EQ(vault.header().kdf, (KdfParams{19456, 3, 2}));
  const Bytes file = bytes_of(vault);
  EXPECT_EQ(open_outcome(file, vault_password),
            message(VaultError{VaultError::Kind::WrongPassword}));
  const auto opened = UnlockedVault::open(file, "a brand new password");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(titles(opened->data), "Kept");
}

TEST(UnlockedVault, TellsAWrongPasswordFromADamagedPayload) {
  UnlockedVault vault = create_vault();
  const Bytes file = bytes_of(vault);
  EXPECT_EQ(open_outcome(file, "not the password"),
            message(VaultError{VaultError::Kind::WrongPassword}));

  // A header value still in range changes the key-encryption key: it reads as a wrong password.
  std::string more_iterations(as_text(file));
  // The 15 characters replaced are exactly the text "iterations": 2, which relies on the writer's
  // spacing and on the cheap setting of 2 iterations.
  more_iterations.replace(more_iterations.find("\"iterations\": 2"), 15, "\"iterations\": 3");
  EXPECT_EQ(open_outcome(as_bytes(more_iterations), vault_password),
            message(VaultError{VaultError::Kind::WrongPassword}));

  auto parsed = parse_file(file);
  ASSERT_TRUE(parsed.has_value());
  // Flipping one ciphertext bit fails the payload's authentication while the wrapped key still
  // opens under the right password, so open must report Damaged, not WrongPassword.
  parsed->payload_ciphertext[5] ^= 0x01;
  const Bytes flipped =
      detail::write_file(parsed->header, parsed->payload_nonce, parsed->payload_ciphertext);
  EXPECT_EQ(open_outcome(flipped, vault_password), message(VaultError{VaultError::Kind::Damaged}));

  // The payload of another vault under this vault's header and password.
  UnlockedVault other = create_vault();
  const auto other_parsed = parse_file(bytes_of(other));
  ASSERT_TRUE(other_parsed.has_value());
  parsed = parse_file(file);
  // The other vault's payload only authenticates under its own data key and header; here the key
  // unwraps but the payload fails, which is again Damaged.
  const Bytes spliced = detail::write_file(parsed->header, other_parsed->payload_nonce,
                                           other_parsed->payload_ciphertext);
  EXPECT_EQ(open_outcome(spliced, vault_password), message(VaultError{VaultError::Kind::Damaged}));
}

TEST(UnlockedVault, RefusesToWriteTextThatIsNotUtf8AsAnInternalFault) {
  UnlockedVault vault = create_vault();
  // A lone 0xC3 lead byte with no continuation byte makes the title text that is not UTF-8, which
  // the writer must refuse before anything is encrypted.
  vault.data.entries.push_back(vault_entry("a", "bad \xC3 byte"));
  const auto bytes = vault.to_bytes();
  ASSERT_FALSE(bytes.has_value());
  // Not a complaint about a vault file: nothing was read, and nothing was written.
  EXPECT_EQ(message(bytes.error()),
            "The vault could not be written because of an internal error (could not serialize). "
            "Nothing was written.");
}

// A vault file whose payload plaintext is `json`, under a known data key.
Bytes file_with_payload(std::string_view json) {
  const Bytes data_key = testing::counting(0x20, 32);
  // The scoped random source makes create draw data_key as the vault's data key, so the plaintext
  // encrypted below is one open can decrypt.
  random::ScopedSource source{testing::ByteStream(data_key)};
  UnlockedVault vault = create_vault();
  auto parsed = parse_file(bytes_of(vault));
  std::string padded(json);
  // Space padding to 4096 bytes matches the writer's block, and the buffer grows by tag_size to
  // hold the tag the encryption appends.
  padded.resize(4096, ' ');
  parsed->payload_ciphertext.resize(padded.size() + tag_size);
  // The additional data comes from the header, so the rebuilt payload belongs to this header as
  // open requires.
  const Bytes aad = payload_aad(parsed->header);
  unsigned long long length = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      parsed->payload_ciphertext.data(), &length, as_bytes(padded).data(), padded.size(),
      aad.data(), aad.size(), nullptr, parsed->payload_nonce.data(), data_key.data());
  return detail::write_file(parsed->header, parsed->payload_nonce, parsed->payload_ciphertext);
}

TEST(UnlockedVault, OpenFailsAsDamagedOnAPayloadOutsideItsShape) {
  const std::string entry = R"({"id":"1","title":"t","created":"c","modified":"m"})";
  // The payload decrypts in every case, so an unknown member or a repeated entries member is a
  // shape fault reported as Damaged.
  EXPECT_EQ(open_outcome(file_with_payload(R"({"entries":[)" + entry + "]}"), vault_password),
            "ok");
  EXPECT_EQ(open_outcome(file_with_payload(R"({"entries":[],"extra":1})"), vault_password),
            message(VaultError{VaultError::Kind::Damaged}));
  EXPECT_EQ(open_outcome(file_with_payload(R"({"entries":[],"entries":[]})"), vault_password),
            message(VaultError{VaultError::Kind::Damaged}));
}

// accepted is whether read_payload must return data for json.
struct PayloadCase {
  const char* name;
  std::string json;
  bool accepted;
};

TEST(PayloadReader, AcceptsOnlyTheShapeOfVaultData) {
  const std::string required = R"("id":"1","title":"t","created":"c","modified":"m")";
  // Builds one entry with the four required members followed by `members`, which must begin with a
  // comma when not empty.
  const auto with = [&](std::string_view members) {
    return R"({"entries":[{)" + required + std::string(members) + "}]}";
  };
  const PayloadCase cases[] = {
      {"no entries", R"({"entries":[]})", true},
      {"saved first, spaces around tokens", " { \"saved\" : \"x\" ,\n\t\"entries\" : [ ] } \r\n",
       true},
      {"only required entry members", with(""), true},
      {"every member", with(R"(,"websites":["a","b"],"username":"u","password":"p","notes":"n")"),
       true},
      {"entries missing", R"({"saved":"x"})", false},
      {"entry without id", R"({"entries":[{"title":"t","created":"c","modified":"m"}]})", false},
      {"entry without modified", R"({"entries":[{"id":"1","title":"t","created":"c"}]})", false},
      {"unknown top-level member", R"({"entries":[],"version":1})", false},
      {"unknown entry member", with(R"(,"email":"e")"), false},
      {"entry member twice", with(R"(,"title":"again")"), false},
      {"saved twice", R"({"entries":[],"saved":"a","saved":"b"})", false},
      {"entries twice", R"({"entries":[],"entries":[]})", false},
      {"entry member twice, once escaped", with(R"(,"t\u0069tle":"again")"), false},
      {"websites twice", with(R"(,"websites":[],"websites":[])"), false},
      {"number value", with(R"(,"notes":1)"), false},
      {"null value", with(R"(,"notes":null)"), false},
      {"website not a string", with(R"(,"websites":[1])"), false},
      {"websites an object", with(R"(,"websites":{})"), false},
      {"entries an object", R"({"entries":{}})", false},
      {"trailing comma in array", R"({"entries":[],"saved":"x",})", false},
      {"text after the document", R"({"entries":[]} x)", false},
      {"second document", R"({"entries":[]}{})", false},
      {"unclosed", R"({"entries":[])", false},
      {"raw control character", with(",\"notes\":\"a\tb\""), false},
      {"unknown escape", with(R"(,"notes":"\x41")"), false},
      {"lone high surrogate", with(R"(,"notes":"\ud83d")"), false},
      {"lone low surrogate", with(R"(,"notes":"\ude00")"), false},
      {"high surrogate then letter", with(R"(,"notes":"\ud83dx")"), false},
      {"short unicode escape", with(R"(,"notes":"\u12")"), false},
      {"invalid UTF-8", with(",\"notes\":\"\xFF\""), false},
      {"empty", "", false},
      {"NUL after the document", R"({"entries":[]})" + std::string(1, '\0'), false},
      {"NUL in the padding", R"({"entries":[]}  )" + std::string(1, '\0') + "  ", false},
  };
  for (const PayloadCase& c : cases) {
    EXPECT_EQ(detail::read_payload(c.json).has_value(), c.accepted) << c.name;
  }
  // A default string_view has a null data pointer and no length; it must be refused like the empty
  // text.
  EXPECT_FALSE(detail::read_payload(std::string_view()).has_value());
}

TEST(PayloadReader, DecodesEveryEscapeIntoTheEntryTexts) {
  const auto data = detail::read_payload(
      R"({"entries":[{"id":"1","title":"\"\\\/\b\f\n\r\t","notes":"\u00e9\u20AC\ud83d\ude00\u0000",)"
      R"("websites":[],"created":"c","modified":"m"}],"saved":"s"})");
  ASSERT_TRUE(data.has_value());
  ASSERT_EQ(data->entries.size(), 1u);
  EXPECT_EQ(data->entries[0].title, "\"\\/\b\f\n\r\t");
  // The explicit length of 10 keeps the NUL: two, three and four bytes for the three characters,
  // plus one.
  EXPECT_EQ(data->entries[0].notes, std::string_view("\u00e9\u20ac\U0001F600\0", 10));
  EXPECT_TRUE(data->entries[0].websites.empty());
  EXPECT_TRUE(data->entries[0].username.empty());
  EXPECT_EQ(data->saved, "s");
}

// Entries with every kind of text the writer lays out: escapes, text beyond ASCII, empty texts,
// no website or several.
VaultData varied_data(std::size_t count) {
  VaultData data;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    // i % 4 cycles through four kinds of entry, so any count of four or more holds each kind; the
    // long notes make some entries span more text.
    switch (i % 4) {
      case 0:
        data.entries.push_back(vault_entry(n, "Plain " + n, {"https://a" + n + ".example"},
                                           "user" + n, "pw" + n, "notes"));
        break;
      case 1:
        data.entries.push_back(vault_entry(n, "Quote \"" + n + "\" and \\ slash /", {}, "",
                                           "tab\there\r\n", "line\nbreak \b\f"));
        break;
      case 2:
        data.entries.push_back(vault_entry(n, "Caf\u00e9 \u20ac \U0001F600 " + n,
                                           {"x", "y\"z", "\u00e9"}, "\u00fcser", "",
                                           std::string(300, 'n') + n));
        break;
      default:
        data.entries.push_back(vault_entry(n, "", {""}, "", "", ""));
    }
  }
  // A fixed saved time lets the written and read data compare equal.
  data.saved = SecretString("2026-01-02T03:04:05Z");
  return data;
}

// Every text of both, or the first difference.
std::string difference(const VaultData& a, const VaultData& b) {
  // Compares field by field and names the first mismatch, so a failure shows where two readings
  // part; the empty string means equal.
  if (a.saved != b.saved) return "saved";
  if (a.entries.size() != b.entries.size()) return "entry count";
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    const VaultEntry& x = a.entries[i];
    const VaultEntry& y = b.entries[i];
    if (x.id != y.id || x.title != y.title || x.websites != y.websites ||
        x.username != y.username || x.password != y.password || x.notes != y.notes ||
        x.created != y.created || x.modified != y.modified) {
      return "entry " + std::to_string(i);
    }
  }
  return "";
}

TEST(PayloadReader, ReadsTheWritersLayoutInAnyNumberOfPartsAsTheGeneralReader) {
  for (const std::size_t count : {0u, 1u, 2u, 5u, 40u}) {
    const VaultData data = varied_data(count);
    const auto written = detail::write_payload(data);
    ASSERT_TRUE(written.has_value());
    const std::string_view text = as_text(*written);
    const auto general = detail::read_payload_any_layout(text);
    ASSERT_TRUE(general.has_value()) << count;
    EXPECT_EQ(difference(*general, data), "") << count;
    // Part counts run from one to more parts than there are entries, including 100 for 40 entries,
    // and each must give back exactly the written data.
    for (const std::size_t parts : {1u, 2u, 3u, 4u, 39u, 100u}) {
      const auto layout = detail::read_payload_layout(text, parts);
      ASSERT_TRUE(layout.has_value()) << count << " entries in " << parts << " parts";
      EXPECT_EQ(difference(*layout, data), "") << count << " entries in " << parts << " parts";
    }
    // read_payload must agree with both readers on the writer's own layout.
    const auto chosen = detail::read_payload(text);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(difference(*chosen, data), "") << count;
  }
}

TEST(PayloadReader, LeavesEveryOtherLayoutToTheGeneralReader) {
  const std::string entry =
      R"({"id":"1","title":"t","websites":["w"],"username":"u","password":"p","notes":"n",)"
      R"("created":"c","modified":"m"})";
  // Each text is valid vault JSON that departs from the writer's exact layout: an escape the
  // writer would not emit, saved before entries, a space after a colon, members reordered,
  // optional members left out, or spaces inside websites.
  const std::string cases[] = {
      R"({"entries":[)" + entry + R"(],"saved":")" + "\\u0041" + R"("})",
      R"({"entries":[)" + entry + "," + entry + R"(]})",
      R"({"saved":"s","entries":[)" + entry + "]}",
      R"({"entries": [)" + entry + R"(],"saved":"s"})",
      R"({"entries":[{"title":"t","id":"1","created":"c","modified":"m"}],"saved":"s"})",
      R"({"entries":[{"id":"1","title":"t","created":"c","modified":"m"}],"saved":"s"})",
      R"({"entries":[{"id":"1","title":")"
      "\\u00e9"
      R"(","websites":[],"username":"","password":"","notes":"","created":"c","modified":"m"}],)"
      R"("saved":"s"})",
      R"({"entries":[{"id":"1","title":"t","websites":[ "w" ],"username":"u","password":"p",)"
      R"("notes":"n","created":"c","modified":"m"}],"saved":"s"})",
  };
  for (const std::string& text : cases) {
    EXPECT_TRUE(detail::read_payload_any_layout(text).has_value()) << text;
    // The layout reader refuses each of them, so only the general reader can accept them, and
    // read_payload still does.
    EXPECT_FALSE(detail::read_payload_layout(text, 2).has_value()) << text;
    EXPECT_TRUE(detail::read_payload(text).has_value()) << text;
  }
}

// Whatever a change of the writer's layout does to it, the layout reader reads only what the
// general reader reads, the same way, wherever it cuts the entries into parts.
TEST(PayloadReader, LayoutReaderNeverTellsTheGeneralReaderApart) {
  const auto written = detail::write_payload(varied_data(4));
  ASSERT_TRUE(written.has_value());
  const std::string_view whole = as_text(*written);
  // Keeps the JSON and two spaces of padding: one past the last non-space character gives its
  // length, and two more add the spaces, so changes also land in the padding.
  const std::string text(whole.substr(0, whole.find_last_not_of(' ') + 3));
  const std::string_view pieces[] = {
      "\"", "\\", ",", "}", "]", "\x01", "\xFF", "\xC3", "u", "", R"(},{"id":")", R"(],"saved":")"};
  std::size_t read_by_layout = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    for (const std::string_view piece : pieces) {
      // Removing nothing inserts the piece at `at`, removing one replaces the character there; an
      // empty piece that removes nothing would leave the text as it was, so it is skipped.
      for (const std::size_t removed : {0u, 1u}) {
        if (piece.empty() && removed == 0) continue;
        std::string changed = text;
        changed.replace(at, removed, piece);
        const auto general = detail::read_payload_any_layout(changed);
        // A thread per part costs: in parts only where a change may fool the cuts.
        const bool cuttable = piece.size() > 1 || piece == "}" || piece == ",";
        for (const std::size_t parts : {1u, 2u}) {
          if (parts > 1 && !cuttable) continue;
          const auto layout = detail::read_payload_layout(changed, parts);
          // The layout reader may refuse any change; only an acceptance must match the general
          // reader, which must then also accept.
          if (!layout) continue;
          ++read_by_layout;
          ASSERT_TRUE(general.has_value()) << changed;
          ASSERT_EQ(difference(*layout, *general), "") << changed;
        }
      }
    }
  }
  EXPECT_GT(read_by_layout, 0u);  // some changes keep the layout (a letter for a letter)
}

TEST(PayloadWriter, WritesCompactJsonWithStandardEscapes) {
  VaultData data;
  // The password holds the named controls, two other controls below 0x20 and DEL, which the
  // expected text keeps unescaped.
  VaultEntry entry =
      vault_entry("id-1", "a\"b\\c/\u00e9", {"x", "y"}, "", "\t\n\r\b\f\x01\x1f\x7f");
  data.entries.push_back(entry);
  data.saved = SecretString("2026-01-02T03:04:05Z");
  const auto written = detail::write_payload(data);
  ASSERT_TRUE(written.has_value());
  const std::string expected =
      R"({"entries":[{"id":"id-1","title":"a\"b\\c/)"
      "\u00e9"
      R"(","websites":["x","y"],"username":"","password":"\t\n\r\b\f\u0001\u001f)"
      "\x7f"
      R"(","notes":"","created":"2026-01-02T03:04:05Z","modified":"2026-01-02T03:04:05Z"}],)"
      R"("saved":"2026-01-02T03:04:05Z"})";
  // The payload is one whole block of 4096 bytes here, as the JSON is shorter than that.
  ASSERT_EQ(written->size(), 4096u);
  EXPECT_GE(written->capacity(), 4096u + tag_size);  // room to encrypt in place
  EXPECT_EQ(as_text(*written).substr(0, expected.size()), expected);
  // Everything after the compact JSON is space padding.
  EXPECT_EQ(as_text(*written).find_first_not_of(' ', expected.size()), std::string_view::npos);

  // Every control character survives the round trip.
  std::string controls;
  // All 32 control characters, NUL included, must be written as escapes and read back to the same
  // bytes.
  for (char c = 0; c < 0x20; ++c) controls.push_back(c);
  data.entries[0].notes = SecretString(controls);
  const auto again = detail::write_payload(data);
  const auto read = detail::read_payload(as_text(*again));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->entries[0].notes.view(), controls);
  EXPECT_EQ(read->entries[0].password, entry.password);
}

}  // namespace
}  // namespace ashvelins::vault
