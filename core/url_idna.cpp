// Domain to ASCII and to Unicode: UTS #46 as the URL Standard sets it up (CheckHyphens false,
// CheckBidi true, CheckJoiners true, UseSTD3ASCIIRules false, nontransitional,
// VerifyDnsLength false), through ICU.
//
// Two adjustments to ICU: it always checks hyphens and DNS lengths, so those error bits are
// ignored; and its Bidi check holds every label of a domain with a right-to-left label to the
// Bidi Rule, where the URL Standard's tests (for example "1.\u064A") hold only the labels
// that have right-to-left characters to it. ICU's check is the stricter one, so a domain it
// passes is accepted at once; one it refuses is decided here, by the Bidi Rule of RFC 5893
// on the Unicode labels (after any Punycode was decoded).

#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <limits>

#include "base/fatal.hpp"
#include "core/ascii.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"

namespace ashvelins::url {
namespace {

const UIDNA* uts46() {
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* idna =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    if (U_FAILURE(status) || idna == nullptr) fatal("ICU has no UTS #46 data");
    return idna;
  }();
  return instance;
}

constexpr std::uint32_t ignored_idna_errors =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

using IdnaConvert = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*,
                                UErrorCode*);

struct Converted {
  SecretString text;
  bool bidi_error = false;  // ICU's Bidi check failed
};

// Runs one UTS #46 conversion; nothing when it reports an error that counts, other than
// a failed Bidi check.
std::optional<Converted> run_uts46(IdnaConvert convert, std::string_view name) {
  if (name.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 8)) {
    return std::nullopt;
  }
  std::vector<char, WipingAllocator<char>> output(name.size() * 2 + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written =
        convert(uts46(), name.data(), static_cast<int32_t>(name.size()), output.data(),
                static_cast<int32_t>(output.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      output.assign(static_cast<std::size_t>(written) + 1, 0);
      continue;
    }
    const std::uint32_t errors = info.errors & ~ignored_idna_errors;
    if (U_FAILURE(status) || (errors & ~std::uint32_t{UIDNA_ERROR_BIDI}) != 0) return std::nullopt;
    return Converted{
        SecretString(std::string_view(output.data(), static_cast<std::size_t>(written))),
        (errors & UIDNA_ERROR_BIDI) != 0};
  }
  return std::nullopt;
}

// The Bidi Rule of RFC 5893, section 2, for one label that has a right-to-left character
// (R, AL or AN); other labels pass.
bool satisfies_bidi_rule(std::string_view label) {
  std::vector<UCharDirection> classes;
  for (std::size_t at = 0; at < label.size();) {
    const utf8::Decoded decoded = utf8::decode(label, at);
    at += decoded.length;
    classes.push_back(u_charDirection(static_cast<UChar32>(decoded.code_point)));
  }
  const auto has = [&](std::initializer_list<UCharDirection> wanted) {
    return std::any_of(classes.begin(), classes.end(), [&](UCharDirection d) {
      return std::find(wanted.begin(), wanted.end(), d) != wanted.end();
    });
  };
  if (!has({U_RIGHT_TO_LEFT, U_RIGHT_TO_LEFT_ARABIC, U_ARABIC_NUMBER})) return true;

  const UCharDirection first = classes.front();
  if (first != U_LEFT_TO_RIGHT && first != U_RIGHT_TO_LEFT && first != U_RIGHT_TO_LEFT_ARABIC) {
    return false;  // condition 1
  }
  const bool rtl = first != U_LEFT_TO_RIGHT;
  const auto only = [&](std::initializer_list<UCharDirection> allowed) {
    return std::all_of(classes.begin(), classes.end(), [&](UCharDirection d) {
      return std::find(allowed.begin(), allowed.end(), d) != allowed.end();
    });
  };
  // The last character that is not a non-spacing mark.
  auto last = std::find_if(classes.rbegin(), classes.rend(),
                           [](UCharDirection d) { return d != U_DIR_NON_SPACING_MARK; });
  if (last == classes.rend()) return false;
  if (rtl) {
    return only({U_RIGHT_TO_LEFT, U_RIGHT_TO_LEFT_ARABIC, U_ARABIC_NUMBER, U_EUROPEAN_NUMBER,
                 U_EUROPEAN_NUMBER_SEPARATOR, U_COMMON_NUMBER_SEPARATOR,
                 U_EUROPEAN_NUMBER_TERMINATOR, U_OTHER_NEUTRAL, U_BOUNDARY_NEUTRAL,
                 U_DIR_NON_SPACING_MARK}) &&  // condition 2
           (*last == U_RIGHT_TO_LEFT || *last == U_RIGHT_TO_LEFT_ARABIC ||
            *last == U_EUROPEAN_NUMBER || *last == U_ARABIC_NUMBER) &&  // condition 3
           !(has({U_EUROPEAN_NUMBER}) && has({U_ARABIC_NUMBER}));       // condition 4
  }
  return only({U_LEFT_TO_RIGHT, U_EUROPEAN_NUMBER, U_EUROPEAN_NUMBER_SEPARATOR,
               U_COMMON_NUMBER_SEPARATOR, U_EUROPEAN_NUMBER_TERMINATOR, U_OTHER_NEUTRAL,
               U_BOUNDARY_NEUTRAL, U_DIR_NON_SPACING_MARK}) &&      // condition 5
         (*last == U_LEFT_TO_RIGHT || *last == U_EUROPEAN_NUMBER);  // condition 6
}

