#include "core/offcrypto.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#include "base/base64.hpp"
#include "core/offcrypto_internal.hpp"
#include "support/compound_file.hpp"
#include "test_support/temp_dir.hpp"

namespace ashvelins::offcrypto {
namespace {

using testing::Streams;
using testing::write_compound_file;

const std::string fixture_password = "Password1234_";

Bytes fixture(std::string_view name) {
  const std::string text =
      testing::read_file(std::string(ASHVELINS_TEST_DATA_DIR) + "/offcrypto/" + std::string(name));
  return Bytes(text.begin(), text.end());
}

Bytes from_hex(std::string_view hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// Makes the directory entry of stream `name` claim `size` bytes (libgsf writes 512-byte
// sectors; the directory starts at the sector named at offset 0x30 of the header).
void claim_stream_size(Bytes& file, std::string_view name, std::uint32_t size) {
  Bytes utf16;
  for (const char c : name) utf16.insert(utf16.end(), {static_cast<std::uint8_t>(c), 0});
  const std::size_t directory =
      (std::size_t{file[0x30]} | std::size_t{file[0x31]} << 8 | std::size_t{file[0x32]} << 16) *
          512 +
      512;
  for (std::size_t entry = directory; entry + 128 <= file.size(); entry += 128) {
    if (std::equal(utf16.begin(), utf16.end(), file.begin() + static_cast<std::ptrdiff_t>(entry))) {
      for (std::size_t i = 0; i < 4; ++i) {
        file[entry + 120 + i] = static_cast<std::uint8_t>(size >> (8 * i));
      }
      return;
    }
  }
  FAIL() << "no directory entry " << name;
}

// The two streams of an encrypted fixture, to be changed and written again.
struct EncryptedStreams {
  Bytes info;
  Bytes package;

  [[nodiscard]] Bytes file() const {
    return write_compound_file({{"EncryptionInfo", info}, {"EncryptedPackage", package}});
  }
  [[nodiscard]] std::string descriptor() const {
    return std::string(as_text(ByteView(info).subspan(8)));
  }
  void set_descriptor(std::string_view text) {
    info.resize(8);
    info.insert(info.end(), text.begin(), text.end());
  }
  // Replaces the first occurrence of `from`; the test fails when it is absent.
  void replace(std::string_view from, std::string_view to) {
    std::string text = descriptor();
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    set_descriptor(text);
  }
};

EncryptedStreams streams_of(std::string_view name) {
  const Bytes bytes = fixture(name);
  const auto file = CompoundFile::open(bytes);
  if (!file) return {};
  return {*read_stream(*file, "/EncryptionInfo", encryption_info_limit),
          *read_stream(*file, "/EncryptedPackage", encrypted_package_limit)};
}

// Spin count 1: every changed copy of it is cheap to try.
constexpr std::string_view quick_fixture = "agile_sha512_spin1.xlsx";

OffcryptoError damaged(std::string_view detail) {
  return {OffcryptoError::Kind::Damaged, std::string(detail)};
}
OffcryptoError unsupported(std::string_view description) {
  return {OffcryptoError::Kind::UnsupportedEncryption, std::string(description)};
}

// ---- Classification ------------------------------------------------------------------------

TEST(Classify, GivesTheKindOfEachOfficeFile) {
  const Classification standard{Classification::Unsupported, "Excel 2007 \"Standard\" encryption"};
  const std::vector<std::pair<std::string, Classification>> cases = {
      {"example_password.xlsx", {Classification::Agile, {}}},
      {"agile_sha1_spin1000.xlsx", {Classification::Agile, {}}},
      {"ecma376standard_password.docx", standard},
      // RC4 and XOR encryption of .xls live inside the workbook stream (FILEPASS record).
      {"rc4cryptoapi_password.xls", {Classification::Xls, {}}},
      {"xor_password_123456789012345.xls", {Classification::Xls, {}}},
      {"plain.xls", {Classification::Xls, {}}},
      {"plain.doc", {Classification::Other, {}}},
      {"example.xlsx", {Classification::Other, {}}},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(classify(fixture(name)), expected) << name;
  }
}

TEST(Classify, ReadsTheEncryptionVersion) {
  const Classification standard{Classification::Unsupported, "Excel 2007 \"Standard\" encryption"};
  const Classification extensible{Classification::Unsupported,
                                  "third-party \"Extensible\" encryption"};
  const Classification unknown{Classification::Unsupported, "an unknown encryption version"};
  const Classification unreadable{Classification::Unsupported, "unreadable encryption header"};
  struct Case {
    Bytes header;
    Classification expected;
  };
  const std::vector<Case> cases = {
      {{4, 0, 4, 0, 0x40, 0, 0, 0}, {Classification::Agile, {}}},
      {{3, 0, 2, 0, 0, 0, 0, 0}, standard},
      {{4, 0, 2, 0, 0, 0, 0, 0}, standard},
      {{2, 0, 2, 0, 0, 0, 0, 0}, standard},
      {{4, 0, 3, 0, 0, 0, 0, 0}, extensible},
      {{3, 0, 3, 0, 0, 0, 0, 0}, extensible},
      {{2, 0, 3, 0, 0, 0, 0, 0}, unknown},
      {{4, 0, 5, 0, 0, 0, 0, 0}, unknown},
      {{4, 1, 4, 0, 0, 0, 0, 0}, unknown},
      {{1, 0, 2, 0, 0, 0, 0, 0}, unknown},
      {{4, 0, 4, 0, 0, 0, 0}, unreadable},
      {{}, unreadable},
  };
  for (const auto& [header, expected] : cases) {
    const Bytes file = write_compound_file({{"EncryptionInfo", header}, {"EncryptedPackage", {1}}});
    EXPECT_EQ(classify(file), expected) << ::testing::PrintToString(header);
  }
}

TEST(Classify, NeedsBothEncryptionStreamsNamedInAnyCase) {
  const Bytes agile_header = {4, 0, 4, 0, 0x40, 0, 0, 0};
  const Bytes some = {1, 2, 3};
  struct Case {
    Streams streams;
    Classification::Kind expected;
  };
  const std::vector<Case> cases = {
      {{{"EncryptionInfo", agile_header}, {"Workbook", some}}, Classification::Xls},
      {{{"EncryptionInfo", agile_header}}, Classification::Other},
      {{{"EncryptedPackage", some}, {"Book", some}}, Classification::Xls},
      {{{"workbook", some}}, Classification::Xls},
      {{{"WORKBOOK", some}}, Classification::Xls},
      {{{"bOOK", some}}, Classification::Xls},
      {{{"Workbooks", some}}, Classification::Other},
      {{{"encryptioninfo", agile_header}, {"ENCRYPTEDPACKAGE", some}}, Classification::Agile},
      {{}, Classification::Other},
  };
  for (const auto& [streams, expected] : cases) {
    EXPECT_EQ(classify(write_compound_file(streams)).kind, expected)
        << (streams.empty() ? "" : streams.front().first);
  }
}

TEST(Classify, CallsBrokenCompoundFilesOtherWithoutAWordOnStandardError) {
  Bytes cut = fixture("example_password.xlsx");
  cut.resize(1536);
  Bytes scrambled = fixture("plain.xls");
  for (std::size_t i = 512; i < scrambled.size(); i += 7) scrambled[i] ^= 0x5A;
  const Bytes signature_only = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(classify(cut).kind, Classification::Other);
  EXPECT_EQ(classify(signature_only).kind, Classification::Other);
  EXPECT_EQ(classify(Bytes{}).kind, Classification::Other);
  // libgsf warns (without a log domain) about a stream that claims to be small but whose
  // data lies in the big sectors.
  Bytes understated = write_compound_file({{"Workbook", Bytes(5000, 1)}, {"Pad", Bytes(700, 2)}});
  claim_stream_size(understated, "Workbook", 4000);
  EXPECT_EQ(classify(understated).kind, Classification::Other);
  (void)classify(scrambled);
  EXPECT_FALSE(decrypt_agile(scrambled, "x").has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// ---- Streams ---------------------------------------------------------------------------------

TEST(ReadStream, AcceptsExactlyTheLimitAndNamesEachFailure) {
  const Bytes payload(5000, 0xAB);
  const Bytes bytes = write_compound_file({{"Data", payload}, {"Small", {7}}});
  const auto file = CompoundFile::open(bytes);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(read_stream(*file, "/Data", 5000), payload);
  EXPECT_EQ(read_stream(*file, "/Small", 1), Bytes{7});
  EXPECT_EQ(read_stream(*file, "/Data", 4999), std::unexpected(damaged("stream too large")));
  EXPECT_EQ(read_stream(*file, "/data", 5000), payload);  // names compare regardless of case
  EXPECT_EQ(read_stream(*file, "/Dat", 5000), std::unexpected(damaged("missing stream")));
  EXPECT_EQ(read_stream(*file, "/", 5000), std::unexpected(damaged("missing stream")));
  EXPECT_TRUE(file->has_stream("/Data"));
  EXPECT_FALSE(file->has_stream("/Data/Inner"));

  // A size beyond the stream's sector chain cannot be read.
  Bytes overstated = write_compound_file({{"Data", payload}, {"Pad", Bytes(700, 1)}});
  claim_stream_size(overstated, "Data", 8192);
  const auto damaged_file = CompoundFile::open(overstated);
  ASSERT_TRUE(damaged_file.has_value());
  EXPECT_EQ(read_stream(*damaged_file, "/Data", 1 << 20),
            std::unexpected(damaged("unreadable stream")));
}

TEST(StreamBytes, ReadsContiguousStreamsInPlaceAndCopiesTheRest) {
  const Bytes payload(5000, 0xAB);
  const Bytes bytes = write_compound_file({{"Data", payload}, {"Small", {7}}});
  const auto file = CompoundFile::open(bytes);
  ASSERT_TRUE(file.has_value());

  // A large stream in consecutive sectors is the file's own bytes, not a copy.
  const auto data = StreamBytes::read(*file, "/Data", 5000);
  ASSERT_TRUE(data.has_value());
  EXPECT_TRUE(data->in_place());
  EXPECT_TRUE(std::ranges::equal(data->view(), payload));
  EXPECT_GE(data->view().data(), bytes.data());
  EXPECT_LE(data->view().data() + data->view().size(), bytes.data() + bytes.size());

  // A small stream lives in the mini stream, which libgsf assembles: it comes as a copy.
  const auto small = StreamBytes::read(*file, "/Small", 1);
  ASSERT_TRUE(small.has_value());
  EXPECT_FALSE(small->in_place());
  EXPECT_TRUE(std::ranges::equal(small->view(), Bytes{7}));

  EXPECT_EQ(StreamBytes::read(*file, "/Data", 4999).error(), damaged("stream too large"));
  EXPECT_EQ(StreamBytes::read(*file, "/Dat", 5000).error(), damaged("missing stream"));
  Bytes overstated = write_compound_file({{"Data", payload}, {"Pad", Bytes(700, 1)}});
  claim_stream_size(overstated, "Data", 8192);
  const auto damaged_file = CompoundFile::open(overstated);
  ASSERT_TRUE(damaged_file.has_value());
  EXPECT_EQ(StreamBytes::read(*damaged_file, "/Data", 1 << 20).error(),
            damaged("unreadable stream"));
}

// ---- Decryption of good files ----------------------------------------------------------------

TEST(DecryptAgile, OpensExcelsFileAndEveryParameterSet) {
  const Bytes expected = fixture("example.xlsx");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"example_password.xlsx", fixture_password},
      {"agile_sha1_spin1000.xlsx", fixture_password},
      {"agile_sha1_dash_name.xlsx", fixture_password},
      {"agile_sha256_aes128.xlsx", fixture_password},
      {"agile_sha384_aes192.xlsx", fixture_password},
      {"agile_sha512_spin1.xlsx", fixture_password},
      {"agile_empty_password.xlsx", ""},
      {"agile_unicode_password.xlsx",
       "P\xC3\xA4sswö"
       "rd \xF0\x9F\x94\x91 \xE5\xAF\x86\xE7\xA0\x81"},
  };
  for (const auto& [name, password] : cases) {
    const auto package = decrypt_agile(fixture(name), password);
    ASSERT_TRUE(package.has_value()) << name << ": " << message(package.error());
    EXPECT_TRUE(std::equal(package->begin(), package->end(), expected.begin(), expected.end()))
        << name;
  }
}

TEST(DecryptAgile, AcceptsTheLargestSpinCount) {
  const auto package = decrypt_agile(fixture("agile_spin10000000.xlsx"), fixture_password);
  ASSERT_TRUE(package.has_value()) << message(package.error());
  EXPECT_EQ(package->size(), fixture("example.xlsx").size());
}

TEST(DecryptAgile, RefusesAWrongPasswordBeforeAnyIntegrityCheck) {
  for (const std::string password : {"password1234_", "Password1234", "", "Password1234_ "}) {
    EXPECT_EQ(decrypt_agile(fixture("example_password.xlsx"), password),
              std::unexpected(OffcryptoError{OffcryptoError::Kind::WrongPassword, {}}))
        << password;
  }
  EXPECT_EQ(decrypt_agile(fixture("agile_empty_password.xlsx"), " ").error().kind,
            OffcryptoError::Kind::WrongPassword);
  // A damaged package does not hide a wrong password.
  EncryptedStreams streams = streams_of(quick_fixture);
  streams.package[20] ^= 1;
  EXPECT_EQ(decrypt_agile(streams.file(), "wrong").error().kind,
            OffcryptoError::Kind::WrongPassword);
}

// ---- Damaged and unsupported files -----------------------------------------------------------

TEST(DecryptAgile, DetectsAnyChangedPackageByte) {
  const EncryptedStreams original = streams_of(quick_fixture);
  ASSERT_TRUE(decrypt_agile(original.file(), fixture_password).has_value());
  for (const std::size_t at : {std::size_t{0}, std::size_t{7}, std::size_t{8}, std::size_t{5000},
                               original.package.size() - 1}) {
    EncryptedStreams changed = original;
    changed.package[at] ^= 0x01;
    EXPECT_EQ(decrypt_agile(changed.file(), fixture_password),
              std::unexpected(damaged("integrity check failed")))
        << at;
  }
  EncryptedStreams longer = original;
  longer.package.push_back(0);
  EXPECT_EQ(decrypt_agile(longer.file(), fixture_password),
            std::unexpected(damaged("integrity check failed")));
}

TEST(DecryptAgile, RefusesAPackageShorterThanItsSize) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"agile_size_beyond_stream.xlsx", "package size"},
      {"agile_last_block_cut.xlsx", "package size"},
      {"agile_package_short.xlsx", "package"},
  };
  for (const auto& [name, detail] : cases) {
    EXPECT_EQ(decrypt_agile(fixture(name), fixture_password), std::unexpected(damaged(detail)))
        << name;
  }
}

