/*
 * Fetches update data over HTTPS with a libcurl that is opened at run time through dlopen, its
 * functions looked up by name into a table that is loaded once and shared by every later call.
 * Each request starts from make_request, which applies the common HTTPS-only, verified settings
 * and returns the handle together with the header list it points into. fetch_text gathers a
 * bounded reply into a string. download_to_file streams the body into a descriptor through a
 * FileSink that the write and progress callbacks share; the status, announced length, bounds and
 * pace it records become an UpdateError once the transfer ends. is_https_url uses the same
 * library's address parser to accept only https addresses that have a host.
 */
#include <curl/curl.h>
#include <dlfcn.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "update/internal.hpp"
#include "update/package.hpp"

// The release build trusts only the system's certificate store. Only the tests' own build of
// this file (UPDATE_TEST_TRUST) adds the test CA named by UPDATE_TEST_CA_FILE and
// takes a lower package bound from UPDATE_TEST_MAX_PACKAGE_SIZE; the shipped program
// contains no code that reads either.

namespace ashvelins::update::detail {
namespace {

using Kind = UpdateError::Kind;

// libcurl is opened on the first request, not linked: with it come its TLS, LDAP and SSH
// libraries, whose loading and constructors would otherwise delay every start of the
// window, though an update check runs minutes later.
struct Curl {
  // Each pointer has the exact type of the libcurl function it is looked up for, so calls through
  // it check their arguments as direct calls would.
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_free) free;
};

// Converts the looked-up symbol to the pointer type of the field it fills; false when the library
// lacks that name.
template <class Function>
bool find_symbol(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

// Loaded once, never unloaded; the reason when the library or one of its functions is missing.
const std::expected<Curl, std::string>& curl_library() {
  // A function-local static is initialised once even when first calls run concurrently, and a
  // failed load is kept as well, so a missing library is not looked for again.
  static const std::expected<Curl, std::string> loaded = []() -> std::expected<Curl, std::string> {
    // RTLD_NOW resolves every symbol of libcurl and its dependencies at load time, so a broken
    // library fails here rather than inside a request; RTLD_LOCAL keeps its symbols out of lookups
    // made for other libraries.
    void* library = ::dlopen(curl_library_name(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::unexpected(std::string(::dlerror()));
    Curl functions{};
    // The chain stops at the first missing name, so the dlerror text below describes that one.
    const bool complete = find_symbol(library, "curl_global_init", functions.global_init) &&
                          find_symbol(library, "curl_easy_init", functions.easy_init) &&
                          find_symbol(library, "curl_easy_setopt", functions.easy_setopt) &&
                          find_symbol(library, "curl_easy_perform", functions.easy_perform) &&
                          find_symbol(library, "curl_easy_getinfo", functions.easy_getinfo) &&
                          find_symbol(library, "curl_easy_cleanup", functions.easy_cleanup) &&
                          find_symbol(library, "curl_easy_strerror", functions.easy_strerror) &&
                          find_symbol(library, "curl_slist_append", functions.slist_append) &&
                          find_symbol(library, "curl_slist_free_all", functions.slist_free_all) &&
                          find_symbol(library, "curl_url", functions.url) &&
                          find_symbol(library, "curl_url_set", functions.url_set) &&
                          find_symbol(library, "curl_url_get", functions.url_get) &&
                          find_symbol(library, "curl_url_cleanup", functions.url_cleanup) &&
                          find_symbol(library, "curl_free", functions.free);
    if (!complete) return std::unexpected(std::string(::dlerror()));
    return functions;
  }();
  return loaded;
}

// Only reached once curl_library() has loaded.
const Curl& curl() { return *curl_library(); }

// The handle and list owners free through the loaded table, since the program is not linked
// against libcurl.
struct CurlDeleter {
  void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

std::expected<void, UpdateError> initialize_curl() {
  if (const auto& library = curl_library(); !library) {
    return std::unexpected(UpdateError{Kind::Network, "cannot load libcurl: " + library.error()});
  }
  // Global initialisation runs once per process; its result is kept, so every later request
  // reports the same failure instead of retrying.
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl().global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK)
    return std::unexpected(UpdateError{Kind::Network, curl().easy_strerror(result)});
  return {};
}

// The settings every request shares: HTTPS only (redirects too), peer and host verified,
// no signals, the caller's headers. `timeout` bounds the whole request when `whole_request`
// is set; otherwise it bounds connecting and any time spent below the minimum rate, so a large
// download on a slow line is not cut off while it keeps that rate.
std::expected<std::pair<CurlHandle, HeaderList>, UpdateError> make_request(
    const std::string& url, const RequestOptions& options, bool whole_request) {
  if (auto initialized = initialize_curl(); !initialized) {
    return std::unexpected(initialized.error());
  }
  CurlHandle handle(curl().easy_init());
  if (!handle) return std::unexpected(UpdateError{Kind::Network, "cannot start a request"});
  HeaderList headers;
  // When an append fails, the list built so far still belongs to `headers` and is freed on return.
  for (const std::string& line : options.header_lines) {
    curl_slist* extended = curl().slist_append(headers.get(), line.c_str());
    if (extended == nullptr) {
      return std::unexpected(UpdateError{Kind::Network, "cannot add a header"});
    }
    // Release comes before reset because appending to a non-empty list returns the same head, and
    // reset with the pointer it already holds would free the list just extended.
    static_cast<void>(headers.release());
    headers.reset(extended);
  }
  const long seconds = static_cast<long>(options.timeout.count());
  CURL* h = handle.get();
  // Options are set in order and the chain stops at the first one libcurl refuses: https is the
  // only protocol allowed, both for the address and for up to five redirects; host names must
  // match the certificate (level 2); TLS 1.2 is the lowest version accepted.
  bool ok = curl().easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_MAXREDIRS, 5L) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
            curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT, seconds) == CURLE_OK;
  if (whole_request) {
    ok = ok && curl().easy_setopt(h, CURLOPT_TIMEOUT, seconds) == CURLE_OK;
  } else {
    // In this branch libcurl aborts when fewer than minimum_download_rate bytes a second arrive
    // for `seconds` in a row; check_pace adds the bound on the average rate.
    ok = ok &&
         curl().easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(minimum_download_rate)) ==
             CURLE_OK &&
         curl().easy_setopt(h, CURLOPT_LOW_SPEED_TIME, seconds) == CURLE_OK;
  }
#if defined(UPDATE_TEST_TRUST)
  if (const char* test_ca = std::getenv("UPDATE_TEST_CA_FILE"); test_ca != nullptr) {
    ok = ok && curl().easy_setopt(h, CURLOPT_CAINFO, test_ca) == CURLE_OK;
  }
#endif
  if (!ok) return std::unexpected(UpdateError{Kind::Network, "cannot set up the request"});
  // The header list is handed back with the handle because libcurl keeps only a pointer to it, so
  // the list must live until the request has run.
  return std::pair{std::move(handle), std::move(headers)};
}

// The error buffer's text is more specific than the generic text for the code, so it is used
// whenever libcurl filled it.
UpdateError transfer_error(CURLcode code, const char* error_buffer) {
  std::string detail = error_buffer[0] != '\0' ? error_buffer : curl().easy_strerror(code);
  return UpdateError{Kind::Network, std::move(detail)};
}

struct TextSink {
  std::string* body;
  std::size_t max_size;
  bool too_long = false;
};

// Returning fewer bytes than offered makes libcurl end the transfer with a write error, and
// too_long lets the caller tell this case apart. With max_size 1000 and 900 bytes already held, a
// 200-byte chunk is refused whole, so the body never exceeds the bound.
std::size_t write_text(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<TextSink*>(user);
  const std::size_t length = size * count;
  if (sink->body->size() + length > sink->max_size) {
    sink->too_long = true;
    return 0;
  }
  sink->body->append(data, length);
  return length;
}

// The test build reads a decimal bound from its environment; every other build uses
// max_package_size.
std::uint64_t package_bound() {
#if defined(UPDATE_TEST_TRUST)
  if (const char* bound = std::getenv("UPDATE_TEST_MAX_PACKAGE_SIZE"); bound != nullptr) {
    return std::strtoull(bound, nullptr, 10);
  }
#endif
  return max_package_size;
}

// Shared by write_file and check_pace for one download; the flags record why a callback stopped
// the transfer, and download_to_file turns them into errors after easy_perform returns.
struct FileSink {
  CURL* handle;
  int fd;
  const ChunkCallback* on_chunk;
  std::uint64_t max_size;
  std::chrono::seconds timeout;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::uint64_t written = 0;
  std::optional<std::uint64_t> content_length{};
  // Stays 0 until write_file reads it on the first body bytes, or until download_to_file reads it
  // after the transfer.
  long status = 0;
  int write_error = 0;
  bool oversized = false;
  bool too_large = false;
  bool too_slow = false;
  std::optional<std::uint64_t> space_free{};  // set when the disk cannot hold the package
};

// Before the first byte is written: a package above the bound, or one that the disk beside
// the installation cannot hold, is refused on its announced length alone.
bool accept_announced_length(FileSink& sink) {
  // Without an announced length nothing can be judged yet; write_file then holds its running total
  // to the bound chunk by chunk.
  if (!sink.content_length) return true;
  if (*sink.content_length > sink.max_size) {
    sink.too_large = true;
    return false;
  }
  struct statvfs disk {};
  // f_bavail times f_frsize is the space an unprivileged writer may use on the descriptor's file
  // system: for example, 1000 blocks of 4096 bytes give 4,096,000 bytes, too few for a
  // 5,000,000-byte package. When fstatvfs fails, the space check is skipped.
  if (::fstatvfs(sink.fd, &disk) == 0) {
    const std::uint64_t free = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
    if (free < *sink.content_length) {
      sink.space_free = free;
      return false;
    }
  }
  return true;
}

std::size_t write_file(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  const std::size_t length = size * count;
  // Only the first call sees both values at zero; after it, either bytes have been written or the
  // status has been set.
  if (sink->written == 0 && sink->status == 0) {
    // The first body bytes: the status and the announced length are known by now.
    curl().easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &sink->status);
    curl_off_t announced = -1;
    curl().easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced >= 0) sink->content_length = static_cast<std::uint64_t>(announced);
    // Only a 200 reply is judged on its announced length; the next line refuses any other status
    // whatever its size.
    if (sink->status == 200 && !accept_announced_length(*sink)) return 0;
  }
  // Bodies of other statuses are never written; the refusal surfaces as CURLE_WRITE_ERROR, which
  // download_to_file reports together with the status.
  if (sink->status != 200) return 0;
  // Going past the announced length is checked before the overall bound, so a server that sends
  // more than it announced is reported as oversized even when it also passes max_size.
  if (sink->content_length && sink->written + length > *sink->content_length) {
    sink->oversized = true;
    return 0;
  }
  // Without an announced length, this is the only size bound.
  if (sink->written + length > sink->max_size) {
    sink->too_large = true;
    return 0;
  }
  // write may store fewer bytes than asked or be interrupted by a signal, so the loop repeats
  // until the whole chunk is on disk; any other error stops the transfer and keeps errno for the
  // message.
  for (std::size_t done = 0; done < length;) {
    const ssize_t result = ::write(sink->fd, data + done, length - done);
    if (result < 0) {
      if (errno == EINTR) continue;
      sink->write_error = errno;
      return 0;
    }
    done += static_cast<std::size_t>(result);
  }
  sink->written += length;
  // The callback receives the chunk size and the announced length (absent when the server sent
  // none), and it is called only when it is set.
  if (*sink->on_chunk) (*sink->on_chunk)(length, sink->content_length);
  return length;
}

