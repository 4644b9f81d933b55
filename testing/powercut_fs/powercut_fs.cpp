// A file system in memory that can lose power.
//
// It keeps two copies of everything: what programs see now, and what stable storage would
// hold. A file's data (and mode) reach stable storage when that file is flushed (fsync or
// fdatasync); a directory's entries (created, renamed, linked, removed names) when that
// directory is flushed. Nothing else does: flushing a file does not make its name durable,
// and a rename replaces its target at once in what programs see but on stable storage only
// when the directory is flushed. A power cut throws away everything that is not durable,
// including files that no durable name reaches, and fails every request until power returns;
// handles opened before the cut stay dead after it.
//
// Usage: powercut_fs MOUNTPOINT. Prints "mounted" on standard output once mounted, and
// unmounts on SIGTERM or SIGINT. The file ".powercut" in the root (not listed) takes one
// command per write:
//   sync           make everything durable now (the state before the operation under test)
//   count          count flushes from zero, no cut armed
//   cut-after N    count from zero; cut the power once the N-th flush has completed
//   cut-before N   count from zero; cut the power when the N-th flush is asked for (it fails)
//   cut            cut the power now
//   on             power returns: the durable state is served from now on
// Reading it gives "flushes N" and "power on|off", one per line.

#define FUSE_USE_VERSION 34

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr fuse_ino_t root_ino = FUSE_ROOT_ID;
constexpr fuse_ino_t control_ino = root_ino + 1;
constexpr const char* control_name = ".powercut";

struct Node {
  mode_t mode = 0;  // file type and permission bits as programs see them
  mode_t durable_mode = 0;
  std::string data;  // regular files
  std::string durable_data;
  std::map<std::string, fuse_ino_t> entries;  // directories
  std::map<std::string, fuse_ino_t> durable_entries;
  nlink_t links = 0;
  timespec changed{};

  [[nodiscard]] bool is_directory() const { return S_ISDIR(mode); }
};

enum class Trigger { none, after, before };

struct FileSystem {
  std::unordered_map<fuse_ino_t, Node> nodes;
  // Inode numbers are never reused, so that the kernel cannot mistake a file made after a
  // cut for one it knew before.
  fuse_ino_t next_ino = control_ino + 1;
  bool powered = true;
  std::uint64_t epoch = 1;  // rises at every cut; a handle carries the epoch it was opened in
  std::uint64_t flushes = 0;
  Trigger trigger = Trigger::none;
  std::uint64_t trigger_at = 0;

  FileSystem() {
    Node& root = nodes[root_ino];
    root.mode = root.durable_mode = S_IFDIR | 0755;
    root.links = 2;
    ::clock_gettime(CLOCK_REALTIME, &root.changed);
  }

  Node* find(fuse_ino_t ino) {
    const auto it = nodes.find(ino);
    return it == nodes.end() ? nullptr : &it->second;
  }

  // A node that an entry or the kernel names, which exists while it is named.
  Node& at(fuse_ino_t ino) {
    Node* node = find(ino);
    if (node == nullptr) {
      std::fprintf(stderr, "powercut_fs: no node %llu\n", static_cast<unsigned long long>(ino));
      std::abort();
    }
    return *node;
  }

  fuse_ino_t add(mode_t mode) {
    const fuse_ino_t ino = next_ino++;
    Node& node = nodes[ino];
    node.mode = node.durable_mode = mode;
    node.links = S_ISDIR(mode) ? 2 : 0;
    ::clock_gettime(CLOCK_REALTIME, &node.changed);
    return ino;
  }

  void make_everything_durable() {
    for (auto& [ino, node] : nodes) {
      node.durable_mode = node.mode;
      node.durable_data = node.data;
      node.durable_entries = node.entries;
    }
  }

  // What stable storage holds becomes all there is; files no durable name reaches are gone.
  void cut_power() {
    for (auto& [ino, node] : nodes) {
      node.mode = node.durable_mode;
      node.data = node.durable_data;
      node.entries = node.durable_entries;
    }
    std::set<fuse_ino_t> reached{root_ino};
    std::deque<fuse_ino_t> pending{root_ino};
    for (; !pending.empty(); pending.pop_front()) {
      for (const auto& [name, child] : nodes.at(pending.front()).entries) {
        if (reached.insert(child).second) pending.push_back(child);
      }
    }
    std::erase_if(nodes, [&](const auto& item) { return !reached.contains(item.first); });
    for (auto& [ino, node] : nodes) node.links = node.is_directory() ? 2 : 0;
    for (auto& [ino, directory] : nodes) {
      for (const auto& [name, child] : directory.entries) {
        Node& node = nodes.at(child);
        ++(node.is_directory() ? directory.links : node.links);
      }
    }
    powered = false;
    ++epoch;
    trigger = Trigger::none;
  }
};