TEST(DecryptAgile, ChecksTheContainerAndItsStreams) {
  const EncryptedStreams good = streams_of(quick_fixture);
  struct Case {
    Bytes file;
    OffcryptoError expected;
  };
  const std::vector<Case> cases = {
      {fixture("example.xlsx"), damaged("container")},
      {write_compound_file({{"EncryptionInfo", good.info}}), damaged("missing stream")},
      {write_compound_file({{"EncryptedPackage", good.package}}), damaged("missing stream")},
      {write_compound_file({{"EncryptionInfo", Bytes(encryption_info_limit + 1, 0x20)},
                            {"EncryptedPackage", good.package}}),
       damaged("stream too large")},
      {write_compound_file(
           {{"EncryptionInfo", {4, 0, 4, 0, 0, 0, 0}}, {"EncryptedPackage", good.package}}),
       unsupported("encryption version")},
      {fixture("ecma376standard_password.docx"), unsupported("encryption version")},
      {fixture("plain.xls"), damaged("missing stream")},
  };
  for (const auto& [file, expected] : cases) {
    EXPECT_EQ(decrypt_agile(file, fixture_password), std::unexpected(expected)) << expected.detail;
  }
}

TEST(DecryptAgile, LimitsThePackageStreamTo60MiB) {
  // Exactly a limit is accepted: ReadStream.AcceptsExactlyTheLimitAndNamesEachFailure.
  EncryptedStreams streams = streams_of(quick_fixture);
  streams.package.resize(encrypted_package_limit + 1);
  EXPECT_EQ(decrypt_agile(streams.file(), fixture_password),
            std::unexpected(damaged("stream too large")));
}