// libcurl's low-speed limit looks at the last few seconds only, so bursts spaced just under
// the time-out keep it content at a fraction of the rate. The whole download must also keep
// the minimum rate on average once the time-out has passed: with an announced length, a
// deadline of the time-out plus that length at the minimum rate.
int check_pace(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Each byte already written earns 1/minimum_download_rate seconds on top of the time-out. Were
  // the rate 10,000 bytes a second with a 30-second time-out, 3,000,000 bytes written would allow
  // 330 seconds. A nonzero return makes libcurl abort the transfer.
  auto* sink = static_cast<FileSink*>(user);
  const auto elapsed = std::chrono::steady_clock::now() - sink->started;
  const auto allowed =
      sink->timeout + std::chrono::milliseconds(sink->written * 1000 / minimum_download_rate);
  if (elapsed <= allowed) return 0;
  sink->too_slow = true;
  return 1;
}

}  // namespace

bool is_https_url(const std::string& url) {
  // Without the library no address can be fetched: none is taken.
  if (!curl_library()) return false;
  struct UrlDeleter {
    void operator()(CURLU* handle) const { curl().url_cleanup(handle); }
  };
  const std::unique_ptr<CURLU, UrlDeleter> parsed(curl().url());
  // An address libcurl cannot parse is refused, as is a failed allocation of the parser.
  if (!parsed || curl().url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return false;
  }
  char* scheme = nullptr;
  char* host = nullptr;
  // The && order makes sure `host` has been filled before its first character is read; an empty
  // host is refused.
  const bool ok = curl().url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                  curl().url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
                  std::string_view(scheme) == "https" && host[0] != '\0';
  curl().free(scheme);
  curl().free(host);
  return ok;
}

