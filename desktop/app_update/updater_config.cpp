#include "base/platform.hpp"
#include "desktop/app_update/updater.hpp"

namespace ashvelins::desktop::app_update {

Config build_config() {
  Config config{.endpoint = ASHVELINS_UPDATE_ENDPOINT,
                .public_key = ASHVELINS_UPDATE_PUBLIC_KEY,
                .server_host = ASHVELINS_UPDATE_HOST,
                .website = ASHVELINS_WEBSITE_DOMAIN,
                .installation = {},
                .target = {}};
  // An installed program lives in the installation's "bin"; anywhere else (a build tree) the
  // installation stays unknown and nothing is ever replaced.
  if (const auto program = platform::executable_path();
      program && program->parent_path().filename() == "bin") {
    config.installation = program->parent_path().parent_path();
  }
  return config;
}

}  // namespace ashvelins::desktop::app_update
