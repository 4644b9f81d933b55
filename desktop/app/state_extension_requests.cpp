#include "desktop/app/extension_requests.hpp"

#include <algorithm>
#include <array>
#include <span>

#include <nlohmann/json.hpp>

#include "base/fatal.hpp"
#include "core/clock.hpp"
#include "core/protocol.hpp"
#include "core/unicode.hpp"
#include "core/version.hpp"
#include "desktop/app/answer_writer.hpp"
#include "desktop/app/state.hpp"

namespace ashvelins::desktop {
namespace extension {

namespace {

// The winner among one login's websites: its position, how it matches and whether it is on
// the page's own host.
struct BestWebsite {
  std::size_t at = 0;
  matching::MatchKind kind = matching::MatchKind::none;
  bool same_host = false;
};

// The first website with the highest score: one for an exact match, one for the page's own
// host. `parsed` reads the websites of one login (size, rule or null, classify, same_host).
template <class Parsed>
std::optional<BestWebsite> best_website(Parsed& parsed) {
  std::optional<BestWebsite> best;
  int best_score = -1;
  for (std::size_t at = 0; at < parsed.size(); ++at) {
    const matching::SiteRule* rule = parsed.rule(at);
    if (rule == nullptr) continue;
    const matching::MatchKind kind = parsed.classify(*rule);
    if (kind == matching::MatchKind::none) continue;
    const bool same_host = parsed.same_host(*rule);
    const int score = (kind == matching::MatchKind::exact ? 1 : 0) + (same_host ? 1 : 0);
    if (score > best_score) {
      best_score = score;
      best = BestWebsite{at, kind, same_host};
    }
  }
  return best;
}

// Takes one login's websites parsed and keyed from an open vault's memo.
class ParsedInMemo {
 public:
  ParsedInMemo(const matching::PageOrigin& page, const matching::HostKeys& page_keys,
               std::span<const StoredWebsite* const> websites)
      : page_(page), page_keys_(page_keys), websites_(websites) {}

  [[nodiscard]] std::size_t size() const noexcept { return websites_.size(); }
  const matching::SiteRule* rule(std::size_t at) {
    current_ = websites_[at];
    return current_->rule() ? &*current_->rule() : nullptr;
  }
  [[nodiscard]] matching::MatchKind classify(const matching::SiteRule& rule) const {
    return matching::classify(page_, page_keys_, rule, current_->keys());
  }
  [[nodiscard]] bool same_host(const matching::SiteRule&) const {
    return current_->keys().same_site == page_keys_.same_site;
  }

 private:
  const matching::PageOrigin& page_;
  const matching::HostKeys& page_keys_;
  std::span<const StoredWebsite* const> websites_;
  const StoredWebsite* current_ = nullptr;  // the website that rule() read last
};

// Parses each website where it is read, keeping the last one.
class ParsedHere {
 public:
  ParsedHere(const matching::PageOrigin& page, const SecretList& websites)
      : page_(page), page_key_(matching::strip_www(page.host, page.is_ip)), websites_(websites) {}

  [[nodiscard]] std::size_t size() const noexcept { return websites_.size(); }
  const matching::SiteRule* rule(std::size_t at) {
    last_ = matching::parse_entry_website(websites_[at].view());
    return last_ ? &*last_ : nullptr;
  }
  [[nodiscard]] matching::MatchKind classify(const matching::SiteRule& rule) const {
    return matching::classify(page_, rule);
  }
  [[nodiscard]] bool same_host(const matching::SiteRule& rule) const {
    return matching::strip_www(rule.host.view(), rule.is_ip) == page_key_;
  }

 private:
  const matching::PageOrigin& page_;
  std::string_view page_key_;
  const SecretList& websites_;
  std::optional<matching::SiteRule> last_;
};

}  // namespace

SecretString clip_text(std::string_view text) {
  // Scalar values start at every byte that is not a UTF-8 continuation byte.
  std::size_t scalars = 0;
  std::size_t cut = text.size();  // where the 200th scalar value starts
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (scalars == clip_length - 1) cut = i;
    if (++scalars > clip_length) {
      SecretString clipped(text.substr(0, cut));
      clipped.append("\u2026");
      return clipped;
    }
  }
  return SecretString(text);
}

void sort_matches(std::vector<MatchItem>& items) {
  struct Keyed {
    SecretString lower_title;
    MatchItem* item;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(items.size());
  for (MatchItem& item : items) keyed.push_back({unicode::to_lower(item.title.view()), &item});
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.item->kind != b.item->kind) return a.item->kind < b.item->kind;
    // std::string_view compares as unsigned bytes (char_traits<char>::compare is memcmp).
    if (const int order = a.lower_title.view().compare(b.lower_title.view()); order != 0) {
      return order < 0;
    }
    // Equal titles keep the list's order, which their items' addresses follow.
    return a.item < b.item;
  });
  std::vector<MatchItem> sorted;
  sorted.reserve(items.size());
  for (Keyed& entry : keyed) sorted.push_back(std::move(*entry.item));
  items = std::move(sorted);
}

}  // namespace extension