TEST(DecryptAgile, ChecksEveryDescriptorValue) {
  const std::string certificate =
      R"(uri="http://schemas.microsoft.com/office/2006/keyEncryptor/certificate")";
  const std::string password_uri =
      R"(uri="http://schemas.microsoft.com/office/2006/keyEncryptor/password")";
  struct Case {
    std::string from;
    std::string to;
    std::optional<OffcryptoError> expected;  // nothing: decrypts
  };
  // The first occurrence of an attribute is keyData's, the second the password encryptor's.
  const std::vector<Case> cases = {
      {password_uri, certificate, unsupported("certificate-only encryption")},
      {password_uri, R"(uri="http://schemas.microsoft.com/office/2006/keyEncryptor/Password")",
       unsupported("certificate-only encryption")},
      {R"(spinCount="1")", R"(spinCount="0")", damaged("spin count")},
      {R"(spinCount="1")", R"(spinCount="10000001")", damaged("spin count")},
      {R"(spinCount="1")", R"(spinCount="one")", damaged("spin count")},
      {R"(spinCount="1")", R"(spinCount="99999999999")", damaged("spin count")},
      {R"(spinCount="1")", R"(spinCount="+1")", std::nullopt},
      {R"(spinCount="1")", R"(spinCount="")", damaged("spin count")},
      {R"(hashAlgorithm="SHA512")", R"(hashAlgorithm="sha512")", unsupported("hash algorithm")},
      {R"(hashAlgorithm="SHA512")", R"(hashAlgorithm="MD5")", unsupported("hash algorithm")},
      {R"(cipherAlgorithm="AES")", R"(cipherAlgorithm="RC2")",
       unsupported("cipher other than AES")},
      {R"(cipherChaining="ChainingModeCBC")", R"(cipherChaining="ChainingModeCFB")",
       unsupported("cipher mode other than CBC")},
      {R"(keyBits="256")", R"(keyBits="512")", unsupported("key size")},
      {R"(blockSize="16")", R"(blockSize="32")", unsupported("key size")},
      {R"(hashSize="64")", R"(hashSize="32")", damaged("inconsistent parameters")},
      {R"(saltValue=")", R"(saltValue="!!)", damaged("encryption header value")},
      {R"(encryptedKeyValue=")", R"(encryptedKeyValue="A)", damaged("encryption header value")},
      {R"(encryptedHmacKey=")", R"(encryptedHmacKey="AAAA)", damaged("integrity check failed")},
      {"<dataIntegrity", "<ignoredIntegrity", damaged("integrity data")},
      {"<keyData", "<ignoredKeyData", unsupported("cipher other than AES")},
      {"</encryption>", "</encryption", damaged("encryption header XML")},
      {"<encryption", "<encryption bad=\"&undefined;\"", damaged("encryption header XML")},
      {"<keyData", "<p:keyData", std::nullopt},
  };
  const EncryptedStreams original = streams_of(quick_fixture);
  for (const auto& [from, to, expected] : cases) {
    EncryptedStreams changed = original;
    changed.replace(from, to);
    const auto result = decrypt_agile(changed.file(), fixture_password);
    if (expected) {
      EXPECT_EQ(result, std::unexpected(*expected)) << to;
    } else {
      EXPECT_TRUE(result.has_value()) << to << ": " << message(result.error());
    }
  }
}

