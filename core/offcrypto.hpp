#pragma once

// Password-encrypted workbooks. Excel's "Encrypt with Password" stores a workbook as a
// compound file holding an encryption description ("EncryptionInfo") and the encrypted
// package ("EncryptedPackage"). This module tells such files apart from plain .xls
// workbooks and decrypts the agile scheme (Excel 2010 and later, password key encryptor).
// Everything happens in memory: the decrypted package is handed back in wiped storage and
// is never written anywhere.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/secret.hpp"

namespace ashvelins::offcrypto {

// ---- Types --------------------------------------------------------------------------------

// What a compound file holds.
struct Classification {
  enum Kind {
    Agile,        // encrypted with agile encryption: decrypt_agile can open it
    Unsupported,  // encrypted with another scheme; `description` names it for the user
    Xls,          // an Excel 97-2003 workbook
    Other,        // anything else, including a compound file that cannot be parsed
  };
  Kind kind = Other;
  std::string description;

  friend bool operator==(const Classification&, const Classification&) = default;
};

// Why a decryption failed. `detail` carries the scheme description (UnsupportedEncryption) or
// what is damaged (Damaged); it is empty for WrongPassword.
struct OffcryptoError {
  enum class Kind : std::uint8_t {
    WrongPassword,
    UnsupportedEncryption,
    Damaged,
  };
  Kind kind = Kind::Damaged;
  std::string detail = {};

  friend bool operator==(const OffcryptoError&, const OffcryptoError&) = default;
};

// The finished user message, worded as the spreadsheet reader shows it.
[[nodiscard]] std::string message(const OffcryptoError& error);

// ---- Classification and decryption --------------------------------------------------------

// Never fails: an unreadable compound file is Other.
[[nodiscard]] Classification classify(ByteView bytes);

// The plain .xlsx package of an agile-encrypted compound file. The caller wipes it after use
// (SecretBytes does so when released).
[[nodiscard]] std::expected<SecretBytes, OffcryptoError> decrypt_agile(ByteView bytes,
                                                                       std::string_view password);

}  // namespace ashvelins::offcrypto
