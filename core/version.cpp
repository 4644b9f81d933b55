/*
 * Returns the product version that the build compiles in through ASHVELINS_VERSION.
 */
#include "core/version.hpp"

namespace ashvelins {

std::string_view product_version() noexcept { return ASHVELINS_VERSION; }

}  // namespace ashvelins
