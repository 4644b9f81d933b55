/*
 * Turns an update error into a broad category and into a readable English message. The message
 * mostly appends the error's detail in brackets, but for some kinds the detail is the subject of
 * the sentence, replaces the message, or is ignored. Both switches name every kind, and their
 * trailing returns serve only a kind holding a value outside the listed enumerators.
 */
#include "update/error.hpp"

namespace ashvelins::update {

UpdateError::Category UpdateError::category() const noexcept {
  // Configuration kinds reject settings before any request; Transfer covers the request and
  // download; Security covers the signature and the version it names.
  switch (kind) {
    case Kind::InvalidEndpoint:
    case Kind::InvalidPublicKey:
    case Kind::InvalidHeader:
    case Kind::InvalidVersion:
    case Kind::InvalidInstallation:
    case Kind::InvalidTimeout:
      return Category::Configuration;
    case Kind::Network:
    case Kind::DownloadStatus:
    case Kind::DownloadIncomplete:
    case Kind::DownloadOversized:
      return Category::Transfer;
    case Kind::ServerStatus:
      return Category::ServerStatus;
    case Kind::NoPlatformEntry:
      return Category::NoPlatformEntry;
    case Kind::SignatureUndecodable:
    case Kind::SignatureKeyMismatch:
    case Kind::SignatureInvalid:
    case Kind::SignedVersionMismatch:
    case Kind::SignedVersionMissing:
      return Category::Security;
    case Kind::ManifestInvalid:
    case Kind::PackageTooLarge:
    case Kind::ArchiveInvalid:
    case Kind::ArchiveUnsafe:
    case Kind::ProgramMissing:
    case Kind::Io:
    case Kind::RestartFailed:
      return Category::Other;
  }
  // Reached only when kind holds a value none of the cases list.
  return Category::Other;
}

std::string message(const UpdateError& error) {
  using Kind = UpdateError::Kind;
  const std::string detail(error.detail);
  // A detail of "timed out" becomes " (timed out)"; an empty detail adds nothing, so no empty
  // brackets appear.
  const std::string in_brackets = detail.empty() ? std::string() : " (" + detail + ")";
  switch (error.kind) {
    case Kind::InvalidEndpoint:
      return "the update address is not an HTTPS address" + in_brackets;
    case Kind::InvalidPublicKey:
      // Some kinds, such as this one, ignore the detail even when one is given.
      return "the configured public key is not a minisign public key";
    case Kind::InvalidHeader:
      return "the request header cannot be sent" + in_brackets;
    case Kind::InvalidVersion:
      return "the version is not a semantic version" + in_brackets;
    case Kind::InvalidInstallation:
      return "the installation folder cannot be updated" + in_brackets;
    case Kind::InvalidTimeout:
      return "the request time-out must be at least one second";
    case Kind::Network:
      return "the request failed" + in_brackets;
    case Kind::ServerStatus:
      // Here the detail is the status itself, unbracketed; an empty detail leaves the sentence
      // ending in "status ".
      return "the update server answered with status " + detail;
    case Kind::ManifestInvalid:
      return "the release manifest is not valid" + in_brackets;
    case Kind::NoPlatformEntry:
      // The detail names the platform that the release lacks a package for.
      return "the release has no package for " + detail;
    case Kind::DownloadStatus:
      return "the download answered with status " + detail;
    case Kind::DownloadIncomplete:
      return "the download ended early" + in_brackets;
    case Kind::DownloadOversized:
      return "the download was longer than announced" + in_brackets;
    case Kind::PackageTooLarge:
      return "the package is too large" + in_brackets;
    case Kind::SignatureUndecodable:
      return "the signature is not a minisign signature" + in_brackets;
    case Kind::SignatureKeyMismatch:
      return "the update was signed with another key";
    case Kind::SignatureInvalid:
      // The detail names what failed to match, falling back to the package when empty.
      return "the signature does not match " +
             (detail.empty() ? std::string("the package") : detail);
    case Kind::SignedVersionMismatch:
      return "the update was signed for another version" + in_brackets;
    case Kind::SignedVersionMissing:
      return "the signature does not name the version it was signed for";
    case Kind::ArchiveInvalid:
      return "the package is not a usable archive" + in_brackets;
    case Kind::ArchiveUnsafe:
      return "the package tries to write outside its folder" + in_brackets;
    case Kind::ProgramMissing:
      return "the package does not contain the program" + in_brackets;
    case Kind::Io:
      // For file operations the detail alone is the whole message, with a general sentence only
      // when it is empty.
      return detail.empty() ? std::string("a file operation failed") : detail;
    case Kind::RestartFailed:
      return "the new version could not be started" + in_brackets;
  }
  return "the update failed";
}

}  // namespace ashvelins::update
