/*
 * Hands an address to GIO on the main thread and returns nothing on success, or GIO's error
 * message ("unknown error" when GIO gives none).
 */
#include "shell/opener.hpp"

#include <gio/gio.h>

#include "shell/main_thread.hpp"

namespace ashvelins::shell {

std::expected<void, std::string> open_with_default_handler(std::string_view address) {
  const std::string uri(address);
  return run_on_main([&uri]() -> std::expected<void, std::string> {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected(std::move(message));
  });
}

}  // namespace ashvelins::shell
