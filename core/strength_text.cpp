// Text as the reference sees it: UTF-16 code units, lower-cased the way JavaScript does.

#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>

#include "base/fatal.hpp"
#include "core/strength_internal.hpp"

namespace ashvelins::strength::detail {

namespace {

// Writes a surrogate pair above U+FFFF. For example, U+1F600 becomes 0xD800 + 0x3D = 0xD83D
// followed by 0xDC00 + 0x200 = 0xDE00.
void append_code_point(Units& out, std::uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace

// Decodes UTF-8 one sequence at a time and writes U+FFFD for each malformed sequence. Only the
// bytes accepted so far are consumed, so a bad continuation byte is read again as a new lead. For
// example, E2 28 yields U+FFFD and then '('. Leads of 80 to C1 or F5 to FF give one U+FFFD per
// byte.
Units to_utf16(std::string_view utf8) {
  Units out;
  out.reserve(utf8.size());
  const auto byte = [&utf8](std::size_t k) { return static_cast<std::uint8_t>(utf8[k]); };
  std::size_t k = 0;
  while (k < utf8.size()) {
    const std::uint8_t lead = byte(k);
    if (lead < 0x80) {
      out.push_back(lead);
      ++k;
      continue;
    }
    // Sequence length and the allowed range of the second byte (Unicode table 3-7).
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    std::uint32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      cp = lead & 0x0Fu;
      // Narrowing the second byte's range rejects overlong forms after E0 and F0, surrogates after
      // ED, and values above U+10FFFF after F4.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      cp = lead & 0x07u;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    std::size_t taken = 1;
    bool complete = length != 0;
    for (; complete && taken < length; ++taken) {
      if (k + taken >= utf8.size()) {
        complete = false;
        break;
      }
      const std::uint8_t next = byte(k + taken);
      const std::uint8_t lo = taken == 1 ? low : 0x80, hi = taken == 1 ? high : 0xBF;
      if (next < lo || next > hi) {
        complete = false;
        break;
      }
      cp = (cp << 6) | (next & 0x3Fu);
    }
    append_code_point(out, complete ? cp : 0xFFFD);
    k += taken;
  }
  return out;
}

bool is_ascii(View text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
}

Units to_lower(View text) {
  Units out;
  // Pure ASCII is lower-cased by hand, shifting A to Z up by 32, without calling into ICU.
  if (is_ascii(text)) {
    out.assign(text.begin(), text.end());
    for (char16_t& c : out) {
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    }
    return out;
  }
  // Lower-casing lengthens a text only a little ("İ" becomes two units); one retry covers
  // any text.
  out.resize(text.size() + text.size() / 2 + 8);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length =
        u_strToLower(out.data(), static_cast<std::int32_t>(out.size()), text.data(),
                     static_cast<std::int32_t>(text.size()), "", &status);
    // On overflow, ICU reports the length it needs, so the buffer is resized to that and the
    // second attempt fits.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) fatal("strength: lower-casing failed");
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  fatal("strength: lower-casing did not fit its buffer");
}

// Tells whether lower-casing leaves the text unchanged, using the same ASCII shortcut as to_lower.
bool is_lower_invariant(View text) {
  if (is_ascii(text)) {
    return std::none_of(text.begin(), text.end(),
                        [](char16_t c) { return c >= u'A' && c <= u'Z'; });
  }
  return view(to_lower(text)) == text;
}

}  // namespace ashvelins::strength::detail
