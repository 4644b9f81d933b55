/*
 * Answers the browser extension's requests against the shared state. Each request first records
 * its browser in the settings; open_app and status are answered in any lock state, while listing,
 * filling and copying need browser filling on and the data unlocked. Listing scores every record's
 * websites against the page origin, then clips and orders the hits. Fill and copy look up one
 * login, check its sites the same way and pass a rate window. Replies are compact JSON in wiping
 * buffers, and the mutex is released before a login's secrets are written out or copied.
 */
#include "desktop/extension_requests.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <span>

#include <nlohmann/json.hpp>
#include "core/clock.hpp"

#include "core/fatal.hpp"
#include "core/protocol.hpp"
#include "core/unicode.hpp"
#include "core/version.hpp"
#include "desktop/json_writer.hpp"
#include "desktop/state.hpp"

namespace ashvelins::desktop {
namespace extension {

// Each website is parsed into a rule, and those that fail to parse or do not match are skipped. A
// match scores one for being exact and one for naming the page's host once www is stripped. Only a
// strictly higher score replaces the best, so the first website wins among equal scores: an exact
// match on the page's own host scores 2, and nothing later can beat it. No match leaves the result
// empty.
std::optional<SiteMatch> best_site_match(const matching::PageOrigin& page,
                                         const SecretList& websites) {
  const std::string_view page_key = matching::strip_www(page.host, page.is_ip);
  std::optional<SiteMatch> best;
  int best_score = -1;
  for (const SecretString& website : websites) {
    const auto rule = matching::parse_entry_website(website.view());
    if (!rule) continue;
    const matching::MatchKind kind = matching::classify(page, *rule);
    if (kind == matching::MatchKind::none) continue;
    const bool same_host = matching::strip_www(rule->host.view(), rule->is_ip) == page_key;
    const int score = (kind == matching::MatchKind::exact ? 1 : 0) + (same_host ? 1 : 0);
    if (score > best_score) {
      best_score = score;
      best = SiteMatch{rule->host_unicode(), kind, same_host};
    }
  }
  return best;
}

// With clip_length 3, "abcd" sets cut to 2 at the third scalar and returns at the fourth as "ab"
// plus the ellipsis, three scalars in all. A text of exactly clip_length scalars comes back whole,
// and a cut never splits a multi-byte character.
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

// Matches are ordered by kind first, then by lowered title compared byte by byte. Each title is
// lowered once rather than in every comparison, and the stable sort keeps equal keys in the order
// the records were found.
void sort_matches(std::vector<MatchItem>& items) {
  struct Keyed {
    SecretString lower_title;
    MatchItem* item;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(items.size());
  for (MatchItem& item : items) keyed.push_back({unicode::to_lower(item.title.view()), &item});
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.item->kind != b.item->kind) return a.item->kind < b.item->kind;
    // std::string_view compares as unsigned bytes (char_traits<char>::compare is memcmp).
    return a.lower_title.view() < b.lower_title.view();
  });
  std::vector<MatchItem> sorted;
  sorted.reserve(items.size());
  // The pointers in keyed point into items, so the elements are moved out in sorted order into a
  // new vector before items is replaced.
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

// {"id", "ok": true, "result": (written by `result`), "v": 1}.
template <class WriteResult>
SecretString ok_reply(std::string_view id, WriteResult&& write_result) {
  JsonWriter out;
  // The id comes first and the version last; write_result must write exactly one value, the one
  // following the result key.
  out.begin_object().key("id").text(id).key("ok").boolean(true).key("result");
  write_result(out);
  out.key("v").number(1).end_object();
  return out.take();
}

std::string_view match_name(matching::MatchKind kind) {
  return kind == matching::MatchKind::exact ? "exact" : "related";
}

// One record of the open data as the list sees it.
struct ListedRecord {
  std::string_view id;
  SecretString title;
  std::string_view login_name;
  const SecretList& websites;
};

// Calls `visit` with every record of the open data in stored order.
template <class Visit>
void for_each_record(const CoreState& state, Visit&& visit) {
  // An open vault is listed in preference to a workbook, and with neither open, visit is never
  // called. A vault entry without a title shows its first website's host instead.
  if (const auto* vault = state.open_vault()) {
    for (const vault::VaultEntry& entry : vault->data.entries) {
      visit(ListedRecord{entry.id.view(),
                         entry.title.empty() ? first_site_host(entry.websites) : entry.title,
                         entry.username.view(), entry.websites});
    }
  } else if (const auto* workbook = std::get_if<OpenWorkbook>(&state.open)) {
    for (const mapping::Credential& credential : workbook->credentials) {
      visit(ListedRecord{credential.id.view(), credential.display_title(), credential.login_name(),
                         credential.websites});
    }
  }
}

SecretString list_matches(const CoreState& state, std::string_view id, std::string_view origin) {
  const auto page = matching::parse_page_origin(origin);
  if (!page) return error_reply(id, ErrorCode::BadRequest);

  std::vector<extension::MatchItem> items;
  std::vector<bool> same_host;
  for_each_record(state, [&](const ListedRecord& record) {
    auto match = extension::best_site_match(*page, record.websites);
    if (!match) return;
    // same_host is pushed beside each item, so both vectors share indices for the filter below.
    same_host.push_back(match->same_host);
    items.push_back({extension::clip_text(record.title.view()),
                     extension::clip_text(record.login_name), SecretString(record.id), match->kind,
                     std::move(match->site)});
  });
  // Once a login is saved for the page's own host, logins of its neighbours are noise.
  if (std::find(same_host.begin(), same_host.end(), true) != same_host.end()) {
    std::vector<extension::MatchItem> kept;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (same_host[i]) kept.push_back(std::move(items[i]));
    }
    items = std::move(kept);
  }
  extension::sort_matches(items);
  // Truncation comes after sorting, so the max_matches kept are the first in order.
  if (items.size() > extension::max_matches) items.resize(extension::max_matches);

