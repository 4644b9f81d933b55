/*
 * Implements the update flow. CheckerBuilder checks the settings and freezes a copy into a shared,
 * immutable Settings, which the Checker and every Update it returns hold. Checker::check fetches
 * the manifest and compares its version with the running one. It returns an Update only for a
 * strictly newer release that has a package for the target. An Update then runs download, verify
 * and install in that order, each step taking the previous step's package object by move. restart
 * finally replaces the process through execv.
 */
#include "update/updater.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "update/internal.hpp"
#include "update/manifest.hpp"
#include "update/semver.hpp"

namespace ashvelins::update {
namespace {

namespace fs = std::filesystem;
using Kind = UpdateError::Kind;

// Accepts the characters of an HTTP token: ASCII letters, digits and the listed punctuation.
// Space, colon, non-ASCII bytes and every other byte make a header name invalid.
bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Rejects an empty name, and any value holding a control character other than tab. For example,
// "a\r\nb" fails, so a value can never end its header line and start another.
bool valid_header(const std::string& name, const std::string& value) {
  if (name.empty() || !std::ranges::all_of(name, is_token_char)) return false;
  return std::ranges::none_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
  });
}

// Check and download both use these options. Each header pair becomes one "Name: value" line, kept
// in the order it was added, with duplicates kept.
detail::RequestOptions request_options(const Settings& settings) {
  detail::RequestOptions options;
  options.timeout = settings.timeout;
  for (const auto& [name, value] : settings.headers)
    options.header_lines.push_back(name + ": " + value);
  return options;
}

}  // namespace

// ---- Update ----

Update::Update(std::shared_ptr<const Settings> settings, std::string version,
               std::optional<std::string> notes, std::optional<std::string> pub_date,
               std::string url, std::string signature)
    : settings_(std::move(settings)),
      version_(std::move(version)),
      notes_(std::move(notes)),
      pub_date_(std::move(pub_date)),
      url_(std::move(url)),
      signature_(std::move(signature)) {}

std::expected<DownloadedPackage, UpdateError> Update::download(
    const ChunkCallback& on_chunk) const {
  std::error_code error;
  // canonical fails when the installation does not exist and resolves symlinks. The package
  // therefore lands beside the real folder, not beside a link to it.
  const fs::path installation = fs::canonical(settings_->installation, error);
  if (error) {
    return std::unexpected(detail::file_system_error(
        "cannot find the installation " + settings_->installation.native(), error.value()));
  }
  auto package = DownloadedPackage::create_in(installation.parent_path());
  if (!package) return std::unexpected(package.error());
  auto written =
      detail::download_to_file(package->fd(), url_, request_options(*settings_), on_chunk);
  if (!written) return std::unexpected(written.error());
  return package;
}

std::expected<VerifiedPackage, UpdateError> Update::verify(DownloadedPackage&& package) const {
  return verify_package(std::move(package), settings_->public_key, signature_, version_,
                        settings_->require_signed_version);
}

std::expected<void, UpdateError> Update::install(VerifiedPackage&& package,
                                                 const fs::path& program) const {
  return install_package(std::move(package), settings_->installation, program);
}

// ---- Checker ----

std::expected<std::optional<Update>, UpdateError> Checker::check() const {
  auto response =
      detail::fetch_text(settings_->endpoint, request_options(*settings_), max_manifest_size);
  if (!response) return std::unexpected(response.error());
  // A 204 means the server has no release to offer. It is handled before the 200 check so that it
  // is not reported as ServerStatus.
  if (response->status == 204) return std::nullopt;
  if (response->status != 200) {
    return std::unexpected(UpdateError{Kind::ServerStatus, std::to_string(response->status)});
  }
  auto manifest = parse_manifest(response->body, settings_->target);
  if (!manifest) return std::unexpected(manifest.error());

  const auto offered = parse_version(manifest->version);
  const auto current = parse_version(settings_->current_version);
  if (!offered || !current) return std::unexpected(UpdateError{Kind::InvalidVersion});
  // Only a strictly newer version counts. For example, offering 1.2.0 to a client running 1.2.0
  // compares as 0 and gives none, just as an older version does.
  if (compare(*offered, *current) <= 0) return std::nullopt;

  // The platform entry is checked only after the version comparison. A same or older release that
  // lacks this target therefore still gives none, not NoPlatformEntry.
  if (!manifest->package) {
    return std::unexpected(UpdateError{Kind::NoPlatformEntry, settings_->target});
  }
  return Update(settings_, std::move(manifest->version), std::move(manifest->notes),
                std::move(manifest->pub_date), std::move(manifest->package->url),
                std::move(manifest->package->signature));
}

