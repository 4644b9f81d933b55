#pragma once

// The parts of Core::handle_extension_request that decide which logins the extension sees for
// a page: the clipping of listed texts and the list order. The handler itself is a member of
// Core (state.hpp); it answers every validated request with one complete reply text.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.hpp"
#include "core/matching.hpp"
#include "desktop/app/app_error.hpp"

namespace ashvelins::desktop {

// Puts a text on the clipboard and clears it after the given seconds; success or why not.
// The application passes the page commands' own clipboard routine.
using ClipboardFunction = std::function<Result<void>(SecretString text, std::uint32_t seconds)>;

namespace extension {

// At most this many logins are listed for one page.
inline constexpr std::size_t max_matches = 25;
// At most rate_limit fill and copy requests are accepted within any rate_period.
inline constexpr std::size_t rate_limit = 30;
inline constexpr std::chrono::seconds rate_period{60};
// Listed titles and usernames are cut to this many Unicode scalar values.
inline constexpr std::size_t clip_length = 200;

// One listed login.
struct MatchItem {
  SecretString title;     // clipped
  SecretString username;  // clipped
  SecretString entry_id;
  matching::MatchKind kind = matching::MatchKind::none;
  SecretString site;
};

// A text of more than 200 scalar values becomes its first 199 and "…".
[[nodiscard]] SecretString clip_text(std::string_view text);

// Exact before related, then by lower-cased title as UTF-8 bytes; a stable sort.
void sort_matches(std::vector<MatchItem>& items);

}  // namespace extension
}  // namespace ashvelins::desktop
