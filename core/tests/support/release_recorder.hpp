#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/secret.hpp"

namespace ashvelins::testing {

// Records every buffer that a wiping container gives back while the recorder is on: where it
// was, how large, and whether every byte was zero by then.
class ReleaseRecorder {
 public:
  struct Release {
    const void* data;
    std::size_t size;
    bool zeroed;
  };

  ReleaseRecorder() {
    current = this;
    detail::release_observer = [](const void* data, std::size_t size) {
      const auto* bytes = static_cast<const unsigned char*>(data);
      current->releases_.push_back(
          {data, size, std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; })});
    };
  }
  ~ReleaseRecorder() { stop(); }
  ReleaseRecorder(const ReleaseRecorder&) = delete;
  ReleaseRecorder& operator=(const ReleaseRecorder&) = delete;

  // Stops recording before the recorder goes away.
  void stop() {
    if (current != this) return;
    detail::release_observer = nullptr;
    current = nullptr;
  }

  [[nodiscard]] const std::vector<Release>& releases() const { return releases_; }
  [[nodiscard]] bool all_zeroed() const {
    return std::all_of(releases_.begin(), releases_.end(),
                       [](const Release& r) { return r.zeroed; });
  }

 private:
  static inline thread_local ReleaseRecorder* current = nullptr;
  std::vector<Release> releases_;
};

}  // namespace ashvelins::testing
