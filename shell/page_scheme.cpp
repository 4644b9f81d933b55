// Serves the page files carried inside the program on the shell's own scheme. Every
// response, a missing file's included, carries the configured Content-Security-Policy.

#include <webkit2/webkit2.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_internal.hpp"

namespace ashvelins::shell::detail {

namespace {

// Inflates one gzip member; nothing when the data is damaged (a build fault).
[[nodiscard]] std::optional<std::vector<unsigned char>> inflate_gzip(
    std::span<const unsigned char> gzip) {
  z_stream stream{};
  // Adding 16 to MAX_WBITS makes zlib expect a gzip header and trailer around the deflate data.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  // The first guess is four times the input, at least 4096 bytes; for example, 1000 bytes of gzip
  // start with 4096 bytes of room.
  std::vector<unsigned char> output(std::max<std::size_t>(gzip.size() * 4, 4096));
  stream.next_in = const_cast<unsigned char*>(gzip.data());
  stream.avail_in = static_cast<uInt>(gzip.size());
  bool complete = false;
  for (;;) {
    const auto produced = static_cast<std::size_t>(stream.total_out);
    // When the output is full, its size doubles, 4096 to 8192 and so on, and inflate resumes at
    // total_out.
    if (produced == output.size()) output.resize(output.size() * 2);
    stream.next_out = output.data() + produced;
    stream.avail_out = static_cast<uInt>(output.size() - produced);
    const int status = inflate(&stream, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      complete = true;
      break;
    }
    // A buffer error with room left means the input ended early.
    if (status != Z_OK && !(status == Z_BUF_ERROR && stream.avail_out == 0)) break;
  }
  // Trimmed to the bytes actually produced before returning or discarding.
  output.resize(static_cast<std::size_t>(stream.total_out));
  inflateEnd(&stream);
  if (!complete) return std::nullopt;
  return output;
}

// Linear search, exact and case-sensitive, against the paths the build listed.
[[nodiscard]] const PageFile* find_file(const AppConfig& config, std::string_view path) {
  for (const PageFile& file : config.page_files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

void finish(WebKitURISchemeRequest* request, const AppConfig& config, unsigned status,
            const char* reason, std::string_view mime_type, GBytes* body) {
  // The stream reads straight from body; the response is told its exact length.
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  const std::string content_type(mime_type);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              config.content_security_policy.c_str());
  // WebKit takes the type from these headers once they are set: without it here, nosniff
  // refuses every script and style sheet.
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // Handed to the response, so the headers are not freed here.
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Drops this function's references once the request has been finished with the response.
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  // The scheme holds only a weak reference, so once the core is gone no request is served.
  const std::shared_ptr<AppCore> core = static_cast<std::weak_ptr<AppCore>*>(data)->lock();
  if (!core) return;
  const AppConfig& config = core->config;
  const PageFile* file = nullptr;
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  if (uri != nullptr) {
    const char* host = g_uri_get_host(uri);
    const std::string_view path(g_uri_get_path(uri));
    // Only the page host is served: "/index.html" on that host becomes "index.html" for the
    // lookup. Any other host, or a path without a leading slash, gets the 404.
    if (host != nullptr && host == page_host && path.starts_with('/')) {
      file = find_file(config, path.substr(1));
    }
    g_uri_unref(uri);
  }
  std::optional<std::vector<unsigned char>> content;
  if (file != nullptr) content = inflate_gzip(file->gzip);
  // An unknown path and damaged gzip data get the same 404 response.
  if (!content) {
    static constexpr std::string_view missing = "Not found";
    GBytes* body = g_bytes_new_static(missing.data(), missing.size());
    finish(request, config, 404, "Not Found", "text/plain", body);
    g_bytes_unref(body);
    return;
  }
  // The vector moves to the heap and GBytes owns it: the free function deletes it once WebKit has
  // finished with the body.
  auto* owned = new std::vector<unsigned char>(std::move(*content));
  GBytes* body = g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer bytes) { delete static_cast<std::vector<unsigned char>*>(bytes); }, owned);
  finish(request, config, 200, "OK", file->mime_type, body);
  g_bytes_unref(body);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const std::shared_ptr<AppCore>& core) {
  const std::string scheme(page_scheme);
  // Marks the scheme as secure in WebKit's security manager, so WebKit treats pages loaded from it
  // as secure.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), scheme.c_str());
  // Each request calls serve with a heap weak_ptr; the destroy function deletes that weak_ptr when
  // WebKit drops the scheme's data.
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), serve, new std::weak_ptr<AppCore>(core),
      [](gpointer data) { delete static_cast<std::weak_ptr<AppCore>*>(data); });
}

}  // namespace ashvelins::shell::detail