namespace {

using protocol::ErrorCode;

constexpr std::string_view filling_off_message =
    "Browser filling is turned off in Ashvelins Settings.";

SecretString error_reply(std::optional<std::string_view> id, ErrorCode code,
                         std::optional<std::string_view> message = {}) {
  auto text = protocol::to_compact_text(protocol::error_response(id, code, message));
  // Ids are ASCII tokens and the messages are ours: always valid UTF-8.
  if (!text) fatal("an error reply could not be written");
  return SecretString(*text);
}

// {"id", "ok": true, "result": (written by `result`), "v": 1}; the internal error when a login's
// text in the result is not UTF-8.
template <class WriteResult>
SecretString ok_reply(std::string_view id, WriteResult&& write_result) {
  AnswerWriter out;
  out.begin_object().key("id").text(id).key("ok").boolean(true).key("result");
  write_result(out);
  out.key("v").number(protocol::supported_version).end_object();
  auto reply = out.finish();
  if (!reply) return error_reply(id, ErrorCode::Internal);
  return std::move(*reply);
}

std::string_view match_name(matching::MatchKind kind) {
  return kind == matching::MatchKind::exact ? "exact" : "related";
}

// A login of the open data that matches the page, before its list item is made: most are
// dropped again once a login for the page's own host turns up.
struct Found {
  std::size_t position = 0;  // in stored order
  extension::BestWebsite best;
};

// The logins that match the page, in stored order. An open vault offers only the logins that
// its site index files under the page, their websites parsed once; a workbook, read once and
// matched rarely, is matched in full.
std::vector<Found> find_matches(const CoreState& state, const matching::PageOrigin& page) {
  std::vector<Found> found;
  if (const auto* open = std::get_if<OpenVault>(&state.open)) {
    const SiteIndex& index = open->site_index();
    const PageKeys page_keys(page);
    for (const std::size_t position : index.candidates(page_keys.keys())) {
      extension::ParsedInMemo parsed(page, page_keys.keys(), index.websites_of(position));
      if (const auto best = extension::best_website(parsed)) found.push_back({position, *best});
    }
  } else if (const auto* workbook = std::get_if<OpenWorkbook>(&state.open)) {
    for (std::size_t position = 0; position < workbook->credentials.size(); ++position) {
      extension::ParsedHere parsed(page, workbook->credentials[position].websites);
      if (const auto best = extension::best_website(parsed)) found.push_back({position, *best});
    }
  }
  return found;
}

// The list item of a login that find_matches found.
extension::MatchItem item_of(const CoreState& state, const Found& found) {
  const auto item = [&](std::string_view title, std::string_view login_name, std::string_view id,
                        SecretString site) {
    return extension::MatchItem{extension::clip_text(title), extension::clip_text(login_name),
                                SecretString(id), found.best.kind, std::move(site)};
  };
  if (const auto* open = std::get_if<OpenVault>(&state.open)) {
    const vault::VaultEntry& entry = open->vault().data.entries[found.position];
    const SecretString& site =
        open->site_index().websites_of(found.position)[found.best.at]->host_unicode();
    if (!entry.title.empty())
      return item(entry.title.view(), entry.username.view(), entry.id.view(), site);
    return item(state.site_host(entry.websites).view(), entry.username.view(), entry.id.view(),
                site);
  }
  const auto& credential = std::get<OpenWorkbook>(state.open).credentials[found.position];
  const auto rule = matching::parse_entry_website(credential.websites[found.best.at].view());
  if (!rule) fatal("a matched website no longer parses");
  return item(credential.display_title().view(), credential.login_name(), credential.id.view(),
              rule->host_unicode());
}

// How the best of a login's websites matches the page (none when none does), through the open
// vault's memo when a vault is open.
matching::MatchKind best_match_kind(const CoreState& state, const matching::PageOrigin& page,
                                    const SecretList& websites) {
  std::optional<extension::BestWebsite> best;
  if (const auto* open = std::get_if<OpenVault>(&state.open)) {
    std::vector<const StoredWebsite*> parsed_websites;
    for (const SecretString& website : websites) {
      parsed_websites.push_back(&open->websites().get(website.view()));
    }
    const PageKeys page_keys(page);
    extension::ParsedInMemo parsed(page, page_keys.keys(), parsed_websites);
    best = extension::best_website(parsed);
  } else {
    extension::ParsedHere parsed(page, websites);
    best = extension::best_website(parsed);
  }
  return best ? best->kind : matching::MatchKind::none;
}

SecretString list_matches(const CoreState& state, std::string_view id, std::string_view origin) {
  const auto page = matching::parse_page_origin(origin);
  if (!page) return error_reply(id, ErrorCode::BadRequest);

  std::vector<Found> found = find_matches(state, *page);
  // Once a login is saved for the page's own host, logins of its neighbours are noise.
  if (std::any_of(found.begin(), found.end(),
                  [](const Found& one) { return one.best.same_host; })) {
    std::erase_if(found, [](const Found& one) { return !one.best.same_host; });
  }
  std::vector<extension::MatchItem> items;
  items.reserve(found.size());
  for (const Found& one : found) items.push_back(item_of(state, one));
  extension::sort_matches(items);
  if (items.size() > extension::max_matches) items.resize(extension::max_matches);

  const SecretString host_unicode = matching::to_unicode(page->host);
  return ok_reply(id, [&](AnswerWriter& out) {
    out.begin_object().key("host_ascii").text(page->host);
    out.key("host_unicode").text(host_unicode.view());
    out.key("matches").begin_array();
    for (const extension::MatchItem& item : items) {
      out.begin_object().key("entry_id").text(item.entry_id.view());
      out.key("match").text(match_name(item.kind));
      out.key("site").text(item.site.view());
      out.key("title").text(item.title.view());
      out.key("username").text(item.username.view()).end_object();
    }
    out.end_array().key("origin").text(origin).end_object();
  });
}

// Counts one fill or copy in the window; false when the window is full.
bool admit_to_rate_window(std::deque<std::chrono::steady_clock::time_point>& window,
                          std::chrono::steady_clock::time_point now) {
  while (!window.empty() && now - window.front() > extension::rate_period) window.pop_front();
  if (window.size() >= extension::rate_limit) return false;
  window.push_back(now);
  return true;
}

bool browser_seen(const Settings& settings, std::string_view browser) {
  return std::find(settings.extensions_seen.begin(), settings.extensions_seen.end(), browser) !=
         settings.extensions_seen.end();
}

}  // namespace

