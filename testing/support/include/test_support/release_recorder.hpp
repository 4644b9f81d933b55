#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "base/secret.hpp"

namespace ashvelins::testing {

// Records every buffer that a wiping container gives back while the recorder is on: where it
// was, how large, how much of it the container wiped, and whether it went back clean. A buffer
// the container took while the recorder was on is filled with `untouched` first, so that
// "clean" also proves that what lies beyond the wiped part was never written or was zeroed
// already: every byte is zero up to there, and zero or still `untouched` after it. Of a buffer
// taken before, only the wiped part can be checked. The hooks are set per thread; a thread that
// takes them from the recording one records into the same recorder.
class ReleaseRecorder {
 public:
  static constexpr unsigned char untouched = 0xA5;

  struct Release {
    const void* data;
    std::size_t size;   // the whole buffer
    std::size_t wiped;  // the part the container zeroed
    bool zeroed;        // no byte the container wrote is left in it
    bool filled;        // the buffer was taken (and filled) while recording
  };

  ReleaseRecorder() {
    current = this;
    detail::allocation_observer = [](void* data, std::size_t size) {
      std::memset(data, untouched, size);
      const std::lock_guard lock(current->mutex_);
      current->filled_.insert(data);
    };
    detail::release_observer = [](const void* data, std::size_t wiped, std::size_t size) {
      const auto* bytes = static_cast<const unsigned char*>(data);
      const std::lock_guard lock(current->mutex_);
      const bool filled = current->filled_.erase(data) > 0;
      const bool clean =
          std::all_of(bytes, bytes + wiped, [](unsigned char b) { return b == 0; }) &&
          (!filled || std::all_of(bytes + wiped, bytes + size,
                                  [](unsigned char b) { return b == 0 || b == untouched; }));
      current->releases_.push_back({data, size, wiped, clean, filled});
    };
  }
  ~ReleaseRecorder() { stop(); }
  ReleaseRecorder(const ReleaseRecorder&) = delete;
  ReleaseRecorder& operator=(const ReleaseRecorder&) = delete;

  // Stops recording before the recorder goes away.
  void stop() {
    if (current != this) return;
    detail::allocation_observer = nullptr;
    detail::release_observer = nullptr;
    current = nullptr;
  }

  [[nodiscard]] const std::vector<Release>& releases() const { return releases_; }
  [[nodiscard]] bool all_zeroed() const {
    return std::all_of(releases_.begin(), releases_.end(),
                       [](const Release& r) { return r.zeroed; });
  }

 private:
  static inline ReleaseRecorder* current = nullptr;
  std::mutex mutex_;
  std::unordered_set<const void*> filled_;
  std::vector<Release> releases_;
};

}  // namespace ashvelins::testing
