// The page-origin check of requests: the site matcher owns the rule, so that the host and the
// application accept exactly the origins that matching can work with.

#include "core/matching.hpp"
#include "core/protocol_internal.hpp"

namespace ashvelins::protocol {

bool is_page_origin(std::string_view text) { return matching::parse_page_origin(text).has_value(); }

}  // namespace ashvelins::protocol
