#pragma once

// The page's browser commands over this system's browsers and manifest folders
// (desktop/browser), which the program hands the dispatcher.

#include <memory>

#include "desktop/commands/commands.hpp"

namespace ashvelins::desktop::program {

[[nodiscard]] std::shared_ptr<commands::BrowserIntegration> system_browser_integration();

}  // namespace ashvelins::desktop::program
