// Credentials: taking a vault entry over, the derived login name and display title, and the
// splitting of a website cell.

#include <limits>

#include "base/fatal.hpp"
#include "core/mapping.hpp"
#include "core/matching.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"
#include "core/vault.hpp"

namespace ashvelins::mapping {

Credential::~Credential() {
  // The texts and lists wipe themselves on release; the row number goes too.
  secure_zero(&row, sizeof row);
}

// Copies id, title, websites, username, password and notes; email, extras and row keep their
// defaults.
Credential Credential::from_vault(const vault::VaultEntry& entry) {
  Credential credential;
  credential.id = entry.id;
  credential.title = entry.title;
  credential.websites = entry.websites;
  credential.username = entry.username;
  credential.password = entry.password;
  credential.notes = entry.notes;
  return credential;
}

// Trimmed username, or the trimmed email when the username is blank. The view points into this
// credential's buffers and is only good while they are unchanged.
std::string_view Credential::login_name() const {
  const std::string_view name = unicode::trim(username.view());
  return name.empty() ? unicode::trim(email.view()) : name;
}

// Trimmed title first, then the host of the first website that parses, then "(no name)".
SecretString Credential::display_title() const {
  const std::string_view trimmed = unicode::trim(title.view());
  if (!trimmed.empty()) return SecretString(trimmed);
  for (const SecretString& website : websites) {
    if (const auto site = matching::parse_entry_website(website.view())) {
      return site->host_unicode();
    }
  }
  return SecretString("(no name)");
}

SecretList split_websites(std::string_view cell) {
  SecretList websites;
  split_websites(cell, websites);
  return websites;
}

// Splits at commas, semicolons and white space, and runs of separators yield no empty entries, so
// "a.com, b.org;;c" gives "a.com", "b.org" and "c". Existing strings in `websites` are reused and
// the list is cut to the new count.
void split_websites(std::string_view cell, SecretList& websites) {
  // A cell longer than the int32 range stops the program.
  if (cell.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    fatal("cell text too long to split");
  }
  std::size_t count = 0;
  const auto add = [&](std::string_view website) {
    if (count < websites.size()) {
      websites[count].assign(website);
    } else {
      websites.emplace_back(website);
    }
    ++count;
  };
  std::size_t start = 0;
  for (std::size_t at = 0; at < cell.size();) {
    const std::size_t here = at;
    const utf8::Decoded decoded = utf8::decode(cell, at);
    at += decoded.length;
    // Ill-formed bytes are content, not separators.
    const char32_t c = decoded.code_point;
    const bool separator =
        decoded.well_formed && (c == U',' || c == U';' || unicode::is_white_space(c));
    if (!separator) continue;
    // A piece is added only when it has bytes, which skips the gap between adjacent separators.
    if (here > start) add(cell.substr(start, here - start));
    start = at;
  }
  if (cell.size() > start) add(cell.substr(start));
  websites.erase(websites.begin() + static_cast<std::ptrdiff_t>(count), websites.end());
}

}  // namespace ashvelins::mapping
