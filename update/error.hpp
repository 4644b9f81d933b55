#pragma once

// Every way that looking for, fetching, checking or installing an update can fail.
// `kind` tells the outcomes apart; category() groups them the way a caller words its
// messages; message() is a short clear text that reads well inside a caller's own sentence
// ("the update server answered with status 500").

#include <cstdint>
#include <string>

namespace ashvelins::update {

struct UpdateError {
  enum class Kind : std::uint8_t {
    // Building the updater from its settings.
    InvalidEndpoint,      // not an https:// address
    InvalidPublicKey,     // not the base64 text of a minisign public-key file
    InvalidHeader,        // a header name or value that cannot be sent as given
    InvalidVersion,       // the current version is not a semantic version
    InvalidInstallation,  // the installation folder is not an absolute path to a folder
    InvalidTimeout,       // a request time-out below one second
    // Talking to the server.
    Network,             // no connection, time-out, TLS failure, broken stream
    ServerStatus,        // the manifest request answered neither 200 nor 204
    ManifestInvalid,     // the manifest is not the documented JSON
    NoPlatformEntry,     // a newer release without a package for this platform
    DownloadStatus,      // the package request did not answer 200
    DownloadIncomplete,  // the package ended before its announced length
    DownloadOversized,   // the package ran past its announced length
    PackageTooLarge,     // the package is announced or sent larger than max_package_size
    // Checking the signature.
    SignatureUndecodable,   // not base64, not text, or not a minisign signature
    SignatureKeyMismatch,   // signed with another key than the configured one
    SignatureInvalid,       // the signature or the trusted comment's signature is wrong
    SignedVersionMismatch,  // the trusted comment names another version
    SignedVersionMissing,   // the trusted comment names no version, and one is required
    // Installing.
    ArchiveInvalid,  // not a readable archive, or an entry of a kind that is not installed
    ArchiveUnsafe,   // an entry that would land outside the installation folder
    ProgramMissing,  // the package lacks the program that the caller restarts into
    Io,              // a file operation failed
    RestartFailed,   // the new program could not be started
  };

  // How callers word the outcome to the user.
  enum class Category : std::uint8_t {
    Configuration,  // the updater's own settings are wrong
    Transfer,       // the network or the download failed: "check your connection"
    ServerStatus,   // the server has no release information right now
    NoPlatformEntry,
    Security,  // the signature check refused the package
    Other,     // the manifest, the archive or the file system
  };

  Kind kind;
  // What the kind alone does not say: the transfer library's text, the status code, the
  // entry or file concerned, the operating system's text.
  std::string detail = {};

  [[nodiscard]] Category category() const noexcept;

  friend bool operator==(const UpdateError&, const UpdateError&) = default;
};

// The display text, e.g. "the update server answered with status 500" or "the package
// tries to write outside its folder (../evil)".
[[nodiscard]] std::string message(const UpdateError& error);

}  // namespace ashvelins::update