// `unicode` is a domain in Unicode form (U-labels).
bool labels_satisfy_bidi_rule(std::string_view unicode) {
  for (std::size_t start = 0;;) {
    const std::size_t dot = unicode.find('.', start);
    const std::string_view label = unicode.substr(start, dot - start);
    if (!label.empty() && !satisfies_bidi_rule(label)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// True when UTS #46 could do more than lower-case: a non-ASCII byte or an "xn--" label.
bool needs_uts46(std::string_view domain) {
  if (std::any_of(domain.begin(), domain.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return true;
  }
  for (std::size_t start = 0; start < domain.size();) {
    const std::string_view label = domain.substr(start, domain.find('.', start) - start);
    if (label.size() >= 4 && ascii::lower(label[0]) == 'x' && ascii::lower(label[1]) == 'n' &&
        label[2] == '-' && label[3] == '-') {
      return true;
    }
    start += label.size() + 1;
  }
  return false;
}

// C0 controls, space, DELETE and "#%/:<>?@[\\]^|".
constexpr auto forbidden_domain_code_points = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c <= 0x20; ++c) table[static_cast<std::size_t>(c)] = true;
  table[0x7F] = true;
  for (const char c : std::string_view("#%/:<>?@[\\]^|"))
    table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool is_forbidden_domain_code_point(char c) {
  return forbidden_domain_code_points[static_cast<unsigned char>(c)];
}

}  // namespace

std::optional<SecretString> domain_to_ascii(std::string_view domain) {
  std::optional<SecretString> result;
  if (needs_uts46(domain)) {
    auto converted = run_uts46(&uidna_nameToASCII_UTF8, domain);
    if (!converted) return std::nullopt;
    if (converted->bidi_error) {
      const auto labels = run_uts46(&uidna_nameToUnicodeUTF8, converted->text.view());
      if (!labels || !labels_satisfy_bidi_rule(labels->text.view())) return std::nullopt;
    }
    result = std::move(converted->text);
  } else {
    // Plain ASCII without Punycode: all UTS #46 does with these options is lower-case it.
    result.emplace();
    result->reserve(domain.size());
    for (const char c : domain) result->push_back(ascii::lower(c));
  }
  const std::string_view ascii = result->view();
  if (ascii.empty() || std::any_of(ascii.begin(), ascii.end(), is_forbidden_domain_code_point)) {
    return std::nullopt;
  }
  return result;
}

std::optional<SecretString> domain_to_unicode(std::string_view domain) {
  auto converted = run_uts46(&uidna_nameToUnicodeUTF8, domain);
  if (!converted || (converted->bidi_error && !labels_satisfy_bidi_rule(converted->text.view()))) {
    return std::nullopt;
  }
  return std::move(converted->text);
}

}  // namespace ashvelins::url