// ---- CheckerBuilder ----

CheckerBuilder::CheckerBuilder(std::string endpoint, std::string public_key,
                               std::string current_version, fs::path installation)
    : public_key_text_(std::move(public_key)) {
  settings_.endpoint = std::move(endpoint);
  settings_.current_version = std::move(current_version);
  settings_.installation = std::move(installation);
  // Until target() overrides it, the target is the platform this code was built for.
  settings_.target = std::string(detail::platform_target());
}

CheckerBuilder& CheckerBuilder::require_signed_version(bool required) {
  settings_.require_signed_version = required;
  return *this;
}

CheckerBuilder& CheckerBuilder::timeout(std::chrono::seconds timeout) {
  settings_.timeout = timeout;
  return *this;
}

CheckerBuilder& CheckerBuilder::header(std::string name, std::string value) {
  settings_.headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

CheckerBuilder& CheckerBuilder::target(std::string target) {
  settings_.target = std::move(target);
  return *this;
}

// The checks run in a fixed order, and the first one that fails decides the error. The builder
// itself is never changed, so build may be called again.
std::expected<Checker, UpdateError> CheckerBuilder::build() const {
  if (!detail::is_https_url(settings_.endpoint)) {
    return std::unexpected(UpdateError{Kind::InvalidEndpoint, settings_.endpoint});
  }
  auto key = parse_public_key(public_key_text_);
  if (!key) return std::unexpected(key.error());
  if (!parse_version(settings_.current_version)) {
    return std::unexpected(UpdateError{Kind::InvalidVersion, settings_.current_version});
  }
  for (const auto& [name, value] : settings_.headers) {
    if (!valid_header(name, value)) return std::unexpected(UpdateError{Kind::InvalidHeader, name});
  }
  if (!settings_.installation.is_absolute()) {
    return std::unexpected(UpdateError{Kind::InvalidInstallation, settings_.installation.native()});
  }
  if (settings_.timeout <= std::chrono::seconds(0)) {
    return std::unexpected(UpdateError{Kind::InvalidTimeout});
  }
  // The parsed key goes only into the copy. The Checker gets its own immutable Settings that later
  // builder calls cannot alter.
  Settings settings = settings_;
  settings.public_key = *key;
  return Checker(std::make_shared<const Settings>(std::move(settings)));
}

// ---- restart ----

UpdateError restart(const fs::path& program, std::span<const std::string> arguments) {
  // execv needs mutable char* pointers ending in nullptr. program_text and copies own those
  // strings and must live until execv returns or replaces the process.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  std::string program_text = program.native();
  argv.push_back(program_text.data());
  std::vector<std::string> copies(arguments.begin(), arguments.end());
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // The new program starts with no signal blocked, whatever this thread had blocked.
  sigset_t none;
  sigset_t previous;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, &previous);
  ::execv(program_text.c_str(), argv.data());
  // execv returns only on failure. errno is saved at once, before pthread_sigmask can overwrite
  // it.
  const int error = errno;
  // Puts back the caller's signal mask, so a failed restart leaves the thread as it was.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return UpdateError{Kind::RestartFailed,
                     std::error_code(error, std::generic_category()).message()};
}

}  // namespace ashvelins::update