FileSystem& file_system(fuse_req_t request) {
  return *static_cast<FileSystem*>(fuse_req_userdata(request));
}

struct stat attributes_of(fuse_ino_t ino, const Node& node) {
  struct stat attributes {};
  attributes.st_ino = ino;
  attributes.st_mode = node.mode;
  attributes.st_nlink = node.links;
  attributes.st_uid = ::getuid();
  attributes.st_gid = ::getgid();
  attributes.st_size = static_cast<off_t>(node.is_directory() ? 4096 : node.data.size());
  attributes.st_blksize = 4096;
  attributes.st_blocks = (attributes.st_size + 511) / 512;
  attributes.st_atim = attributes.st_mtim = attributes.st_ctim = node.changed;
  return attributes;
}

struct stat control_attributes() {
  struct stat attributes {};
  attributes.st_ino = control_ino;
  attributes.st_mode = S_IFREG | 0600;
  attributes.st_nlink = 1;
  attributes.st_uid = ::getuid();
  attributes.st_gid = ::getgid();
  attributes.st_size = 4096;  // read with direct I/O: the real length is what a read returns
  return attributes;
}

// Nothing is cached in the kernel: after a cut every name and attribute is asked for again.
void reply_entry(fuse_req_t request, fuse_ino_t ino, const struct stat& attributes) {
  fuse_entry_param entry{};
  entry.ino = ino;
  entry.generation = 1;
  entry.attr = attributes;
  entry.attr_timeout = 0;
  entry.entry_timeout = 0;
  fuse_reply_entry(request, &entry);
}

// The node of `ino` if the power is on and it exists; otherwise replies with the error.
Node* live_node(fuse_req_t request, fuse_ino_t ino) {
  FileSystem& fs = file_system(request);
  if (!fs.powered) {
    fuse_reply_err(request, EIO);
    return nullptr;
  }
  Node* node = fs.find(ino);
  if (node == nullptr) fuse_reply_err(request, ESTALE);
  return node;
}

// As live_node, for a request on an open handle: a handle from before a cut is dead.
Node* live_handle(fuse_req_t request, fuse_ino_t ino, const fuse_file_info* info) {
  if (info != nullptr && info->fh != file_system(request).epoch) {
    fuse_reply_err(request, EIO);
    return nullptr;
  }
  return live_node(request, ino);
}

Node* live_directory(fuse_req_t request, fuse_ino_t ino) {
  Node* node = live_node(request, ino);
  if (node != nullptr && !node->is_directory()) {
    fuse_reply_err(request, ENOTDIR);
    return nullptr;
  }
  return node;
}

std::string control_status(const FileSystem& fs) {
  return "flushes " + std::to_string(fs.flushes) + "\npower " + (fs.powered ? "on" : "off") + "\n";
}

// Carries out one command; false when it is not one.
bool run_command(FileSystem& fs, std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::istringstream words{std::string(text)};
  std::string verb;
  words >> verb;
  std::uint64_t number = 0;
  const bool has_number = static_cast<bool>(words >> number);
  if (!words.eof()) return false;
  if (verb == "sync" && !has_number) {
    fs.make_everything_durable();
  } else if (verb == "count" && !has_number) {
    fs.flushes = 0;
    fs.trigger = Trigger::none;
  } else if ((verb == "cut-after" || verb == "cut-before") && has_number && number > 0) {
    fs.flushes = 0;
    fs.trigger = verb == "cut-after" ? Trigger::after : Trigger::before;
    fs.trigger_at = number;
  } else if (verb == "cut" && !has_number) {
    if (fs.powered) fs.cut_power();
  } else if (verb == "on" && !has_number) {
    fs.powered = true;
  } else {
    return false;
  }
  return true;
}

// fsync and fdatasync of a file, fsync of a directory.
void flush(fuse_req_t request, fuse_ino_t ino, fuse_file_info* info) {
  FileSystem& fs = file_system(request);
  Node* node = live_handle(request, ino, info);
  if (node == nullptr) return;
  ++fs.flushes;
  if (fs.trigger == Trigger::before && fs.flushes == fs.trigger_at) {
    fs.cut_power();
    fuse_reply_err(request, EIO);
    return;
  }
  node->durable_mode = node->mode;
  if (node->is_directory()) {
    node->durable_entries = node->entries;
  } else {
    node->durable_data = node->data;
  }
  if (fs.trigger == Trigger::after && fs.flushes == fs.trigger_at) fs.cut_power();
  fuse_reply_err(request, 0);
}

