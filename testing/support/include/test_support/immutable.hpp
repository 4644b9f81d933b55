#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

namespace ashvelins::testing {

// Makes a directory immutable or writable again. Unlike permission bits this holds for root
// too: nothing can be created, renamed or removed in an immutable directory.
inline bool set_immutable(const std::filesystem::path& directory, bool immutable) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// Whether this file system and process can make `directory` immutable: tried, then undone.
inline bool can_make_immutable(const std::filesystem::path& directory) {
  return set_immutable(directory, true) && set_immutable(directory, false);
}

}  // namespace ashvelins::testing