TEST(DecryptAgile, ChecksTheKeyDataSaltLength) {
  struct Case {
    std::size_t length;
    OffcryptoError expected;
  };
  // Salts inside 8..64 bytes pass the check and then no longer match the package's IVs.
  const std::vector<Case> cases = {{7, damaged("inconsistent parameters")},
                                   {8, damaged("integrity check failed")},
                                   {64, damaged("integrity check failed")},
                                   {65, damaged("inconsistent parameters")}};
  const EncryptedStreams original = streams_of(quick_fixture);
  const std::string descriptor = original.descriptor();
  const auto start = descriptor.find("saltValue=\"") + 11;
  const std::string salt = descriptor.substr(start, descriptor.find('"', start) - start);
  for (const auto& [length, expected] : cases) {
    EncryptedStreams changed = original;
    changed.replace(salt, base64::encode(Bytes(length, 0x11)));
    EXPECT_EQ(decrypt_agile(changed.file(), fixture_password), std::unexpected(expected)) << length;
  }
}

TEST(DecryptAgile, ReadsTheDescriptorOnlyAsUtf8AfterAnyByteOrderMarks) {
  const EncryptedStreams original = streams_of(quick_fixture);
  EncryptedStreams marked = original;
  marked.set_descriptor("\xEF\xBB\xBF\xEF\xBB\xBF" + original.descriptor());
  EXPECT_TRUE(decrypt_agile(marked.file(), fixture_password).has_value());

  EncryptedStreams invalid = original;
  invalid.set_descriptor(original.descriptor() + "\xFF");
  EXPECT_EQ(decrypt_agile(invalid.file(), fixture_password),
            std::unexpected(damaged("encryption header")));
}