void do_lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
  if (parent == root_ino && std::strcmp(name, control_name) == 0) {
    reply_entry(request, control_ino, control_attributes());
    return;
  }
  Node* directory = live_directory(request, parent);
  if (directory == nullptr) return;
  const auto it = directory->entries.find(name);
  if (it == directory->entries.end()) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  reply_entry(request, it->second, attributes_of(it->second, file_system(request).at(it->second)));
}

void do_getattr(fuse_req_t request, fuse_ino_t ino, fuse_file_info*) {
  if (ino == control_ino) {
    const struct stat attributes = control_attributes();
    fuse_reply_attr(request, &attributes, 0);
    return;
  }
  if (Node* node = live_node(request, ino)) {
    const struct stat attributes = attributes_of(ino, *node);
    fuse_reply_attr(request, &attributes, 0);
  }
}

void do_setattr(fuse_req_t request, fuse_ino_t ino, struct stat* wanted, int fields,
                fuse_file_info* info) {
  if (ino == control_ino) {
    const struct stat attributes = control_attributes();
    fuse_reply_attr(request, &attributes, 0);
    return;
  }
  Node* node = live_handle(request, ino, info);
  if (node == nullptr) return;
  if ((fields & FUSE_SET_ATTR_SIZE) != 0) {
    if (node->is_directory()) {
      fuse_reply_err(request, EISDIR);
      return;
    }
    node->data.resize(static_cast<std::size_t>(wanted->st_size));
  }
  if ((fields & FUSE_SET_ATTR_MODE) != 0) {
    node->mode = (node->mode & S_IFMT) | (wanted->st_mode & 07777);
  }
  ::clock_gettime(CLOCK_REALTIME, &node->changed);
  const struct stat attributes = attributes_of(ino, *node);
  fuse_reply_attr(request, &attributes, 0);
}

// Adds a new node of `mode` as `name` in `parent`; nullopt after replying with an error.
std::optional<fuse_ino_t> add_entry(fuse_req_t request, fuse_ino_t parent, const char* name,
                                    mode_t mode) {
  FileSystem& fs = file_system(request);
  Node* directory = live_directory(request, parent);
  if (directory == nullptr) return std::nullopt;
  if (directory->entries.contains(name) ||
      (parent == root_ino && name == std::string_view(control_name))) {
    fuse_reply_err(request, EEXIST);
    return std::nullopt;
  }
  const fuse_ino_t ino = fs.add(mode);
  directory->entries[name] = ino;
  Node& node = fs.at(ino);
  if (node.is_directory()) {
    ++directory->links;
  } else {
    node.links = 1;
  }
  return ino;
}

void do_mkdir(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t mode) {
  if (const auto ino = add_entry(request, parent, name, S_IFDIR | (mode & 07777))) {
    reply_entry(request, *ino, attributes_of(*ino, file_system(request).at(*ino)));
  }
}

void open_node(fuse_req_t request, Node& node, fuse_file_info* info) {
  if ((info->flags & O_TRUNC) != 0) node.data.clear();
  info->fh = file_system(request).epoch;
  info->direct_io = 1;  // no page cache: what a read returns is what this process holds
}

void do_create(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t mode,
               fuse_file_info* info) {
  const auto ino = add_entry(request, parent, name, S_IFREG | (mode & 07777));
  if (!ino) return;
  Node& node = file_system(request).at(*ino);
  open_node(request, node, info);
  fuse_entry_param entry{};
  entry.ino = *ino;
  entry.generation = 1;
  entry.attr = attributes_of(*ino, node);
  fuse_reply_create(request, &entry, info);
}

void do_open(fuse_req_t request, fuse_ino_t ino, fuse_file_info* info) {
  if (ino == control_ino) {
    info->fh = 0;
    info->direct_io = 1;
    fuse_reply_open(request, info);
    return;
  }
  Node* node = live_node(request, ino);
  if (node == nullptr) return;
  if (node->is_directory()) {
    fuse_reply_err(request, EISDIR);
    return;
  }
  open_node(request, *node, info);
  fuse_reply_open(request, info);
}