  const SecretString host_unicode = matching::to_unicode(page->host);
  return ok_reply(id, [&](JsonWriter& out) {
    // Keys are written in alphabetical order, in the result and in each match.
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
  // A refused request is not recorded, so refusals do not delay the moment the window frees up.
  if (window.size() >= extension::rate_limit) return false;
  window.push_back(now);
  return true;
}

}  // namespace

// Checks run in a fixed order: record the browser, then open_app, status, browser filling and lock
// state, then the list or the fill and copy path with its rate window, origin, entry and site
// checks.
SecretString Core::handle_extension_request(const protocol::Caller& caller,
                                            const protocol::Request& request,
                                            const ClipboardFunction& clipboard) {
  const std::string_view id = request.id;
  const std::string browser(protocol::browser_name(caller.browser));

  // The mutex guards settings and the open data, and is held until a fill or copy has gathered
  // what it needs.
  std::unique_lock guard(state_mutex_);
  Settings& settings = state_.settings;
  if (std::find(settings.extensions_seen.begin(), settings.extensions_seen.end(), browser) ==
      settings.extensions_seen.end()) {
    settings.extensions_seen.push_back(browser);
    // The name stays recorded in memory even when the file cannot be written.
    (void)save_settings(state_);
  }
  const LockState lock = state_.lock_state();

  // open_app is answered in any lock state, even with filling turned off.
  if (std::holds_alternative<protocol::OpenAppRequest>(request.kind)) {
    return ok_reply(
        id, [](JsonWriter& out) { out.begin_object().key("launched").boolean(true).end_object(); });
  }
  if (std::holds_alternative<protocol::StatusRequest>(request.kind)) {
    // A spreadsheet that failed to load is locked as far as the extension can tell.
    const LockState shown = lock == LockState::error ? LockState::locked : lock;
    return ok_reply(id, [&](JsonWriter& out) {
      out.begin_object().key("app").text("running");
      out.key("app_version").text(product_version());
      out.key("mode").text(mode_name(settings.mode));
      out.key("state").text(lock_state_name(shown)).end_object();
    });
  }
  if (!settings.browser_integration) {
    return error_reply(id, ErrorCode::NotAllowed, filling_off_message);
  }
  if (lock != LockState::unlocked) {
    // Every state other than unlocked and setup, error included, is reported as Locked.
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

  // The window counts every fill and copy reaching this point, before the origin or entry is
  // checked, so malformed ones use it up too.
  const auto now = time_.monotonic_now();
  const bool admitted =
      with_rate_window(state_, [&](auto& window) { return admit_to_rate_window(window, now); });
  if (!admitted) return error_reply(id, ErrorCode::RateLimited);

  const auto page = matching::parse_page_origin(origin);
  if (!page) return error_reply(id, ErrorCode::BadRequest);
  // An id that no longer names a login is reported as EntryChanged.
  const std::optional<mapping::Credential> login = state_.find_credential(entry_id);
  if (!login) return error_reply(id, ErrorCode::EntryChanged);
  const auto match = extension::best_site_match(*page, login->websites);
  // A related match is refused unless the request allows related sites.
  if (!match || (match->kind == matching::MatchKind::related && !allow_related)) {
    return error_reply(id, ErrorCode::NoMatch);
  }
  state_.last_browser = ActivityItem{
      .action = fill != nullptr ? "fill" : "copy",
      .title = login->display_title(),
      .site = matching::to_unicode(page->host),
      .browser = browser,
      .at = clock::format_rfc3339(time_.now_unix()),
  };
  const std::uint32_t clear_seconds = settings.clipboard_clear_seconds;
  // login is a copy held in the optional, so the reply and clipboard work below run without the
  // mutex.
  guard.unlock();

  if (fill != nullptr) {
    const std::array<protocol::SecretMember, 2> result{{
        {"password", login->password.view()},
        {"username", login->login_name()},
    }};
    auto reply = protocol::ok_response_text(id, result);
    // A login text that is not UTF-8 cannot travel in JSON.
    return reply ? std::move(*reply) : error_reply(id, ErrorCode::Internal);
  }
  // Any field other than username copies the password.
  SecretString text(copy->field == protocol::CopyField::username ? login->login_name()
                                                                 : login->password.view());
  if (!clipboard(std::move(text), clear_seconds)) return error_reply(id, ErrorCode::Internal);
  return ok_reply(id, [&](JsonWriter& out) {
    out.begin_object().key("clear_after_seconds").number(clear_seconds);
    out.key("copied").text(protocol::field_name(copy->field)).end_object();
  });
}

}  // namespace ashvelins::desktop
