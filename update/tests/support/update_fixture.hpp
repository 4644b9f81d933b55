#pragma once

// What the self-update tests share: a scratch folder, a test CA with a certificate for
// "localhost", minisign keys made by the minisign tool, the local HTTPS server
// (update_server.py) and small file helpers. Everything is made at test time in the scratch
// folder; the client trusts the test CA through the tests' own build of the transfer only.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/temp_dir.hpp"
#include "update/updater.hpp"

namespace ashvelins::update::testing {

namespace fs = std::filesystem;
using ashvelins::testing::TempDir;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Through the file's buffer: iterators over it make an optimising GCC warn of a null buffer.
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Single-quoted for /bin/sh.
inline std::string quoted(const std::string& text) {
  std::string result = "'";
  for (char c : text) {
    if (c == '\'') {
      result += "'\\''";
    } else {
      result += c;
    }
  }
  return result + "'";
}

inline void run(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  ASSERT_EQ(status, 0) << command;
}

// The exit status and everything written to standard output and error.
inline std::pair<int, std::string> run_capturing(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

inline std::string base64_of_file(const fs::path& path) {
  std::string output;
  FILE* pipe = ::popen(("base64 -w0 " + quoted(path.native())).c_str(), "r");
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

// Runs `work` as an ordinary user, whose folders' modes bind it as they never bind root: as
// root, in a child process as the user and group 65534 ("nobody"), once `folder` and all in it
// belong to that user; otherwise here. Answers what `work` answered.
inline std::string as_ordinary_user(const fs::path& folder,
                                    const std::function<std::string()>& work) {
  if (::geteuid() != 0) return work();
  run("chown -R 65534:65534 " + quoted(folder.native()));
  int result[2];
  if (::pipe(result) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(result[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
      ::_exit(1);
    }
    const std::string answer = work();
    const bool written =
        ::write(result[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(result[1]);
  std::string answer;
  char buffer[512];
  for (ssize_t n; (n = ::read(result[0], buffer, sizeof buffer)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(n));
  ::close(result[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the ordinary user's process failed";
  return answer;
}

// A minisign key pair without a password; `configured` is the form the updater takes.
struct SigningKey {
  fs::path secret;
  fs::path public_file;
  std::string configured;
};

inline SigningKey make_key(const fs::path& folder, const std::string& name) {
  SigningKey key{folder / (name + ".key"), folder / (name + ".pub"), {}};
  run("minisign -G -W -f -p " + quoted(key.public_file) + " -s " + quoted(key.secret));
  key.configured = base64_of_file(key.public_file);
  return key;
}

// Signs `file` and answers the manifest's form of the signature (base64 of the .minisig).
inline std::string sign(const SigningKey& key, const fs::path& file,
                        const std::string& trusted_comment, bool legacy = false) {
  const fs::path signature = file.native() + ".minisig";
  run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(key.secret) + " -m " +
      quoted(file) + " -x " + quoted(signature) + " -t " + quoted(trusted_comment));
  return base64_of_file(signature);
}

// The update server, started once per test program.
class UpdateServer {
 public:
  explicit UpdateServer(const fs::path& folder) : root_(folder / "www") {
    fs::create_directories(root_);
    const std::string ca_key = (folder / "ca.key").native();
    ca_ = folder / "ca.pem";
    const std::string key = (folder / "server.key").native();
    const std::string csr = (folder / "server.csr").native();
    const std::string cert = (folder / "server.pem").native();
    const std::string extensions = (folder / "server.ext").native();
    write_file(extensions, "subjectAltName=DNS:localhost\n");
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run("openssl req -x509" + ec + " -keyout " + ca_key + " -out " + ca_.native() +
        " -days 2 -subj /CN=update-test-ca -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign");
    run("openssl req" + ec + " -keyout " + key + " -out " + csr + " -subj /CN=localhost");
    run("openssl x509 -req -in " + csr + " -CA " + ca_.native() + " -CAkey " + ca_key +
        " -CAcreateserial -days 2 -out " + cert + " -extfile " + extensions);

    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::execl("/usr/bin/python3", "python3", UPDATE_SERVER_SCRIPT, root_.c_str(), cert.c_str(),
              key.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    port_ = line;
  }
  ~UpdateServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  [[nodiscard]] bool running() const { return !port_.empty(); }
  [[nodiscard]] const fs::path& root() const { return root_; }
  [[nodiscard]] const fs::path& ca() const { return ca_; }
  // "https://localhost:PORT" + path.
  [[nodiscard]] std::string url(const std::string& path,
                                const std::string& host = "localhost") const {
    return "https://" + host + ":" + port_ + path;
  }
  [[nodiscard]] std::string requests() const { return read_file(root_ / "requests.log"); }

 private:
  fs::path root_;
  fs::path ca_;
  pid_t pid_ = -1;
  std::string port_;
};

// A gzip tar archive written with libarchive, entry by entry, so that tests can make the
// archives a careless packer (or an attacker) would.
struct ArchiveEntry {
  enum class Type { File, Folder, Symlink, Hardlink, Fifo };
  Type type = Type::File;
  std::string name;
  std::string content_or_target;
  unsigned mode = 0644;
};

void write_archive(const fs::path& file, const std::vector<ArchiveEntry>& entries);

// The test environment: proxies off, the test CA trusted by the tests' transfer.
inline void trust_test_ca(const fs::path& ca) {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
  ::setenv("UPDATE_TEST_CA_FILE", ca.c_str(), 1);
}

// A test suite with the server, two signing keys and an installation folder "app" holding
// bin/program, all in one scratch folder per test program.
class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new TempDir();
    key_ = new SigningKey(make_key(scratch_->path(), "release"));
    other_key_ = new SigningKey(make_key(scratch_->path(), "other"));
    server_ = new UpdateServer(scratch_->path());
    trust_test_ca(server_->ca());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete other_key_;
    delete key_;
    delete scratch_;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->running());
    installation_ = scratch_->path() / "apps" / "app";
    fs::remove_all(installation_.parent_path());
    write_file(installation_ / "bin" / "program", "#!/bin/sh\necho old\n");
    fs::permissions(installation_ / "bin" / "program", fs::perms(0755));
    write_file(installation_ / "share" / "old-only.txt", "old");
  }

  static CheckerBuilder builder(const std::string& endpoint_path,
                                const std::string& current_version = "0.1.5") {
    CheckerBuilder builder(server_->url(endpoint_path), key_->configured, current_version,
                           scratch_->path() / "apps" / "app");
    builder.header("User-Agent", "UpdateTest/" + current_version);
    return builder;
  }
  // A manifest in the server's folder, reachable as /files/NAME.
  static void publish_manifest(const std::string& name, const std::string& json) {
    write_file(server_->root() / name, json);
  }
  // An Update for a package at /files/NAME with `signature`, as a check would give it.
  static Update update_for(const std::string& url_path, const std::string& version,
                           const std::string& signature, bool require_signed_version = true) {
    auto updater =
        builder("/files/latest.json").require_signed_version(require_signed_version).build();
    EXPECT_TRUE(updater);
    return Update(std::make_shared<const Settings>(updater->settings()), version, std::nullopt,
                  std::nullopt, server_->url(url_path), signature);
  }

  // Files under a folder, as "relative/path" -> contents ("-> target" for links).
  static std::map<std::string, std::string> tree(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const std::string name = entry.path().lexically_relative(folder).native();
      if (entry.is_symlink()) {
        files[name] = "-> " + fs::read_symlink(entry.path()).native();
      } else if (entry.is_regular_file()) {
        files[name] = read_file(entry.path());
      }
    }
    return files;
  }

  static inline TempDir* scratch_ = nullptr;
  static inline SigningKey* key_ = nullptr;
  static inline SigningKey* other_key_ = nullptr;
  static inline UpdateServer* server_ = nullptr;
  fs::path installation_;
};

}  // namespace ashvelins::update::testing
