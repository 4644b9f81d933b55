#pragma once

// What every test of the host program shares: a data directory of its own, the host started
// in it, the exact texts of the host's own replies, and the end of a run (status 0, nothing on
// standard error).

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol.hpp"
#include "core/version.hpp"
#include "test_support/host_harness.hpp"
#include "test_support/temp_dir.hpp"

namespace ashvelins::host::testing {

inline std::string allowed_chrome_origin() { return protocol::chrome_allowed_origins()[0]; }

inline std::string status_request(std::string_view id) {
  return R"({"v":1,"id":")" + std::string(id) + R"(","type":"status"})";
}
inline std::string list_matches_request(std::string_view id) {
  return R"({"v":1,"id":")" + std::string(id) +
         R"(","type":"list_matches","origin":"https://example.com"})";
}

inline std::string quoted_or_null(std::optional<std::string_view> id) {
  return id ? "\"" + std::string(*id) + "\"" : "null";
}

// The host's error reply, as the browser must receive it.
inline std::string error_reply(std::optional<std::string_view> id, std::string_view code,
                               std::string_view message) {
  return R"({"error":{"code":")" + std::string(code) + R"(","message":")" + std::string(message) +
         R"("},"id":)" + quoted_or_null(id) + R"(,"ok":false,"v":1})";
}
inline std::string bad_request(std::optional<std::string_view> id) {
  return error_reply(id, "bad_request", "The request was not valid.");
}
inline std::string unsupported_version(std::optional<std::string_view> id) {
  return error_reply(id, "unsupported_version",
                     "The Ashvelins app and extension versions don't match. Please update both.");
}
inline std::string not_allowed(std::string_view id) {
  return error_reply(id, "not_allowed", "This extension isn't allowed to use Ashvelins.");
}
inline std::string app_not_running(std::string_view id) {
  return error_reply(id, "app_not_running", "The Ashvelins app isn't open.");
}
inline std::string internal_error(std::optional<std::string_view> id) {
  return error_reply(id, "internal", "Something went wrong in Ashvelins.");
}
inline std::string fallback_status(std::string_view id) {
  return R"({"id":")" + std::string(id) +
         R"(","ok":true,"result":{"app":"not_running","app_version":")" +
         std::string(product_version()) + R"(","mode":"none","state":"unknown"},"v":1})";
}

class HostTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::filesystem::path socket_path() const { return data_dir_ / "av.sock"; }

  [[nodiscard]] std::unique_ptr<HostProcess> start(
      std::vector<std::string> args = {allowed_chrome_origin()},
      const std::filesystem::path& program = ASHVELINS_HOST_PROGRAM, int inherited_fd = -1) {
    return std::make_unique<HostProcess>(program, args, data_dir_, inherited_fd);
  }

  // Closes the input as the browser does; the host must end with status 0, having written
  // nothing more and nothing on standard error.
  static void finish(HostProcess& host) {
    host.close_input();
    EXPECT_EQ(host.wait(), 0);
    EXPECT_EQ(host.remaining_output(), "");
    EXPECT_EQ(host.error_output(), "");
  }

  ashvelins::testing::TempDir data_;
  std::filesystem::path data_dir_ = data_.path();  // ASHVELINS_DATA_DIR of the hosts started
};

}  // namespace ashvelins::host::testing