struct Core::Handout {
  mapping::Credential login;
  std::uint32_t clear_seconds = 0;  // a copy's clipboard delay
};

SecretString Core::handle_extension_request(const protocol::Caller& caller,
                                            const protocol::Request& request,
                                            const ClipboardFunction& clipboard) {
  const std::string_view browser = protocol::browser_name(caller.browser);
  MutexLock guard(state_mutex_);
  std::optional<SettingsWrite> write;
  if (!browser_seen(state_.settings, browser)) {
    state_.settings.extensions_seen.emplace_back(browser);
    write = stage_settings();
  }
  auto answer = answer_extension_request(caller, request);
  guard.unlock();
  SecretString reply = reply_of(request, std::move(answer), clipboard);
  // The name stays recorded in memory even when the file cannot be written.
  if (write) (void)write_settings(*write);
  return reply;
}

std::optional<SecretString> Core::try_handle_extension_request(const protocol::Caller& caller,
                                                               const protocol::Request& request) {
  // A copy waits for the clipboard, which only the main thread touches.
  if (std::holds_alternative<protocol::CopyRequest>(request.kind)) return std::nullopt;
  if (!state_mutex_.try_lock()) return std::nullopt;
  MutexLock guard(state_mutex_, std::adopt_lock);
  // A browser seen for the first time is written to the settings file.
  if (!browser_seen(state_.settings, protocol::browser_name(caller.browser))) return std::nullopt;
  auto answer = answer_extension_request(caller, request);
  guard.unlock();
  return reply_of(request, std::move(answer), nullptr);
}