void do_read(fuse_req_t request, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info* info) {
  std::string status;
  const std::string* data = &status;
  if (ino == control_ino) {
    status = control_status(file_system(request));
  } else if (Node* node = live_handle(request, ino, info)) {
    data = &node->data;
  } else {
    return;
  }
  const auto start = std::min(data->size(), static_cast<std::size_t>(offset));
  const auto length = std::min(size, data->size() - start);
  fuse_reply_buf(request, data->data() + start, length);
}

void do_write(fuse_req_t request, fuse_ino_t ino, const char* bytes, size_t size, off_t offset,
              fuse_file_info* info) {
  if (ino == control_ino) {
    if (run_command(file_system(request), std::string_view(bytes, size))) {
      fuse_reply_write(request, size);
    } else {
      fuse_reply_err(request, EINVAL);
    }
    return;
  }
  Node* node = live_handle(request, ino, info);
  if (node == nullptr) return;
  const auto start = static_cast<std::size_t>(offset);
  if (node->data.size() < start + size) node->data.resize(start + size);
  node->data.replace(start, size, bytes, size);
  ::clock_gettime(CLOCK_REALTIME, &node->changed);
  fuse_reply_write(request, size);
}

void do_fsync(fuse_req_t request, fuse_ino_t ino, int, fuse_file_info* info) {
  flush(request, ino, info);
}

void do_release(fuse_req_t request, fuse_ino_t, fuse_file_info*) { fuse_reply_err(request, 0); }

void do_unlink(fuse_req_t request, fuse_ino_t parent, const char* name) {
  Node* directory = live_directory(request, parent);
  if (directory == nullptr) return;
  const auto it = directory->entries.find(name);
  if (it == directory->entries.end()) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  Node& node = file_system(request).at(it->second);
  if (node.is_directory()) {
    fuse_reply_err(request, EISDIR);
    return;
  }
  --node.links;
  directory->entries.erase(it);
  fuse_reply_err(request, 0);
}

void do_rmdir(fuse_req_t request, fuse_ino_t parent, const char* name) {
  Node* directory = live_directory(request, parent);
  if (directory == nullptr) return;
  const auto it = directory->entries.find(name);
  if (it == directory->entries.end()) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  Node& node = file_system(request).at(it->second);
  if (!node.is_directory()) {
    fuse_reply_err(request, ENOTDIR);
    return;
  }
  if (!node.entries.empty()) {
    fuse_reply_err(request, ENOTEMPTY);
    return;
  }
  node.links = 0;
  --directory->links;
  directory->entries.erase(it);
  fuse_reply_err(request, 0);
}

void do_rename(fuse_req_t request, fuse_ino_t parent, const char* name, fuse_ino_t new_parent,
               const char* new_name, unsigned int flags) {
  FileSystem& fs = file_system(request);
  if ((flags & ~static_cast<unsigned int>(RENAME_NOREPLACE)) != 0) {
    fuse_reply_err(request, EINVAL);  // exchange and whiteout are not needed here
    return;
  }
  if (live_directory(request, parent) == nullptr ||
      live_directory(request, new_parent) == nullptr) {
    return;
  }
  Node& from_directory = fs.at(parent);
  Node& to_directory = fs.at(new_parent);
  const auto source = from_directory.entries.find(name);
  if (source == from_directory.entries.end()) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  const fuse_ino_t moving = source->second;
  Node& moved = fs.at(moving);
  if (const auto target = to_directory.entries.find(new_name);
      target != to_directory.entries.end()) {
    if ((flags & RENAME_NOREPLACE) != 0) {
      fuse_reply_err(request, EEXIST);
      return;
    }
    if (target->second == moving) {
      fuse_reply_err(request, 0);
      return;
    }
    Node& replaced = fs.at(target->second);
    if (replaced.is_directory() != moved.is_directory()) {
      fuse_reply_err(request, replaced.is_directory() ? EISDIR : ENOTDIR);
      return;
    }
    if (replaced.is_directory()) {
      if (!replaced.entries.empty()) {
        fuse_reply_err(request, ENOTEMPTY);
        return;
      }
      replaced.links = 0;
      --to_directory.links;
    } else {
      --replaced.links;
    }
  }
  from_directory.entries.erase(source);
  to_directory.entries[new_name] = moving;
  if (moved.is_directory()) {
    --from_directory.links;
    ++to_directory.links;
  }
  fuse_reply_err(request, 0);
}

void do_link(fuse_req_t request, fuse_ino_t ino, fuse_ino_t new_parent, const char* new_name) {
  FileSystem& fs = file_system(request);
  Node* node = live_node(request, ino);
  if (node == nullptr) return;
  if (node->is_directory()) {
    fuse_reply_err(request, EPERM);
    return;
  }
  Node* directory = live_directory(request, new_parent);
  if (directory == nullptr) return;
  if (directory->entries.contains(new_name)) {
    fuse_reply_err(request, EEXIST);
    return;
  }
  directory->entries[new_name] = ino;
  ++node->links;
  reply_entry(request, ino, attributes_of(ino, fs.at(ino)));
}