// ---- Descriptor ------------------------------------------------------------------------------

TEST(ParseEncryptionInfo, ReadsLocalNamesAndOnlyThePasswordEncryptor) {
  const std::string descriptor = R"(<?xml version="1.0" encoding="UTF-8"?>
<e:encryption xmlns:e="http://schemas.microsoft.com/office/2006/encryption">
  <e:keyData saltValue="AAAAAAAAAAA=" blockSize="8" keyBits="1" hashSize="2"
             cipherAlgorithm="X" cipherChaining="Y" hashAlgorithm="Z"/>
  <keyData saltValue="AQIDBAUGBwg=" blockSize="+16" keyBits="256" hashSize="64"
           cipherAlgorithm="AES" cipherChaining="ChainingModeCBC" hashAlgorithm="SHA512"/>
  <dataIntegrity encryptedHmacKey="AQI=" encryptedHmacValue="AwQF"/>
  <keyEncryptors>
    <keyEncryptor uri="http://schemas.microsoft.com/office/2006/keyEncryptor/certificate">
      <c:encryptedKey xmlns:c="c" spinCount="5" encryptedKeyValue="AAAA"/>
    </keyEncryptor>
    <keyEncryptor uri="http://schemas.microsoft.com/office/2006/keyEncryptor/password"/>
    <encryptedKey spinCount="6" encryptedKeyValue="AAAA"/>
    <keyEncryptor uri="http://schemas.microsoft.com/office/2006/keyEncryptor/password">
      <p:encryptedKey xmlns:p="p" p:spinCount="4294967295" saltValue="CQoLDA0ODxA="
          encryptedVerifierHashInput="EQ==" encryptedVerifierHashValue="EhM="
          encryptedKeyValue="FBUW" hashAlgorithm="SHA1"/>
    </keyEncryptor>
    <encryptedKey spinCount="7" encryptedKeyValue="AAAA"/>
  </keyEncryptors>
</e:encryption>)";
  const auto info = parse_encryption_info(descriptor);
  ASSERT_TRUE(info.has_value()) << message(info.error());
  const KeyParams key_data{{1, 2, 3, 4, 5, 6, 7, 8}, 16,      256, 64, "AES",
                           "ChainingModeCBC",        "SHA512"};
  EXPECT_EQ(info->key_data, key_data);
  EXPECT_EQ(info->encrypted_hmac_key, (Bytes{1, 2}));
  EXPECT_EQ(info->encrypted_hmac_value, (Bytes{3, 4, 5}));
  ASSERT_TRUE(info->password_encryptor.has_value());
  const PasswordKeyEncryptor expected{{{9, 10, 11, 12, 13, 14, 15, 16}, 0, 0, 0, "", "", "SHA1"},
                                      4294967295u,
                                      {0x11},
                                      {0x12, 0x13},
                                      {0x14, 0x15, 0x16}};
  EXPECT_EQ(*info->password_encryptor, expected);
}

