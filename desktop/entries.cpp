// The login list with its search and order, one login in detail, one field, and the web
// address to open. Every operation holds the state mutex from start to end, so each answer
// comes from one moment of the open data; none of them changes anything.

#include "desktop/entries.hpp"

#include <algorithm>
#include <numeric>

#include "core/matching.hpp"
#include "core/unicode.hpp"
#include "core/url.hpp"
#include "desktop/json_writer.hpp"
#include "desktop/state.hpp"

namespace ashvelins::desktop {
namespace {

constexpr std::string_view locked_message = "Ashvelins is locked.";
constexpr std::string_view gone_message = "That login is no longer available.";

bool is_ascii(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The full lower-case mapping; for ASCII text (most logins) that is the ASCII one, done
// without the Unicode library.
SecretString lower(std::string_view text) {
  if (!is_ascii(text)) return unicode::to_lower(text);
  SecretString lowered;
  lowered.reserve(text.size());
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] < 'A' || text[i] > 'Z') continue;
    lowered.append(text.substr(plain, i - plain));
    lowered.push_back(ascii_lower(text[i]));
    plain = i + 1;
  }
  lowered.append(text.substr(plain));
  return lowered;
}

// Whether `needle` (already lower-cased, not empty) occurs in the lower-cased `text`.
bool occurs_lowered(std::string_view text, std::string_view needle) {
  if (!is_ascii(text)) return unicode::to_lower(text).view().find(needle) != std::string_view::npos;
  // The lower-case form of ASCII text is ASCII: compare byte by byte without building it.
  if (needle.size() > text.size()) return false;
  for (std::size_t start = 0; start + needle.size() <= text.size(); ++start) {
    std::size_t i = 0;
    while (i < needle.size() && ascii_lower(text[start + i]) == needle[i]) ++i;
    if (i == needle.size()) return true;
  }
  return false;
}

// Looks a login's search texts through for the needle; the websites count as one text,
// joined with one blank.
class Search {
 public:
  explicit Search(std::string_view query) : needle_(lower(unicode::trim(query))) {}

  [[nodiscard]] bool matches(std::initializer_list<std::string_view> texts,
                             const SecretList& websites) {
    if (needle_.empty()) return true;
    for (const std::string_view text : texts) {
      if (occurs_lowered(text, needle_.view())) return true;
    }
    joined_.clear();
    for (std::size_t i = 0; i < websites.size(); ++i) {
      if (i > 0) joined_.push_back(' ');
      joined_.append(websites[i].view());
    }
    return occurs_lowered(joined_.view(), needle_.view());
  }

 private:
  SecretString needle_;
  SecretString joined_;  // reused from login to login
};

EntryRow vault_row(const vault::VaultEntry& entry) {
  EntryRow row;
  row.id = entry.id;
  row.site = first_site_host(entry.websites);
  row.title = entry.title.empty() ? row.site : entry.title;
  row.username = entry.username;
  row.has_password = !entry.password.empty();
  return row;
}

EntryRow credential_row(const mapping::Credential& credential) {
  EntryRow row;
  row.id = credential.id;
  row.title = credential.display_title();
  row.site = first_site_host(credential.websites);
  row.username = SecretString(credential.login_name());
  row.has_password = !credential.password.empty();
  return row;
}

// Stable, by the lower-cased title's UTF-8 bytes.
void sort_by_title(std::vector<EntryRow>& rows) {
  std::vector<SecretString> keys;
  keys.reserve(rows.size());
  for (const EntryRow& row : rows) keys.push_back(lower(row.title.view()));
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&keys](std::size_t a, std::size_t b) {
    return keys[a].view() < keys[b].view();
  });
  std::vector<EntryRow> sorted;
  sorted.reserve(rows.size());
  for (const std::size_t index : order) sorted.push_back(std::move(rows[index]));
  rows = std::move(sorted);
}

void write_texts(JsonWriter& out, const SecretList& texts) {
  out.begin_array();
  for (const SecretString& text : texts) out.text(text.view());
  out.end_array();
}

}  // namespace

SecretString to_json(std::span<const EntryRow> rows) {
  JsonWriter out;
  out.begin_array();
  for (const EntryRow& row : rows) {
    out.begin_object();
    out.key("id").text(row.id.view());
    out.key("title").text(row.title.view());
    out.key("site").text(row.site.view());
    out.key("username").text(row.username.view());
    out.key("has_password").boolean(row.has_password);
    out.end_object();
  }
  out.end_array();
  return out.take();
}

