// Credentials: taking a vault entry over, the derived login name and display title, and the
// splitting of a website cell.

#include <unicode/utf8.h>

#include <limits>

// ICU's UTF-8 iteration macros cast in the C style.
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wconversion"

#include "core/fatal.hpp"
#include "core/mapping.hpp"
#include "core/matching.hpp"
#include "core/unicode.hpp"
#include "core/vault.hpp"

namespace ashvelins::mapping {

Credential::~Credential() {
  // The texts and lists wipe themselves on release; the row number goes too.
  secure_zero(&row, sizeof row);
}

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

std::string_view Credential::login_name() const {
  const std::string_view name = unicode::trim(username.view());
  return name.empty() ? unicode::trim(email.view()) : name;
}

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
  if (cell.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    fatal("cell text too long to split");
  }
  SecretList websites;
  const auto* bytes = reinterpret_cast<const uint8_t*>(cell.data());
  const auto length = static_cast<int32_t>(cell.size());
  int32_t start = 0;
  for (int32_t at = 0; at < length;) {
    const int32_t here = at;
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    // Ill-formed bytes (c < 0) are content, not separators.
    const bool separator =
        c == ',' || c == ';' || (c >= 0 && unicode::is_white_space(static_cast<char32_t>(c)));
    if (!separator) continue;
    if (here > start)
      websites.emplace_back(
          cell.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(here - start)));
    start = at;
  }
  if (length > start) websites.emplace_back(cell.substr(static_cast<std::size_t>(start)));
  return websites;
}

}  // namespace ashvelins::mapping