std::variant<SecretString, Core::Handout> Core::answer_extension_request(
    const protocol::Caller& caller, const protocol::Request& request) {
  const std::string_view id = request.id;
  const std::string browser(protocol::browser_name(caller.browser));
  Settings& settings = state_.settings;
  const LockState lock = state_.lock_state();

  if (std::holds_alternative<protocol::OpenAppRequest>(request.kind)) {
    return ok_reply(id, [](AnswerWriter& out) {
      out.begin_object().key("launched").boolean(true).end_object();
    });
  }
  if (std::holds_alternative<protocol::StatusRequest>(request.kind)) {
    // A spreadsheet that failed to load is locked as far as the extension can tell.
    const LockState shown = lock == LockState::error ? LockState::locked : lock;
    const Mode mode = settings.mode;
    return ok_reply(id, [&](AnswerWriter& out) {
      out.begin_object().key("app").text("running");
      out.key("app_version").text(product_version());
      out.key("mode").text(mode_name(mode));
      out.key("state").text(lock_state_name(shown)).end_object();
    });
  }
  if (!settings.browser_integration) {
    return error_reply(id, ErrorCode::NotAllowed, filling_off_message);
  }
  if (lock != LockState::unlocked) {
    return error_reply(id, lock == LockState::setup ? ErrorCode::SetupRequired : ErrorCode::Locked);
  }
  if (const auto* list = std::get_if<protocol::ListMatchesRequest>(&request.kind)) {
    return list_matches(state_, id, list->origin);
  }

  // get_fill or copy.
  const auto* fill = std::get_if<protocol::GetFillRequest>(&request.kind);
  const auto* copy = std::get_if<protocol::CopyRequest>(&request.kind);
  if (fill == nullptr && copy == nullptr) fatal("an extension request of no known kind");
  const std::string_view entry_id = fill != nullptr ? fill->entry_id : copy->entry_id;
  const std::string_view origin = fill != nullptr ? fill->origin : copy->origin;
  const bool allow_related = fill != nullptr ? fill->allow_related : copy->allow_related;

  const auto now = time_.monotonic_now();
  const bool admitted =
      with_rate_window([&](auto& window) { return admit_to_rate_window(window, now); });
  if (!admitted) return error_reply(id, ErrorCode::RateLimited);

  const auto page = matching::parse_page_origin(origin);
  if (!page) return error_reply(id, ErrorCode::BadRequest);
  std::optional<mapping::Credential> login = state_.find_credential(entry_id);
  if (!login) return error_reply(id, ErrorCode::EntryChanged);
  const matching::MatchKind match = best_match_kind(state_, *page, login->websites);
  if (match == matching::MatchKind::none ||
      (match == matching::MatchKind::related && !allow_related)) {
    return error_reply(id, ErrorCode::NoMatch);
  }
  state_.last_browser = ActivityItem{
      .action = fill != nullptr ? "fill" : "copy",
      .title = login->display_title(),
      .site = matching::to_unicode(page->host),
      .browser = browser,
      .at = clock::format_rfc3339(time_.now_unix()),
  };
  return Handout{std::move(*login), settings.clipboard_clear_seconds};
}

SecretString Core::reply_of(const protocol::Request& request,
                            std::variant<SecretString, Handout> answer,
                            const ClipboardFunction& clipboard) {
  auto* handout = std::get_if<Handout>(&answer);
  if (handout == nullptr) return std::move(std::get<SecretString>(answer));
  const std::string_view id = request.id;
  const mapping::Credential& login = handout->login;
  const auto* fill = std::get_if<protocol::GetFillRequest>(&request.kind);
  const auto* copy = std::get_if<protocol::CopyRequest>(&request.kind);
  const std::uint32_t clear_seconds = handout->clear_seconds;

  if (fill != nullptr) {
    const std::array<protocol::SecretMember, 2> result{{
        {"password", login.password.view()},
        {"username", login.login_name()},
    }};
    auto reply = protocol::ok_response_text(id, result);
    // A login text that is not UTF-8 cannot travel in JSON.
    return reply ? std::move(*reply) : error_reply(id, ErrorCode::Internal);
  }
  if (copy == nullptr) fatal("a login handed out for a request that is neither fill nor copy");
  SecretString text(copy->field == protocol::CopyField::username ? login.login_name()
                                                                 : login.password.view());
  if (!clipboard(std::move(text), clear_seconds)) return error_reply(id, ErrorCode::Internal);
  return ok_reply(id, [&](AnswerWriter& out) {
    out.begin_object().key("clear_after_seconds").number(clear_seconds);
    out.key("copied").text(protocol::field_name(copy->field)).end_object();
  });
}

}  // namespace ashvelins::desktop