SecretString to_json(const EntryView& view) {
  JsonWriter out;
  out.begin_object();
  out.key("id").text(view.id.view());
  out.key("title").text(view.title.view());
  out.key("websites");
  write_texts(out, view.websites);
  out.key("web_hosts");
  write_texts(out, view.web_hosts);
  out.key("username").text(view.username.view());
  out.key("email").text(view.email.view());
  out.key("notes").text(view.notes.view());
  out.key("extras").begin_array();
  for (const mapping::Extra& extra : view.extras) {
    out.begin_array().text(extra.header.view()).text(extra.value.view()).end_array();
  }
  out.end_array();
  out.key("row").number(view.row);
  out.key("has_password").boolean(view.has_password);
  out.key("editable").boolean(view.editable);
  out.end_object();
  return out.take();
}

Result<std::vector<EntryRow>> Core::list_entries(std::string_view query) const {
  std::lock_guard guard(state_mutex_);
  Search search(query);
  std::vector<EntryRow> rows;
  if (const auto* vault = state_.open_vault()) {
    for (const vault::VaultEntry& entry : vault->data.entries) {
      if (search.matches({entry.title.view(), entry.username.view(), entry.notes.view()},
                         entry.websites)) {
        rows.push_back(vault_row(entry));
      }
    }
  } else if (const auto* workbook = std::get_if<OpenWorkbook>(&state_.open)) {
    for (const mapping::Credential& credential : workbook->credentials) {
      if (search.matches({credential.title.view(), credential.username.view(),
                          credential.email.view(), credential.notes.view()},
                         credential.websites)) {
        rows.push_back(credential_row(credential));
      }
    }
  } else {
    return std::unexpected(std::string(locked_message));
  }
  sort_by_title(rows);
  return rows;
}

Result<EntryView> Core::get_entry(std::string_view id) const {
  std::lock_guard guard(state_mutex_);
  if (std::holds_alternative<std::monostate>(state_.open)) {
    return std::unexpected(std::string(locked_message));
  }
  const auto credential = state_.find_credential(id);
  if (!credential) {
    return std::unexpected(
        "That login is no longer available. It may have changed in the spreadsheet.");
  }
  EntryView view;
  view.id = credential->id;
  view.title = credential->display_title();
  view.websites = credential->websites;
  for (const SecretString& website : credential->websites) {
    const auto rule = matching::parse_entry_website(website.view());
    if (!rule) continue;
    SecretString host = rule->host_unicode();
    if (!host.empty()) view.web_hosts.push_back(std::move(host));
  }
  view.username = credential->username;
  view.email = credential->email;
  view.notes = credential->notes;
  view.extras = credential->extras;
  view.row = credential->row;
  view.has_password = !credential->password.empty();
  view.editable = state_.open_vault() != nullptr;
  return view;
}

Result<SecretString> Core::entry_field(std::string_view id, std::string_view field) const {
  std::lock_guard guard(state_mutex_);
  if (std::holds_alternative<std::monostate>(state_.open)) {
    return std::unexpected(std::string(locked_message));
  }
  const auto credential = state_.find_credential(id);
  if (!credential) return std::unexpected(std::string(gone_message));
  if (field == "password") return credential->password;
  if (field == "username") return SecretString(credential->login_name());
  return std::unexpected("Unknown field.");
}

Result<SecretString> Core::website_to_open(std::string_view id) const {
  std::lock_guard guard(state_mutex_);
  const auto credential = state_.find_credential(id);
  if (!credential) return std::unexpected(std::string(gone_message));
  for (const SecretString& website : credential->websites) {
    if (!matching::parse_entry_website(website.view())) continue;
    SecretString candidate;
    if (website.view().find("://") != std::string_view::npos) {
      candidate = website;
    } else {
      candidate.append("https://");
      candidate.append(unicode::trim(website.view()));
    }
    // The URL parser reads only http and https addresses; any other scheme fails here.
    if (url::parse(candidate.view())) return candidate;
  }
  return std::unexpected("This login doesn't have a web address.");
}

}  // namespace ashvelins::desktop