TEST(ParseEncryptionInfo, ReadsNumbersAsPlainUnsignedDecimals) {
  const std::vector<std::pair<std::string, std::uint32_t>> cases = {
      {"100000", 100000}, {"+7", 7}, {"007", 7}, {"4294967295", 4294967295u},
      {"4294967296", 0},  {"-1", 0}, {" 5", 0},  {"5 ", 0},
      {"0x10", 0},        {"+", 0},  {"", 0},    {"1e3", 0},
  };
  for (const auto& [text, expected] : cases) {
    const auto info = parse_encryption_info(
        R"(<encryption><keyEncryptor uri="http://schemas.microsoft.com/office/2006/keyEncryptor/password"><encryptedKey spinCount=")" +
        text + R"("/></keyEncryptor></encryption>)");
    ASSERT_TRUE(info.has_value() && info->password_encryptor.has_value()) << text;
    EXPECT_EQ(info->password_encryptor->spin_count, expected) << text;
  }
}

TEST(ParseEncryptionInfo, ResolvesSmallEntitiesButNeitherBombsNorExternalOnes) {
  const auto resolved = parse_encryption_info(
      R"(<?xml version="1.0"?><!DOCTYPE e [<!ENTITY x "SHA512">]>)"
      R"(<encryption><keyData hashAlgorithm="&x;" cipherAlgorithm="A&amp;&#66;"/></encryption>)");
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->key_data.hash_algorithm, "SHA512");
  EXPECT_EQ(resolved->key_data.cipher_algorithm, "A&B");

  // Ten levels of ten references each: 10^10 characters if anything expanded them.
  std::string laughs = R"(<?xml version="1.0"?><!DOCTYPE e [<!ENTITY a "aaaaaaaaaa">)";
  for (char level = 'b'; level <= 'j'; ++level) {
    laughs += std::string("<!ENTITY ") + level + " \"";
    for (int i = 0; i < 10; ++i) laughs += std::string("&") + static_cast<char>(level - 1) + ";";
    laughs += "\">";
  }
  laughs += R"(]><encryption><keyData hashAlgorithm="&j;"/></encryption>)";
  const auto expanded = parse_encryption_info(laughs);
  EXPECT_EQ(expanded, std::unexpected(damaged("encryption header XML")));

  testing::TempDir dir;
  testing::write_file(dir / "secret.txt", "SHA512");
  const std::string external = R"(<?xml version="1.0"?><!DOCTYPE e [<!ENTITY x SYSTEM "file://)" +
                               (dir / "secret.txt").string() +
                               R"(">]><encryption><keyData hashAlgorithm="&x;"/></encryption>)";
  const auto loaded = parse_encryption_info(external);
  EXPECT_EQ(loaded, std::unexpected(damaged("encryption header XML")));
}

