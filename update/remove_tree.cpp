// Removing a folder that a package made, whatever modes its folders carry.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "update/internal.hpp"

namespace ashvelins::update::detail {
namespace {

// Removes `name` in the folder open as `parent`; a folder with everything in it. Returns 0 or
// the first error number met; the rest is removed all the same.
int remove_at(int parent, const char* name) {
  struct stat status {};
  if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? 0 : errno;
  }
  if (!S_ISDIR(status.st_mode)) {
    return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT ? 0 : errno;
  }
  // Its owner may always open a folder up; a link put in its place is never followed.
  if ((status.st_mode & S_IRWXU) != S_IRWXU) {
    static_cast<void>(::fchmodat(parent, name, S_IRWXU, AT_SYMLINK_NOFOLLOW));
  }
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* folder = ::fdopendir(fd);
  if (folder == nullptr) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") names.emplace_back(entry_name);
  }
  int first_error = 0;
  for (const std::string& entry_name : names) {
    const int error = remove_at(::dirfd(folder), entry_name.c_str());
    if (first_error == 0) first_error = error;
  }
  ::closedir(folder);
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT && first_error == 0) {
    first_error = errno;
  }
  return first_error;
}

}  // namespace

int remove_tree(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path().empty() ? "." : path.parent_path();
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = remove_at(fd, path.filename().c_str());
  ::close(fd);
  return error;
}

}  // namespace ashvelins::update::detail
