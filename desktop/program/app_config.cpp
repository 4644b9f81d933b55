#include "desktop/program/app_config.hpp"

#include <cstddef>
#include <span>
#include <string>

namespace ashvelins::desktop::config {

// Generated at build time: the 32 x 32 window icon.
extern const unsigned char window_icon_png[];
extern const std::size_t window_icon_png_size;

shell::AppConfig build_context(std::span<const shell::PageFile> page) {
  shell::AppConfig config;
  config.name = std::string(product_name);
  config.identifier = std::string(identifier);
  shell::WindowConfig& window = config.window;
  window.label = std::string(main_window);
  window.page = "index.html";
  window.title = std::string(product_name);
  window.size = {1120, 800};
  window.min_size = shell::Size{820, 620};
  window.max_size = std::nullopt;
  window.center = true;
  // Resizable, closable, shown and focused at start, decorated; never full screen, maximised,
  // transparent, above or below others, or on every workspace (the shell's defaults).
  config.page_files = page;
  config.content_security_policy = std::string(content_security_policy);
  config.icons.emplace_back(window_icon_png, window_icon_png_size);
  return config;
}

}  // namespace ashvelins::desktop::config