// ---- Building blocks -------------------------------------------------------------------------

TEST(CheckParams, AcceptsOnlyTheNamedAlgorithms) {
  KeyParams params{Bytes(16, 1), 16, 256, 20, "AES", "ChainingModeCBC", "SHA1"};
  const std::vector<std::tuple<std::string, std::uint32_t, HashAlgorithm>> accepted = {
      {"SHA1", 20, HashAlgorithm::Sha1},
      {"SHA-1", 20, HashAlgorithm::Sha1},
      {"SHA256", 32, HashAlgorithm::Sha256},
      {"SHA384", 48, HashAlgorithm::Sha384},
      {"SHA512", 64, HashAlgorithm::Sha512}};
  for (const auto& [name, size, algorithm] : accepted) {
    params.hash_algorithm = name;
    params.hash_size = size;
    EXPECT_EQ(check_params(params), algorithm) << name;
  }
  for (const std::string name : {"sha256", "SHA-256", "SHA224", ""}) {
    params.hash_algorithm = name;
    EXPECT_EQ(check_params(params), std::unexpected(unsupported("hash algorithm"))) << name;
  }
  params = {Bytes(16, 1), 16, 192, 32, "AES", "ChainingModeCBC", "SHA256"};
  EXPECT_TRUE(check_params(params).has_value());
  params.key_bits = 0;
  EXPECT_EQ(check_params(params), std::unexpected(unsupported("key size")));
}

