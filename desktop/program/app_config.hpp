#pragma once

// The application's configuration, fixed when the program is built and carried inside it:
// who the application is, its one window, its page files and the security policy every page
// response carries, and its default window icon.

#include <span>
#include <string_view>

#include "shell/config.hpp"

namespace ashvelins::desktop::config {

inline constexpr std::string_view product_name = "Ashvelins";
inline constexpr std::string_view identifier = "com.ashvelins.desktop";
inline constexpr std::string_view main_window = "main";

// The page reaches nothing but its own files; its command channel is no network request, so
// connect-src allows nothing at all.
inline constexpr std::string_view content_security_policy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "font-src 'self'; connect-src 'none'; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

// The page files of desktop/ui, compressed at build time (ashvelins_desktop_page).
[[nodiscard]] std::span<const shell::PageFile> page_files();

// The record the shell is built from, showing `page`. Cannot fail.
[[nodiscard]] shell::AppConfig build_context(std::span<const shell::PageFile> page);

}  // namespace ashvelins::desktop::config
