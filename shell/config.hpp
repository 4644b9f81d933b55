#pragma once

// The record an application shell is built from: who the application is, its one window,
// the page files it serves and the security policy every page response carries. It is
// filled once before the shell starts and never changes afterwards.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ashvelins::shell {

struct Size {
  int width = 0;
  int height = 0;
};

// One file of the page, gzip-compressed at build time (see shell_embed_page_files in
// shell/CMakeLists.txt, which generates the list).
struct PageFile {
  std::string_view path;       // relative to the page's root, e.g. "index.html"
  std::string_view mime_type;  // e.g. "text/html" (text files are UTF-8)
  std::span<const unsigned char> gzip;
};

struct WindowConfig {
  std::string label;  // the name the application finds the window by
  std::string page;   // the page file shown first, e.g. "index.html"
  std::string title;
  Size size{800, 600};
  std::optional<Size> min_size;
  std::optional<Size> max_size;
  bool center = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;    // shown at start
  bool focused = true;    // given the focus when first shown
  bool focusable = true;  // accepts the keyboard focus at all
  bool decorated = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool on_all_workspaces = false;
};

struct AppConfig {
  std::string name;        // shown by the desktop as the application's name
  std::string identifier;  // reverse-DNS; keys the single-instance guard
  WindowConfig window;
  std::span<const PageFile> page_files;
  // Sent as the Content-Security-Policy header of every page response.
  std::string content_security_policy;
  // PNG images of the application icon, one per size (for example 32, 128, 256 pixels).
  std::vector<std::span<const unsigned char>> icons;
};

}  // namespace ashvelins::shell