TEST(AgileKey, HashesThenCutsOrPadsWith0x36) {
  // SHA-1("abc") and SHA-256("abc"), FIPS 180-2's examples.
  const Bytes abc = {'a', 'b', 'c'};
  const Bytes sha1_abc = from_hex("a9993e364706816aba3e25717850c26c9cd0d89d");
  const Bytes sha256_abc =
      from_hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  Bytes padded = sha1_abc;
  padded.resize(32, 0x36);
  const SecretBytes key = agile_key(HashAlgorithm::Sha1, as_bytes("ab"), as_bytes("c"), 32);
  EXPECT_EQ(Bytes(key.begin(), key.end()), padded);
  const SecretBytes cut = agile_key(HashAlgorithm::Sha256, as_bytes("a"), as_bytes("bc"), 16);
  EXPECT_EQ(Bytes(cut.begin(), cut.end()), Bytes(sha256_abc.begin(), sha256_abc.begin() + 16));

  EXPECT_EQ(agile_iv(HashAlgorithm::Sha256, as_bytes("ab"), as_bytes("c"), 16),
            Bytes(sha256_abc.begin(), sha256_abc.begin() + 16));
  Bytes iv = sha1_abc;
  iv.resize(24, 0x36);
  EXPECT_EQ(agile_iv(HashAlgorithm::Sha1, abc, {}, 24), iv);
}

TEST(AesCbcDecrypt, DecryptsWholeBlocksAndChecksKeyAndIv) {
  // NIST SP 800-38A, F.2.1/F.2.2 (CBC-AES128), first block.
  const Bytes key = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes iv = from_hex("000102030405060708090a0b0c0d0e0f");
  Bytes cipher = from_hex("7649abac8119b246cee98e9b12e9197d");
  const Bytes plain = from_hex("6bc1bee22e409f96e93d7e117393172a");

  for (const std::size_t extra : std::initializer_list<std::size_t>{0, 1, 15}) {
    Bytes data = cipher;
    data.resize(16 + extra, 0xEE);
    const auto result = aes_cbc_decrypt(key, iv, data);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(Bytes(result->begin(), result->end()), plain) << extra;
  }
  EXPECT_EQ(aes_cbc_decrypt(key, iv, Bytes(15, 0))->size(), 0u);
  EXPECT_EQ(aes_cbc_decrypt(Bytes(20, 0), iv, cipher), std::unexpected(unsupported("key size")));
  EXPECT_EQ(aes_cbc_decrypt(Bytes{}, iv, cipher), std::unexpected(unsupported("key size")));
  EXPECT_EQ(aes_cbc_decrypt(key, Bytes(8, 0), cipher),
            std::unexpected(damaged("cipher parameters")));
  for (const std::size_t length : std::initializer_list<std::size_t>{24, 32}) {
    EXPECT_EQ(aes_cbc_decrypt(Bytes(length, 0), iv, cipher)->size(), 16u) << length;
  }
}

TEST(Utf16le, EncodesThePasswordWithOneReplacementPerIllFormedSequence) {
  const auto units = [](std::initializer_list<std::uint16_t> list) {
    Bytes bytes;
    for (const std::uint16_t unit : list) {
      bytes.push_back(static_cast<std::uint8_t>(unit));
      bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
  };
  const std::pair<std::string_view, Bytes> cases[] = {
      {"", {}},
      {"a\xC3\xA9\xE2\x82\xAC", units({'a', 0xE9, 0x20AC})},
      {"\xF0\x9F\x94\x91", units({0xD83D, 0xDD11})},
      {"\xE2\x82"
       "A",
       units({0xFFFD, 'A'})},
      {"\xC0\xAF", units({0xFFFD, 0xFFFD})},
  };
  for (const auto& [password, expected] : cases) {
    const SecretBytes encoded = detail::utf16le(password);
    EXPECT_EQ(Bytes(encoded.begin(), encoded.end()), expected)
        << ::testing::PrintToString(password);
  }
}

TEST(OffcryptoError, MessagesAreTheSpreadsheetReadersTexts) {
  EXPECT_EQ(message(OffcryptoError{OffcryptoError::Kind::WrongPassword, {}}),
            "That spreadsheet password isn't correct.");
  EXPECT_EQ(message(unsupported("key size")),
            "This spreadsheet is encrypted with key size, which Ashvelins can't open. Ashvelins "
            "supports password-encrypted .xlsx files made by Excel 2010 or later.");
  EXPECT_EQ(message(damaged("spin count")),
            "The spreadsheet looks damaged and can't be read (spin count). Try opening it in Excel "
            "and saving it again.");
}

}  // namespace
}  // namespace ashvelins::offcrypto