std::expected<TextResponse, UpdateError> fetch_text(const std::string& url,
                                                    const RequestOptions& options,
                                                    std::size_t max_size) {
  // A manifest request is bounded in total time, unlike a download.
  auto request = make_request(url, options, true);
  if (!request) return std::unexpected(request.error());
  CURL* h = request->first.get();
  TextResponse response;
  TextSink sink{&response.body, max_size};
  char error_buffer[CURL_ERROR_SIZE] = {};
  if (curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, write_text) != CURLE_OK ||
      curl().easy_setopt(h, CURLOPT_WRITEDATA, &sink) != CURLE_OK ||
      curl().easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer) != CURLE_OK) {
    return std::unexpected(UpdateError{Kind::Network, "cannot set up the request"});
  }
  const CURLcode code = curl().easy_perform(h);
  // A refusal by write_text ends the transfer with an error code, so the size bound is checked
  // first and reported as an invalid manifest rather than as a network failure.
  if (sink.too_long) {
    return std::unexpected(UpdateError{Kind::ManifestInvalid, "too long"});
  }
  if (code != CURLE_OK) return std::unexpected(transfer_error(code, error_buffer));
  // Any status is returned; the caller decides which ones it accepts.
  curl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

std::expected<std::uint64_t, UpdateError> download_to_file(int fd, const std::string& url,
                                                           const RequestOptions& options,
                                                           const ChunkCallback& on_chunk) {
  auto request = make_request(url, options, false);
  if (!request) return std::unexpected(request.error());
  CURL* h = request->first.get();
  // The package bound is read once per download, before any byte arrives.
  FileSink sink{h, fd, &on_chunk, package_bound(), options.timeout};
  char error_buffer[CURL_ERROR_SIZE] = {};
  // NOPROGRESS has to be off for libcurl to call check_pace.
  if (curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, write_file) != CURLE_OK ||
      curl().easy_setopt(h, CURLOPT_WRITEDATA, &sink) != CURLE_OK ||
      curl().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, check_pace) != CURLE_OK ||
      curl().easy_setopt(h, CURLOPT_XFERINFODATA, &sink) != CURLE_OK ||
      curl().easy_setopt(h, CURLOPT_NOPROGRESS, 0L) != CURLE_OK ||
      curl().easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer) != CURLE_OK) {
    return std::unexpected(UpdateError{Kind::Network, "cannot set up the request"});
  }
  const CURLcode code = curl().easy_perform(h);
  // write_file reads the status only when body bytes arrive; for an empty body, or a failure
  // before the first chunk, it is read here.
  if (sink.status == 0) curl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &sink.status);
  // The checks run from the most specific cause a callback recorded down to libcurl's own code,
  // since each callback refusal leaves only a generic write-error or abort code behind.
  if (sink.write_error != 0) {
    return std::unexpected(file_system_error("cannot write the download", sink.write_error));
  }
  if (sink.too_large) {
    return std::unexpected(UpdateError{
        Kind::PackageTooLarge,
        (sink.content_length ? std::to_string(*sink.content_length) + " bytes announced"
                             : "more than " + std::to_string(sink.max_size) + " bytes sent") +
            ", at most " + std::to_string(sink.max_size) + " accepted"});
  }
  if (sink.space_free) {
    return std::unexpected(UpdateError{
        Kind::Io,
        "not enough free space for the download: " + std::to_string(*sink.content_length) +
            " bytes needed, " + std::to_string(*sink.space_free) + " free"});
  }
  if (sink.too_slow) {
    return std::unexpected(UpdateError{
        Kind::Network,
        "the download fell below " + std::to_string(minimum_download_rate) + " bytes a second"});
  }
  const auto progress = [&] {
    return std::to_string(sink.written) + " of " +
           (sink.content_length ? std::to_string(*sink.content_length) : std::string("?")) +
           " bytes";
  };
  if (sink.oversized) return std::unexpected(UpdateError{Kind::DownloadOversized, progress()});
  // A non-200 reply either completes with a body that was never written or ends in the write error
  // that write_file caused by refusing it; both cases are reported by their status.
  if (code == CURLE_OK || code == CURLE_WRITE_ERROR) {
    if (sink.status != 200) {
      return std::unexpected(UpdateError{Kind::DownloadStatus, std::to_string(sink.status)});
    }
  }
  // libcurl reports a body shorter than its announced length as a partial file.
  if (code == CURLE_PARTIAL_FILE) {
    return std::unexpected(UpdateError{Kind::DownloadIncomplete, progress()});
  }
  if (code != CURLE_OK) return std::unexpected(transfer_error(code, error_buffer));
  // A transfer that succeeded but still holds fewer bytes than announced is treated as incomplete
  // too.
  if (sink.content_length && sink.written != *sink.content_length) {
    return std::unexpected(UpdateError{Kind::DownloadIncomplete, progress()});
  }
  // The number of bytes written to the descriptor.
  return sink.written;
}

}  // namespace ashvelins::update::detail