void do_opendir(fuse_req_t request, fuse_ino_t ino, fuse_file_info* info) {
  if (live_directory(request, ino) == nullptr) return;
  info->fh = file_system(request).epoch;
  fuse_reply_open(request, info);
}

void do_readdir(fuse_req_t request, fuse_ino_t ino, size_t size, off_t offset,
                fuse_file_info* info) {
  Node* directory = live_handle(request, ino, info);
  if (directory == nullptr) return;
  std::vector<std::pair<std::string, struct stat>> listing;
  struct stat self {};
  self.st_ino = ino;
  self.st_mode = S_IFDIR;
  listing.emplace_back(".", self);
  listing.emplace_back("..", self);
  for (const auto& [name, child] : directory->entries) {
    struct stat attributes {};
    attributes.st_ino = child;
    attributes.st_mode = file_system(request).at(child).mode;
    listing.emplace_back(name, attributes);
  }
  std::string buffer(size, '\0');
  std::size_t used = 0;
  for (auto index = static_cast<std::size_t>(offset); index < listing.size(); ++index) {
    const auto& [name, attributes] = listing[index];
    const std::size_t needed =
        fuse_add_direntry(request, buffer.data() + used, size - used, name.c_str(), &attributes,
                          static_cast<off_t>(index + 1));
    if (needed > size - used) break;
    used += needed;
  }
  fuse_reply_buf(request, buffer.data(), used);
}

void do_releasedir(fuse_req_t request, fuse_ino_t, fuse_file_info*) { fuse_reply_err(request, 0); }

void do_fsyncdir(fuse_req_t request, fuse_ino_t ino, int, fuse_file_info* info) {
  flush(request, ino, info);
}

void do_statfs(fuse_req_t request, fuse_ino_t) {
  struct statvfs totals {};
  totals.f_bsize = totals.f_frsize = 4096;
  totals.f_blocks = totals.f_bfree = totals.f_bavail = 1 << 20;
  totals.f_files = totals.f_ffree = 1 << 20;
  totals.f_namemax = 255;
  fuse_reply_statfs(request, &totals);
}

fuse_lowlevel_ops operations() {
  fuse_lowlevel_ops ops{};
  ops.lookup = do_lookup;
  ops.getattr = do_getattr;
  ops.setattr = do_setattr;
  ops.mkdir = do_mkdir;
  ops.unlink = do_unlink;
  ops.rmdir = do_rmdir;
  ops.rename = do_rename;
  ops.link = do_link;
  ops.open = do_open;
  ops.read = do_read;
  ops.write = do_write;
  ops.release = do_release;
  ops.fsync = do_fsync;
  ops.opendir = do_opendir;
  ops.readdir = do_readdir;
  ops.releasedir = do_releasedir;
  ops.fsyncdir = do_fsyncdir;
  ops.statfs = do_statfs;
  ops.create = do_create;
  return ops;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s MOUNTPOINT\n", argv[0]);
    return 2;
  }
  // Said plainly here, so that a machine without FUSE fails the test with this line.
  const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (device < 0) {
    std::fprintf(stderr, "powercut_fs: cannot open the FUSE device /dev/fuse: %s\n",
                 std::strerror(errno));
    return 1;
  }
  ::close(device);

  FileSystem fs;
  const fuse_lowlevel_ops ops = operations();
  char* fuse_argv[] = {argv[0], nullptr};
  fuse_args args = FUSE_ARGS_INIT(1, fuse_argv);
  fuse_session* session = fuse_session_new(&args, &ops, sizeof ops, &fs);
  fuse_opt_free_args(&args);
  if (session == nullptr) return 1;
  int status = 1;
  if (fuse_set_signal_handlers(session) == 0) {
    if (fuse_session_mount(session, argv[1]) == 0) {
      std::printf("mounted\n");
      std::fflush(stdout);
      // The loop gives the number of the signal that ended it, or a negative error.
      status = fuse_session_loop(session) < 0 ? 1 : 0;
      fuse_session_unmount(session);
    } else {
      std::fprintf(stderr, "powercut_fs: cannot mount on %s\n", argv[1]);
    }
    fuse_remove_signal_handlers(session);
  }
  fuse_session_destroy(session);
  return status;
}
