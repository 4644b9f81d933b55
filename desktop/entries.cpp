// The login list with its search and order, one login in detail, one field, and the web
// address to open. Every operation holds the state mutex from start to end, so each answer
// comes from one moment of the open data; none of them changes anything.

#include "desktop/entries.hpp"

#include <algorithm>
#include <functional>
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

// Compares and hashes bytes as their ASCII lower case, for the searcher below.
struct AsciiFolded {
  bool operator()(char text, char needle) const noexcept { return ascii_lower(text) == needle; }
  std::size_t operator()(char c) const noexcept {
    return static_cast<unsigned char>(ascii_lower(c));
  }
};

// Finds one lower-cased needle in many texts. The lower-case form of ASCII text is ASCII, so
// an ASCII text is searched in place, comparing its bytes folded; any other text is
// lower-cased with the full mapping first.
class NeedleFinder {
 public:
  explicit NeedleFinder(std::string_view needle)
      : needle_(needle), searcher_(needle.begin(), needle.end(), AsciiFolded{}, AsciiFolded{}) {}

  [[nodiscard]] bool occurs_in(std::string_view text) const {
    if (!is_ascii(text)) {
      return unicode::to_lower(text).view().find(needle_) != std::string_view::npos;
    }
    return std::search(text.begin(), text.end(), searcher_) != text.end();
  }

 private:
  std::string_view needle_;
  std::boyer_moore_horspool_searcher<std::string_view::const_iterator, AsciiFolded, AsciiFolded>
      searcher_;
};

// Looks a login's search texts through for the needle; the websites count as one text,
// joined with one blank.
class Search {
 public:
  explicit Search(std::string_view query)
      : needle_(lower(unicode::trim(query))), finder_(needle_.view()) {}

  [[nodiscard]] bool matches(std::initializer_list<std::string_view> texts,
                             const SecretList& websites) {
    if (needle_.empty()) return true;
    for (const std::string_view text : texts) {
      if (finder_.occurs_in(text)) return true;
    }
    joined_.clear();
    for (std::size_t i = 0; i < websites.size(); ++i) {
      if (i > 0) joined_.push_back(' ');
      joined_.append(websites[i].view());
    }
    return finder_.occurs_in(joined_.view());
  }

 private:
  SecretString needle_;
  NeedleFinder finder_;
  SecretString joined_;  // reused from login to login
};

EntryRow vault_row(const CoreState& state, const vault::VaultEntry& entry) {
  EntryRow row;
  row.id = entry.id;
  row.site = state.site_host(entry.websites);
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

// Stable, by the lower-cased title's UTF-8 bytes. An ASCII title is compared as it is, its
// bytes folded to lower case on the fly; only the other titles are lowered into buffers of
// their own (and folding leaves a lowered text as it is).
void sort_by_title(std::vector<EntryRow>& rows) {
  std::vector<SecretString> lowered;
  lowered.reserve(rows.size());  // the keys below point into these: no reallocation
  std::vector<std::string_view> keys;
  keys.reserve(rows.size());
  for (const EntryRow& row : rows) {
    const std::string_view title = row.title.view();
    keys.push_back(is_ascii(title) ? title : lowered.emplace_back(unicode::to_lower(title)).view());
  }
  const auto folded_less = [](std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return static_cast<unsigned char>(ascii_lower(x)) <
             static_cast<unsigned char>(ascii_lower(y));
    });
  };
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Equal keys keep their stored order: the position breaks the tie.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (folded_less(keys[a], keys[b])) return true;
    if (folded_less(keys[b], keys[a])) return false;
    return a < b;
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
        rows.push_back(vault_row(state_, entry));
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
