// Import review: duplicate keys, warnings and the entries made from chosen rows.

#include <unordered_map>
#include <unordered_set>

#include "core/mapping.hpp"
#include "core/matching.hpp"
#include "core/random.hpp"
#include "core/unicode.hpp"

namespace ashvelins::mapping {
namespace {

struct KeyedLogin {
  DuplicateKey key;
  bool has_usable_website = false;
};

KeyedLogin key_login(std::string_view title, const SecretList& websites,
                     std::string_view login_name) {
  KeyedLogin keyed;
  for (const SecretString& website : websites) {
    const auto rule = matching::parse_entry_website(website.view());
    if (!rule) continue;
    std::string_view host = rule->host.view();
    // Every leading "www." goes, registrable domain or not: "www.www.example.com" and
    // "example.com" are one site here.
    while (host.starts_with("www.")) host.remove_prefix(4);
    keyed.key.site = SecretString(host);
    keyed.has_usable_website = true;
    break;
  }
  if (!keyed.has_usable_website) keyed.key.site = unicode::to_lower(unicode::trim(title));
  keyed.key.login = unicode::to_lower(unicode::trim(login_name));
  return keyed;
}

// Not noexcept on purpose: the standard containers then keep each key's hash beside it, so a
// lookup compares hashes before it follows the key's text pointers.
struct KeyHash {
  std::size_t operator()(const DuplicateKey& key) const {
    const std::size_t site = std::hash<std::string_view>{}(key.site.view());
    return site ^ (std::hash<std::string_view>{}(key.login.view()) + 0x9e3779b97f4a7c15ULL +
                   (site << 6) + (site >> 2));
  }
};

}  // namespace

DuplicateKey duplicate_key(std::string_view title, const SecretList& websites,
                           std::string_view login_name) {
  return key_login(title, websites, login_name).key;
}

std::vector<ImportCandidate> review_import(std::span<const Credential> credentials,
                                           std::span<const vault::VaultEntry> entries) {
  // The first entry of each key wins, as the review names the first such login.
  std::unordered_map<DuplicateKey, const SecretString*, KeyHash> vault_titles;
  vault_titles.reserve(entries.size());
  for (const vault::VaultEntry& entry : entries) {
    vault_titles.try_emplace(
        key_login(entry.title.view(), entry.websites, entry.username.view()).key, &entry.title);
  }

  std::unordered_set<DuplicateKey, KeyHash> seen;
  seen.reserve(credentials.size());
  std::vector<ImportCandidate> candidates;
  candidates.reserve(credentials.size());
  for (std::size_t index = 0; index < credentials.size(); ++index) {
    const Credential& credential = credentials[index];
    KeyedLogin keyed =
        key_login(credential.title.view(), credential.websites, credential.login_name());

    ImportCandidate candidate;
    candidate.index = index;
    candidate.row = credential.row;
    candidate.title = credential.display_title();
    candidate.website = join_websites(credential.websites);
    candidate.username = SecretString(credential.login_name());
    candidate.has_password = !credential.password.empty();
    if (const auto found = vault_titles.find(keyed.key); found != vault_titles.end()) {
      candidate.duplicate_of = *found->second;
    }
    if (!candidate.has_password) candidate.warnings.push_back(warning_no_password);
    if (!credential.websites.empty() && !keyed.has_usable_website) {
      candidate.warnings.push_back(warning_not_a_web_address);
    }
    if (!seen.insert(std::move(keyed.key)).second) {
      candidate.warnings.push_back(warning_repeated_in_file);
    }
    if (candidate.duplicate_of) candidate.warnings.push_back(warning_already_in_vault);
    candidate.selected = !candidate.duplicate_of;
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

void append_line(SecretString& notes, std::string_view line) {
  if (!notes.empty()) notes.push_back('\n');
  notes.append(line);
}

vault::VaultEntry to_vault_entry(const Credential& credential) {
  vault::VaultEntry entry;
  entry.id = SecretString(random::uuid_v4());
  entry.title = credential.display_title();
  entry.websites = credential.websites;
  entry.password = credential.password;
  entry.username = credential.username;
  entry.notes = credential.notes;
  const std::string_view email = unicode::trim(credential.email.view());
  if (unicode::trim(credential.username.view()).empty()) {
    entry.username = credential.email;
  } else if (!email.empty()) {
    SecretString line("Email: ");
    line.append(email);
    append_line(entry.notes, line.view());
  }
  for (const auto& extra : credential.extras) {
    SecretString line(extra.header.view());
    line.append(": ");
    line.append(extra.value.view());
    append_line(entry.notes, line.view());
  }
  entry.created = SecretString(vault::now_rfc3339());
  entry.modified = entry.created;
  return entry;
}

}  // namespace ashvelins::mapping
