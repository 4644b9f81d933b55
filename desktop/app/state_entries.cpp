// The login list with its search and order, one login in detail, one field, and the web
// address to open. Every operation holds the state mutex from start to end, so each answer
// comes from one moment of the open data; none of them changes anything.

#include "desktop/app/entries.hpp"

#include "core/matching.hpp"
#include "core/unicode.hpp"
#include "core/url.hpp"
#include "desktop/app/answer_writer.hpp"
#include "desktop/app/state.hpp"
#include "desktop/app/state_internal.hpp"

namespace ashvelins::desktop {
namespace {

// Writes each text in list order as one JSON array of strings. An empty list gives [].
void write_texts(AnswerWriter& out, const SecretList& texts) {
  out.begin_array();
  for (const SecretString& text : texts) out.text(text.view());
  out.end_array();
}

// The list index of what is open, built on first use; null when nothing is open.
[[nodiscard]] const EntryIndex* list_index(const OpenData& open) {
  if (const auto* open_vault = std::get_if<OpenVault>(&open)) return &open_vault->index();
  if (const auto* workbook = std::get_if<OpenWorkbook>(&open)) return &workbook->index();
  return nullptr;
}

}  // namespace

// Builds the index only on the first call and keeps it in list_index. Later calls return that
// stored index without reading the credentials again.
const EntryIndex& OpenWorkbook::index() const {
  if (list_index) return *list_index;
  EntryIndex index;  // built aside: a failure halfway leaves no partial index behind
  for (const mapping::Credential& credential : credentials) {
    const SecretString title = credential.display_title();
    // Each row gets one site text taken from all the websites. The full website list goes to add()
    // as its own argument.
    const SecretString site = first_site_host(credential.websites);
    // The first group is the row as shown, ending with whether a password is stored. The second
    // group carries the raw title, username, email and notes, apart from the row's display title.
    index.add({credential.id.view(), title.view(), site.view(), credential.login_name(),
               !credential.password.empty()},
              {credential.title.view(), credential.username.view(), credential.email.view(),
               credential.notes.view()},
              credential.websites);
  }
  // finish() runs before the index is stored, so any index this returns has been finished.
  index.finish();
  // Moves the finished index into the optional member and returns a reference to the stored copy.
  return list_index.emplace(std::move(index));
}

// Failures come only from finish(), so a problem in any row shows up only at the end.
Result<SecretString> to_json(const EntryList& rows) {
  AnswerWriter out;
  out.begin_array();
  for (const EntryRow& row : rows) write_row(out.library_writer(), row);
  out.end_array();
  return out.finish();
}

// Each extra becomes a two-item array. For example, header h and value v are written as [h, v].
Result<SecretString> to_json(const EntryView& view) {
  AnswerWriter out;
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
  return out.finish();
}

Result<EntryList> list_entries(const Core& core, std::string_view query) {
  MutexLock guard(core.state_mutex_);
  const EntryIndex* index = list_index(core.state_.open);
  // With neither a vault nor a workbook open, the answer is Locked, not an empty list.
  if (index == nullptr) return fail(AppError::Kind::Locked);
  return index->list(query);
}

Result<SecretString> Core::list_entries_json(std::string_view query) const {
  MutexLock guard(state_mutex_);
  const EntryIndex* index = list_index(state_.open);
  if (index == nullptr) return fail(AppError::Kind::Locked);
  return index->list_json(query);
}

Result<EntryView> Core::get_entry(std::string_view id) const {
  MutexLock guard(state_mutex_);
  // Only the state with no data counts as locked here. An open vault and an open workbook both go
  // on.
  if (std::holds_alternative<std::monostate>(state_.open)) {
    return fail(AppError::Kind::Locked);
  }
  const auto credential = state_.find_credential(id);
  // An unknown id is reported as a change in the sheet. entry_field and website_to_open report
  // LoginUnavailable instead.
  if (!credential) {
    return fail(AppError::Kind::LoginChangedInSheet);
  }
  EntryView view;
  view.id = credential->id;
  view.title = credential->display_title();
  view.websites = credential->websites;
  // A website adds to web_hosts only if it parses and gives a non-empty Unicode host. So web_hosts
  // can be shorter than websites, and their positions need not line up.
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
  // Only an open vault is editable. A login shown from a workbook is read-only.
  view.editable = state_.open_vault() != nullptr;
  return view;
}

Result<SecretString> Core::entry_field(std::string_view id, std::string_view field) const {
  MutexLock guard(state_mutex_);
  if (std::holds_alternative<std::monostate>(state_.open)) {
    return fail(AppError::Kind::Locked);
  }
  const auto credential = state_.find_credential(id);
  if (!credential) return fail(AppError::Kind::LoginUnavailable);
  // Field names are matched exactly. "username" returns login_name(), not the username member that
  // get_entry shows.
  if (field == "password") return credential->password;
  if (field == "username") return SecretString(credential->login_name());
  return fail(AppError::Kind::UnknownField);
}

Result<SecretString> Core::website_to_open(std::string_view id) const {
  MutexLock guard(state_mutex_);
  const auto credential = state_.find_credential(id);
  if (!credential) return fail(AppError::Kind::LoginUnavailable);
  for (const SecretString& website : credential->websites) {
    if (!matching::parse_entry_website(website.view())) continue;
    SecretString candidate;
    // A website that already names a scheme is used as written, without trimming.
    if (website.view().find("://") != std::string_view::npos) {
      candidate = website;
    } else {
      candidate.append("https://");
      candidate.append(unicode::trim(website.view()));
    }
    // The URL parser reads only http and https addresses; any other scheme fails here.
    if (url::parse(candidate.view())) return candidate;
  }
  // Reached when the login has no websites or none of them passes both parses.
  return fail(AppError::Kind::NoWebAddress);
}

}  // namespace ashvelins::desktop
