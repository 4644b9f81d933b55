/*
 * Tests how vault files are read and laid out: parse_file and detail::parse_file_in_place on JSON
 * text, the header bytes and payload AAD built from a header, and the sentences VaultError gives
 * the user. Most tests start from valid_record, change one thing, render it with text_of and turn
 * the result into a string with outcome, so an expected error is written as the same message(...)
 * call. The rule table checks each case three ways: in the writer's indented layout, with a
 * leading blank, and through the in-place reader, counting how often that reader took a file
 * itself. Raw-text cases cover what a JSON object cannot hold, such as a byte-order mark, trailing
 * bytes, integers beyond 64 bits, escapes and duplicate members. Later tests pin the decoded
 * values, the 64 MiB size limit, the byte layout of the header and the exact user messages.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "base/base64.hpp"
#include "core/vault.hpp"
#include "core/vault_internal.hpp"
#include "test_support/vault_fixtures.hpp"

namespace ashvelins::vault {
namespace {

using nlohmann::ordered_json;
using testing::counting;

// Encodes the bytes counting(start, length) gives, so a test can compare a decoded field with
// counting(start, length) again; the default start of 1 matches the salt, key wrap and payload
// ciphertext.
std::string b64(std::size_t length, std::uint8_t start = 1) {
  return base64::encode(counting(start, length));
}

// A structurally valid file (its ciphertexts open with no password; this file tests the
// reader only).
ordered_json valid_record() {
  // Each KDF cost here is the lowest the reader accepts (the table rejects 19455 KiB, 1 iteration
  // and parallelism 0), and the 16-byte salt is the shortest allowed. The payload nonce starts
  // counting at 9, so it differs from the key wrap nonce and a mix-up between the two shows in
  // KeepsTheHeaderValuesItRead.
  return {
      {"format", "ashvelins-vault"},
      {"version", 1},
      {"kdf",
       {{"alg", "argon2id"},
        {"version", 19},
        {"memory_kib", 19456},
        {"iterations", 2},
        {"parallelism", 1},
        {"salt", b64(16)}}},
      {"key_wrap", {{"alg", "xchacha20poly1305"}, {"nonce", b64(24)}, {"ciphertext", b64(48)}}},
      {"payload", {{"alg", "xchacha20poly1305"}, {"nonce", b64(24, 9)}, {"ciphertext", b64(32)}}},
  };
}

// dump(2) puts each member on its own line with two-space indents; the cases treat this text as
// the writer's layout, and the final "\n" is what "cut before the last line feed" removes.
std::string text_of(const ordered_json& record) { return record.dump(2) + "\n"; }

// "ok", or the message of the error parse_file gives.
std::string outcome(std::string_view file) {
  // parse_file returns either the parsed file or a VaultError, so each case compares one string
  // whatever the result.
  const auto parsed = parse_file(as_bytes(file));
  return parsed ? "ok" : message(parsed.error());
}

// The verdict of parse_file_in_place, which decodes the payload over its own base64: "ok" when
// it reads what parse_file reads, or its error's message; parse_file's verdict for a file it
// leaves to parse_file. `in_place` counts the files it read itself.
std::string outcome_in_place(std::string_view file, int& in_place) {
  // parse_file_in_place decodes the payload over the buffer it is given, so it gets its own
  // mutable copy, and `file` stays intact for the fallback and the comparison below.
  Bytes bytes(file.begin(), file.end());
  // The result has two layers: an empty outer value means the in-place reader declined the file,
  // and the inner value holds either the parsed file or its error.
  const auto parsed = detail::parse_file_in_place(bytes);
  if (!parsed) return outcome(file);
  ++in_place;
  if (!*parsed) return message(parsed->error());
  const auto whole = parse_file(as_bytes(file));
  // If parse_file fails on a file that the in-place reader accepted, `whole` is false and the
  // mismatch message is returned instead of "ok".
  const bool same = whole && (*parsed)->file.header == whole->header &&
                    (*parsed)->file.payload_nonce == whole->payload_nonce &&
                    std::ranges::equal((*parsed)->payload, whole->payload_ciphertext);
  return same ? "ok" : "read otherwise than parse_file reads it";
}

// Builds the expected text for an Invalid error, for example "The vault file is not a valid
// Ashvelins vault (bad salt)." as VaultErrorMessage pins.
std::string invalid(const char* detail) {
  return message(VaultError{VaultError::Kind::Invalid, detail});
}

// Replaces only the first match and returns the text unchanged if `from` is absent, so a case
// whose `from` does not occur runs on the unmodified text.
std::string replace(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// One row of the rule table: `change` edits a fresh copy of valid_record, and `expected` is "ok"
// or an error message.
struct RecordCase {
  const char* name;
  std::function<void(ordered_json&)> change;
  std::string expected;
};

// The order of checks shows where one record breaks two rules: the version is judged before the
// structure, and the structure before the algorithms. Range limits are inclusive at both ends, and
// the payload needs at least 16 bytes.
TEST(ParseFile, ChecksEachRuleInItsOrder) {
  const std::string newer = message(VaultError{VaultError::Kind::NewerVersion});
  const RecordCase cases[] = {
      {"valid", [](ordered_json&) {}, "ok"},
      {"members in another order",
       [](ordered_json& r) { r = ordered_json::parse(nlohmann::json(r).dump()); }, "ok"},
      {"format in other case", [](ordered_json& r) { r["format"] = "Ashvelins-Vault"; },
       invalid("not an Ashvelins vault")},
      {"format missing", [](ordered_json& r) { r.erase("format"); },
       invalid("not an Ashvelins vault")},
      {"format not a string", [](ordered_json& r) { r["format"] = 1; },
       invalid("not an Ashvelins vault")},
      {"version 2 with nothing else",
       [](ordered_json& r) {
         // With kdf a string and key_wrap and payload missing, the result is still NewerVersion,
         // so a newer version is reported before the structure is checked.
         r = {{"format", "ashvelins-vault"}, {"version", 2}, {"kdf", "x"}};
       },
       newer},
      {"version 70000", [](ordered_json& r) { r["version"] = 70000; }, newer},
      {"version 2^64 - 1", [](ordered_json& r) { r["version"] = UINT64_MAX; }, newer},
      {"version 0", [](ordered_json& r) { r["version"] = 0; }, invalid("bad version")},
      {"version as text", [](ordered_json& r) { r["version"] = "1"; }, invalid("bad version")},
      {"version fraction", [](ordered_json& r) { r["version"] = 1.5; }, invalid("bad version")},
      {"version negative", [](ordered_json& r) { r["version"] = -1; }, invalid("bad version")},
      {"version missing", [](ordered_json& r) { r.erase("version"); }, invalid("bad version")},
      {"extra top-level member", [](ordered_json& r) { r["extra"] = 1; },
       invalid("unexpected structure")},
      {"extra kdf member", [](ordered_json& r) { r["kdf"]["pepper"] = "x"; },
       invalid("unexpected structure")},
      {"extra key_wrap member", [](ordered_json& r) { r["key_wrap"]["tag"] = "x"; },
       invalid("unexpected structure")},
      {"extra payload member", [](ordered_json& r) { r["payload"]["aad"] = "x"; },
       invalid("unexpected structure")},
      {"missing salt", [](ordered_json& r) { r["kdf"].erase("salt"); },
       invalid("unexpected structure")},
      {"memory as text", [](ordered_json& r) { r["kdf"]["memory_kib"] = "19456"; },
       invalid("unexpected structure")},
      {"memory over 32 bits", [](ordered_json& r) { r["kdf"]["memory_kib"] = 4294967296ULL; },
       invalid("unexpected structure")},
      {"iterations negative", [](ordered_json& r) { r["kdf"]["iterations"] = -2; },
       invalid("unexpected structure")},
      {"iterations fraction", [](ordered_json& r) { r["kdf"]["iterations"] = 2.0; },
       invalid("unexpected structure")},
      {"kdf not an object", [](ordered_json& r) { r["kdf"] = ordered_json::array(); },
       invalid("unexpected structure")},
      {"unknown member beats unknown algorithm",
       [](ordered_json& r) {
         // An unknown algorithm plus an unknown member yields "unexpected structure", so the
         // structure check runs before the algorithm check.
         r["kdf"]["alg"] = "scrypt";
         r["payload"]["extra"] = 1;
       },
       invalid("unexpected structure")},
      {"kdf alg", [](ordered_json& r) { r["kdf"]["alg"] = "Argon2id"; },
       invalid("unsupported key derivation")},
      {"argon2 version 16", [](ordered_json& r) { r["kdf"]["version"] = 16; },
       invalid("unsupported key derivation")},
      {"key wrap cipher", [](ordered_json& r) { r["key_wrap"]["alg"] = "aes-256-gcm"; },
       invalid("unsupported cipher")},
      {"payload cipher", [](ordered_json& r) { r["payload"]["alg"] = "chacha20poly1305"; },
       invalid("unsupported cipher")},
      {"memory 19455", [](ordered_json& r) { r["kdf"]["memory_kib"] = 19455; },
       invalid("key-derivation settings are outside the allowed range")},
      {"memory 1048577", [](ordered_json& r) { r["kdf"]["memory_kib"] = 1048577; },
       invalid("key-derivation settings are outside the allowed range")},
      {"iterations 1", [](ordered_json& r) { r["kdf"]["iterations"] = 1; },
       invalid("key-derivation settings are outside the allowed range")},
      {"iterations 21", [](ordered_json& r) { r["kdf"]["iterations"] = 21; },
       invalid("key-derivation settings are outside the allowed range")},
      {"parallelism 0", [](ordered_json& r) { r["kdf"]["parallelism"] = 0; },
       invalid("key-derivation settings are outside the allowed range")},
      {"parallelism 17", [](ordered_json& r) { r["kdf"]["parallelism"] = 17; },
       invalid("key-derivation settings are outside the allowed range")},
      {"range upper bounds",
       [](ordered_json& r) {
         // The inclusive upper limits: 1048576 KiB, 20 iterations and parallelism 16 pass, while
         // 1048577, 21 and 17 fail.
         r["kdf"]["memory_kib"] = 1048576;
         r["kdf"]["iterations"] = 20;
         r["kdf"]["parallelism"] = 16;
       },
       "ok"},
      {"salt 15 bytes", [](ordered_json& r) { r["kdf"]["salt"] = b64(15); },
       invalid("bad salt length")},
      {"salt 65 bytes", [](ordered_json& r) { r["kdf"]["salt"] = b64(65); },
       invalid("bad salt length")},
      {"salt 64 bytes", [](ordered_json& r) { r["kdf"]["salt"] = b64(64); }, "ok"},
      {"salt without padding", [](ordered_json& r) { r["kdf"]["salt"] = b64(16).substr(0, 22); },
       invalid("bad salt")},
      {"salt with line break", [](ordered_json& r) { r["kdf"]["salt"] = b64(16).insert(8, "\n"); },
       invalid("bad salt")},
      {"salt with trailing bits",
       [](ordered_json& r) { r["kdf"]["salt"] = "AAAAAAAAAAAAAAAAAAAAAB=="; }, invalid("bad salt")},
      {"key wrap nonce 23", [](ordered_json& r) { r["key_wrap"]["nonce"] = b64(23); },
       invalid("bad nonce length")},
      {"key wrap nonce not base64", [](ordered_json& r) { r["key_wrap"]["nonce"] = "!"; },
       invalid("bad nonce")},
      {"key wrap 47", [](ordered_json& r) { r["key_wrap"]["ciphertext"] = b64(47); },
       invalid("bad key wrap length")},
      {"key wrap not base64", [](ordered_json& r) { r["key_wrap"]["ciphertext"] = "a b"; },
       invalid("bad key wrap")},
      {"payload nonce 25", [](ordered_json& r) { r["payload"]["nonce"] = b64(25); },
       invalid("bad nonce length")},
      {"payload not base64", [](ordered_json& r) { r["payload"]["ciphertext"] = "===="; },
       invalid("bad payload")},
      {"payload 15", [](ordered_json& r) { r["payload"]["ciphertext"] = b64(15); },
       invalid("payload too short")},
      {"payload 16", [](ordered_json& r) { r["payload"]["ciphertext"] = b64(16); }, "ok"},
  };
  // Counts the cases that parse_file_in_place read itself instead of declining.
  int in_place = 0;
  for (const RecordCase& c : cases) {
    // A fresh record for each case, so no change carries over into the next case.
    ordered_json record = valid_record();
    c.change(record);
    EXPECT_EQ(outcome(text_of(record)), c.expected) << c.name;
    // The writer's own layout is read without the library's reader; a leading blank, which
    // the writer never writes, takes that reader: both come to the same verdict.
    EXPECT_EQ(outcome(" " + text_of(record)), c.expected) << c.name << ", with a leading blank";
    // Unlock decodes the vault file's payload in the file's own buffer, to the same verdict.
    EXPECT_EQ(outcome_in_place(text_of(record), in_place), c.expected) << c.name << ", in place";
  }
  // Without this bound, an in-place reader that declined every file would still pass each case
  // through the fallback to parse_file.
  EXPECT_GE(in_place, 25);  // the payload cases among them: the writer's layout, read in place
}

// The reader of the writer's layout passes over long texts eight bytes at a time; an escape
// anywhere in one (which the writer never writes, but JSON allows) sends the file to the
// library's reader, which decodes it: the salt is then read as it is meant.
TEST(ParseFile, DecodesAnEscapeAtAnyPlaceOfALongText) {
  // A 64-byte salt encodes to 88 characters, so the escape moves across every position, including
  // both ends of each eight-byte step and the padding.
  const std::string salt = b64(64);
  const std::string valid = text_of(valid_record());
  for (std::size_t at = 0; at < salt.size(); ++at) {
    std::string escaped = salt;
    char unit[7];
    // The cast to unsigned char keeps a high byte from being sign-extended into more than four hex
    // digits.
    std::snprintf(unit, sizeof unit, "\\u%04x", static_cast<unsigned char>(salt[at]));
    escaped.replace(at, 1, unit);
    ordered_json record = valid_record();
    // The record must hold this exact salt so that replace finds it in the rendered text.
    record["kdf"]["salt"] = salt;
    const std::string file = replace(text_of(record), salt, escaped);
    const auto parsed = parse_file(as_bytes(file));
    ASSERT_TRUE(parsed.has_value()) << at;
    // Whichever character was escaped, the decoded salt equals the unescaped one.
    EXPECT_EQ(parsed->header.salt, counting(1, 64)) << at;
    Bytes bytes(file.begin(), file.end());
    // The in-place reader must decline every escaped file instead of reading the escape as literal
    // text.
    EXPECT_FALSE(detail::parse_file_in_place(bytes).has_value()) << at;
  }
}

TEST(ParseFile, ReadsTheTextAsJsonWithTheWritersFreedoms) {
  const std::string valid = text_of(valid_record());
  // The compact dump has no whitespace, so it is outside the writer's indented layout.
  const std::string compact = valid_record().dump();
  struct TextCase {
    const char* name;
    std::string text;
    std::string expected;
  };
  // Anything other than whitespace after the document, NUL included, makes the file unreadable.
  // Integers too large for 64 bits are still classed by sign and fraction, and a ten-digit cost
  // that fits in 32 bits reaches the range check, while 2^64 fails as structure.
  const TextCase cases[] = {
      {"empty", "", invalid("not readable")},
      {"byte-order mark", "\xEF\xBB\xBF" + valid, invalid("not readable")},
      {"trailing text", valid + "x", invalid("not readable")},
      {"second document", valid + "{}", invalid("not readable")},
      {"NUL and garbage", valid + std::string(1, '\0') + "garbage", invalid("not readable")},
      {"NUL after the newline", valid + std::string(1, '\0'), invalid("not readable")},
      {"NUL in the padding", valid + "  " + std::string(1, '\0') + "\n", invalid("not readable")},
      // An integer is an integer however many digits it has: a newer version, or a cost
      // beyond 32 bits.
      {"version 2^64", R"({"format":"ashvelins-vault","version":18446744073709551616})",
       message(VaultError{VaultError::Kind::NewerVersion})},
      {"version of 30 digits",
       R"({"format":"ashvelins-vault","version":100000000000000000000000000000})",
       message(VaultError{VaultError::Kind::NewerVersion})},
      {"version 2^64 with a fraction",
       R"({"format":"ashvelins-vault","version":18446744073709551616.5})", invalid("bad version")},
      {"negative version past 64 bits",
       R"({"format":"ashvelins-vault","version":-18446744073709551616})", invalid("bad version")},
      {"memory 2^64", replace(compact, "19456", "18446744073709551616"),
       invalid("unexpected structure")},
      {"trailing whitespace", valid + " \t\r\n\n", "ok"},
      {"compact", compact, "ok"},
      {"top-level array", "[]", invalid("not an Ashvelins vault")},
      {"top-level string", "\"ashvelins-vault\"", invalid("not an Ashvelins vault")},
      {"top-level number", "1", invalid("not an Ashvelins vault")},
      // A member given twice counts once, with its last value.
      {"duplicate keeps last (bad then good)", "{\"version\":7," + compact.substr(1), "ok"},
      {"duplicate keeps last (good then bad)",
       compact.substr(0, compact.size() - 1) + ",\"version\":0}", invalid("bad version")},
      // The writer's layout with what it never writes: the library's reader judges these.
      {"an escape in a text", replace(valid, "\"argon2id\"", "\"\\u0061rgon2id\""), "ok"},
      {"an escaped quote in the salt", replace(valid, "\"salt\": \"", "\"salt\": \"\\\""),
       invalid("bad salt")},
      {"a letter beyond ASCII",
       replace(valid, "\"argon2id\"",
               "\"argon2\xC3\xAD"
               "d\""),
       invalid("unsupported key derivation")},
      {"a version with a leading zero", replace(valid, "\"version\": 1,", "\"version\": 01,"),
       invalid("not readable")},
      {"a cost of ten digits", replace(valid, "19456", "4294967295"),
       invalid("key-derivation settings are outside the allowed range")},
      {"a member given twice in the layout",
       replace(valid, "\"version\": 1,", "\"version\": 1,\n  \"version\": 1,"), "ok"},
      {"carriage returns",
       [&] {
         // Turns every line feed into CR LF, so the writer's layout is tested with Windows line
         // endings.
         std::string text;
         for (const char c : valid) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return text;
       }(),
       "ok"},
      {"cut before the last line feed", valid.substr(0, valid.size() - 1), "ok"},
      {"cut inside the payload", valid.substr(0, valid.size() - 40), invalid("not readable")},
  };
  // Each case goes through outcome only, so the text is read by parse_file alone.
  for (const TextCase& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.name;
}

TEST(ParseFile, KeepsTheHeaderValuesItRead) {
  // The second text has a leading blank, which sends it to the library's reader; both readers must
  // keep the same values.
  for (const std::string& text : {text_of(valid_record()), " " + text_of(valid_record())}) {
    const auto parsed = parse_file(as_bytes(text));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->header.salt, counting(1, 16));
    EXPECT_EQ(parsed->header.wrapped_key, counting(1, 48));
    EXPECT_EQ(Bytes(parsed->header.key_wrap_nonce.begin(), parsed->header.key_wrap_nonce.end()),
              counting(1, 24));
    EXPECT_EQ(Bytes(parsed->payload_nonce.begin(), parsed->payload_nonce.end()), counting(9, 24));
    EXPECT_EQ(parsed->payload_ciphertext, counting(1, 32));
    // KdfParams holds memory in KiB, iterations and parallelism, in that order, matching 19456, 2
    // and 1 in the record.
    EXPECT_EQ(parsed->header.kdf, (KdfParams{19456, 2, 1}));
  }
}

TEST(ParseFile, RefusesFilesOverSixtyFourMebibytesUnread) {
  std::string file = text_of(valid_record());
  file.resize(max_file_size, ' ');  // exactly 64 MiB: trailing whitespace is allowed
  EXPECT_EQ(outcome(file), "ok");
  // looks_like_vault accepts a file of exactly max_file_size bytes, matching what parse_file
  // accepts.
  EXPECT_TRUE(looks_like_vault(as_bytes(file)));
  file.push_back('x');  // would be unreadable, but the size check comes first
  EXPECT_EQ(outcome(file), invalid("file is too large"));
  // One byte over the limit is refused by both functions without the content being read.
  EXPECT_FALSE(looks_like_vault(as_bytes(file)));
}

// The layout is fixed-width except for the salt. The first 18 bytes hold the format name and
// version 1, and the next 13 hold the algorithm name with 0x13, the Argon2 version 19, as their
// last byte. Then come memory, iterations and parallelism as big-endian 32-bit values (65536, 3,
// 4) and one byte for the salt length (0x10 = 16), followed by the salt at byte 44: 44 + 16 = 60.
TEST(HeaderBytes, FollowTheFixedLayout) {
  VaultHeader header;
  header.salt = counting(0xA0, 16);
  header.kdf = {65536, 3, 4};
  header.key_wrap_nonce.fill(0x77);
  const Bytes bytes = header_bytes(header);
  const std::string expected_start(
      "ASHVELINS-VAULT\0\0\x01"
      "argon2id\0\0\0\0\x13",
      31);
  ASSERT_EQ(bytes.size(), 60u);
  EXPECT_EQ(as_text(bytes).substr(0, 31), expected_start);
  EXPECT_EQ(as_text(bytes).substr(31, 13),
            std::string("\x00\x01\x00\x00\x00\x00\x00\x03\x00\x00\x00\x04\x10", 13));
  EXPECT_EQ(Bytes(bytes.begin() + 44, bytes.end()), header.salt);

  // The payload AAD is the 60 header bytes, the 7 bytes "payload" and the 24-byte key wrap nonce,
  // 91 bytes in all here.
  const Bytes aad = payload_aad(header);
  EXPECT_EQ(Bytes(aad.begin(), aad.begin() + 60), bytes);
  EXPECT_EQ(as_text(aad).substr(60, 7), "payload");
  EXPECT_EQ(Bytes(aad.begin() + 67, aad.end()), Bytes(24, 0x77));

  // A 64-byte salt makes the header 44 + 64 = 108 bytes, and the length byte at 43 reads 64.
  header.salt = counting(0, 64);
  EXPECT_EQ(header_bytes(header).size(), 108u);
  EXPECT_EQ(header_bytes(header)[43], 64);
}

TEST(VaultErrorMessage, IsTheFinishedUserSentence) {
  EXPECT_EQ(message(VaultError{VaultError::Kind::WrongPassword}),
            "That master password is not correct.");
  EXPECT_EQ(message(VaultError{VaultError::Kind::Damaged}),
            "The vault file is damaged or has been modified, so it cannot be opened safely.");
  EXPECT_EQ(invalid("bad salt"), "The vault file is not a valid Ashvelins vault (bad salt).");
  EXPECT_EQ(message(VaultError{VaultError::Kind::NewerVersion}),
            "This vault was made by a newer version of Ashvelins. Please update Ashvelins.");
  EXPECT_EQ(message(VaultError{VaultError::Kind::NotFound}), "No vault was found.");
  EXPECT_EQ(message(VaultError{VaultError::Kind::PasswordTooShort}),
            "The master password must be at least 10 characters long.");
  // An Os error carries its code, and the sentence adds the system's text for code 13 together
  // with the number.
  EXPECT_EQ(message(VaultError{.kind = VaultError::Kind::Io, .io = IoError{IoError::Kind::Os, 13}}),
            "Could not read or write the vault file: Permission denied (os error 13)");
  EXPECT_EQ(
      message(VaultError{.kind = VaultError::Kind::Io, .io = IoError{IoError::Kind::NoFileName}}),
      "Could not read or write the vault file: no file name");
  // The numeric value of Kind::Io is pinned along with the sentences.
  EXPECT_EQ(static_cast<int>(VaultError::Kind::Io), 6);
}

}  // namespace
}  // namespace ashvelins::vault
