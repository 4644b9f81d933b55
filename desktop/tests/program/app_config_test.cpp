// The configuration compiled into the program: the values the shell is built from, and the
// page files and window icon it carries, compared with their sources.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/program/app_config.hpp"

namespace shell = ashvelins::shell;

namespace {

using ashvelins::desktop::config::build_context;

// Reads the whole file as bytes; a missing file gives an empty string, so the comparisons that use
// it fail rather than throw.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;  // not through iterators, of which GCC warns when optimising
  text << in.rdbuf();
  return std::move(text).str();
}

std::string gunzip(std::span<const unsigned char> compressed) {
  z_stream stream{};
  // In zlib, adding 16 to the window bits selects the gzip wrapper instead of the raw zlib format.
  EXPECT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
  stream.next_in = const_cast<unsigned char*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  int status = Z_OK;
  // Each pass inflates into a 64 KiB buffer and appends what was produced, which is the buffer
  // size minus the space left in it.
  while (status == Z_OK) {
    char buffer[65536];
    stream.next_out = reinterpret_cast<unsigned char*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  // Only Z_STREAM_END means the whole stream was decoded; an error or truncated input ends the
  // loop with another status. That fails the check but still returns the bytes inflated so far.
  EXPECT_EQ(status, Z_STREAM_END);
  inflateEnd(&stream);
  return out;
}

// Reads four bytes from offset at, most significant first; bytes 00 00 00 20 give 32. The caller
// must make sure at + 3 is within bounds.
std::uint32_t big_endian(std::span<const unsigned char> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
         std::uint32_t{bytes[at + 2]} << 8 | std::uint32_t{bytes[at + 3]};
}

TEST(AppConfig, IdentityAndWindow) {
  const shell::AppConfig config = build_context(ashvelins::desktop::config::page_files());
  EXPECT_EQ(config.name, "Ashvelins");
  EXPECT_EQ(config.identifier, "com.ashvelins.desktop");
  EXPECT_EQ(config.window.label, "main");
  EXPECT_EQ(config.window.page, "index.html");
  EXPECT_EQ(config.window.title, "Ashvelins");
  EXPECT_EQ(config.window.size.width, 1120);
  EXPECT_EQ(config.window.size.height, 800);
  ASSERT_TRUE(config.window.min_size.has_value());
  EXPECT_EQ(config.window.min_size->width, 820);
  EXPECT_EQ(config.window.min_size->height, 620);
  EXPECT_FALSE(config.window.max_size.has_value());
  // The flags are joined into one check, so a failure does not say which one was wrong.
  EXPECT_TRUE(config.window.center && config.window.resizable && config.window.closable &&
              config.window.minimizable && config.window.maximizable && config.window.visible &&
              config.window.focused && config.window.decorated);
  EXPECT_FALSE(config.window.fullscreen || config.window.maximized || config.window.transparent ||
               config.window.always_on_top || config.window.always_on_bottom ||
               config.window.on_all_workspaces);
}

TEST(AppConfig, PolicyAllowsOnlyThePagesOwnFilesAndNoConnections) {
  const shell::AppConfig config = build_context(ashvelins::desktop::config::page_files());
  std::map<std::string, std::string> directives;
  std::istringstream text(config.content_security_policy);
  std::string directive;
  // Splits the policy at ';' and drops one leading space; the name is the text before the first
  // space and the value is the rest.
  while (std::getline(text, directive, ';')) {
    if (directive.starts_with(' ')) directive.erase(0, 1);
    const auto space = directive.find(' ');
    // A directive with no value (no space) stops the test.
    ASSERT_NE(space, std::string::npos) << directive;
    // Returns false for a repeated directive name, which is reported here.
    EXPECT_TRUE(directives.emplace(directive.substr(0, space), directive.substr(space + 1)).second)
        << "repeated: " << directive;
  }
  const std::map<std::string, std::string> expected = {
      {"default-src", "'self'"},    {"script-src", "'self'"}, {"style-src", "'self'"},
      {"img-src", "'self' data:"},  {"font-src", "'self'"},   {"connect-src", "'none'"},
      {"object-src", "'none'"},     {"base-uri", "'none'"},   {"form-action", "'none'"},
      {"frame-ancestors", "'none'"}};
  // Map equality fails on a missing directive, an extra one or a changed value, whatever their
  // order in the policy.
  EXPECT_EQ(directives, expected);
}

// The page's files: index.html and the files it names (style sheet, modules), in its order.
std::vector<std::string> listed_page_files(const std::filesystem::path& ui) {
  const std::string html = read_file(ui / "index.html");
  const std::regex reference(R"re((?:href|src)="([^":/]+)")re");
  std::vector<std::string> names = {"index.html"};
  for (auto match = std::sregex_iterator(html.begin(), html.end(), reference);
       match != std::sregex_iterator(); ++match) {
    const std::string name = (*match)[1].str();
    // A file named twice keeps its first position only.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // Splits on '\n'; a final newline does not add an empty last line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The program carries index.html without its module list, the other files it names as they
// are, and app.js with every module bundled in: a module left out would be fetched by an import
// that the program cannot answer.
TEST(AppConfig, CarriesThePageWithItsModulesBundled) {
  const shell::AppConfig config = build_context(ashvelins::desktop::config::page_files());
  const std::filesystem::path ui = std::filesystem::path(ASHVELINS_SOURCE_DIR) / "desktop/ui";
  std::vector<std::string> modules;
  std::vector<std::string> expected_names;
  // Splits the listed names into modules and everything else. For example, index.html, style.css,
  // app.js and vault.js give expected names index.html and style.css, and modules app.js and
  // vault.js.
  for (const std::string& name : listed_page_files(ui)) {
    if (name.ends_with(".js")) {
      modules.push_back(name);
    } else {
      expected_names.push_back(name);
    }
  }
  // The bundle is carried after every non-module file, so the expected order is the page's
  // non-module files followed by app.js.
  expected_names.push_back("app.js");
  std::vector<std::string> names;
  for (const shell::PageFile& file : config.page_files) names.emplace_back(file.path);
  ASSERT_EQ(names, expected_names);

  const std::map<std::string, std::string> types = {
      {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"}};
  for (const shell::PageFile& file : config.page_files) {
    const std::string path(file.path);
    // at throws for any other extension, which fails the test.
    EXPECT_EQ(file.mime_type, types.at(std::filesystem::path(path).extension().string()));
    const std::string carried = gunzip(file.gzip);
    const std::string source = read_file(ui / path);
    if (path == "index.html") {
      EXPECT_EQ(carried.find("modulepreload"), std::string::npos);
      EXPECT_NE(carried.find(R"(<script type="module" src="app.js"></script>)"), std::string::npos);
      // Every line carried is the source's, in its order.
      const std::vector<std::string> source_lines = lines_of(source);
      // Checks that the carried page is a subsequence of the source: each carried line must be
      // found after the previous match, so lines may be dropped but not changed or reordered.
      auto next = source_lines.begin();
      for (const std::string& line : lines_of(carried)) {
        next = std::find(next, source_lines.end(), line);
        ASSERT_NE(next, source_lines.end()) << line;
        ++next;
      }
    } else if (path == "app.js") {
      // Matches a line whose first word, after optional whitespace, is import or export.
      const std::regex module_statement(R"(^\s*(import|export)\b)");
      for (const std::string& line : lines_of(carried)) {
        EXPECT_FALSE(std::regex_search(line, module_statement)) << line;
      }
      for (const std::string& module : modules) {
        // A newline is prefixed so that a marker on the bundle's very first line is found too;
        // each module needs a line reading exactly "// name".
        EXPECT_NE(("\n" + carried).find("\n// " + module + "\n"), std::string::npos) << module;
      }
    } else {
      // Every other file must come through byte for byte.
      EXPECT_EQ(carried, source) << path;
    }
  }
}

// A module that index.html leaves out would be missing from the program while the page
// imports it.
TEST(AppConfig, ListsEveryPageFileInTheFolder) {
  const std::filesystem::path ui = std::filesystem::path(ASHVELINS_SOURCE_DIR) / "desktop/ui";
  const std::vector<std::string> listed = listed_page_files(ui);
  // Lists only the folder's top level; files in subfolders are not checked.
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(ui)) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".html" && extension != ".js" && extension != ".css") continue;
    const std::string name = entry.path().filename().string();
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
  }
}

TEST(AppConfig, WindowIconIsThe32PixelRgbaPng) {
  const shell::AppConfig config = build_context(ashvelins::desktop::config::page_files());
  ASSERT_EQ(config.icons.size(), 1u);
  const std::span<const unsigned char> png = config.icons.front();
  const std::string source =
      read_file(std::filesystem::path(ASHVELINS_SOURCE_DIR) / "desktop/program/icons/icon-32.png");
  ASSERT_EQ(std::string(png.begin(), png.end()), source);
  // PNG's eight-byte signature plus the IHDR length and type put width at offset 16, height at 20,
  // bit depth at 24 and colour type at 25. The size check keeps those reads in range.
  ASSERT_GT(png.size(), 26u);
  EXPECT_EQ(big_endian(png, 16), 32u);  // IHDR width
  EXPECT_EQ(big_endian(png, 20), 32u);  // height
  EXPECT_EQ(png[24], 8);                // 8 bits a channel
  EXPECT_EQ(png[25], 6);                // RGBA: 32 x 32 x 4 = 4096 bytes of pixels
}

}  // namespace
