// Many threads on one Core at once, as the page's task commands, the idle lock and the
// extension bridge use it: lists, saves, edits, deletes, import reviews, locks, unlocks and state
// views, a few thousand operations in all. Each worker owns its own logins, so it knows exactly
// what the list must show it at every moment, locks and unlocks included; at the end the vault in
// memory and the vault on disk must be the same. Run under ThreadSanitizer by scripts/test.sh.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/fsutil.hpp"
#include "core/protocol.hpp"
#include "core/vault_internal.hpp"
#include "desktop/app/state.hpp"
#include "desktop/app/state_internal.hpp"
#include "desktop_test_support/core_fixture.hpp"
#include "test_support/vault_fixtures.hpp"

namespace ashvelins::desktop {
namespace {

constexpr int worker_count = 4;
constexpr int operations_per_worker = 300;

class Concurrency : public testing::CoreTest {
 protected:
  // One worker: its own logins (id -> title), changed only by this thread.
  void work(int worker) {
    std::mt19937 random(static_cast<unsigned>(worker) + 1);
    std::map<std::string, std::string> mine;
    const std::string prefix = "w" + std::to_string(worker) + "-";
    int serial = 0;
    const auto any_of_mine = [&] {
      auto it = mine.begin();
      std::advance(it, static_cast<long>(random() % mine.size()));
      return it;
    };
    // A locked vault is unlocked again by whoever meets it first.
    const auto reopen_if_locked = [&](const AppError& error) {
      if (error.kind != AppError::Kind::Locked) {
        fail("worker " + std::to_string(worker) + ": " + message(error));
        return;
      }
      std::lock_guard one_at_a_time(reopen_mutex_);
      if (core_->state_view().lock != LockState::unlocked) unlock();
    };

    for (int op = 0; op < operations_per_worker && !failed_; ++op) {
      const auto choice = static_cast<unsigned>(random() % 1000);
      if (choice < 300) {
        const auto rows = list_entries(*core_, prefix);
        if (!rows) {
          reopen_if_locked(rows.error());
          continue;
        }
        std::map<std::string, std::string> seen;
        for (const EntryRow& row : *rows) seen[std::string(row.id)] = row.title;
        if (seen != mine) fail("worker " + std::to_string(worker) + " lost a login");
      } else if (choice < 550 || mine.empty()) {
        EntryInput input;
        input.title = SecretString(prefix + std::to_string(serial++));
        input.password = SecretString("pw");
        const auto saved = core_->save_entry(input);
        if (!saved) {
          reopen_if_locked(saved.error());
          continue;
        }
        mine[std::string(saved->view())] = input.title.view();
      } else if (choice < 650) {
        const auto it = any_of_mine();
        EntryInput input;
        input.id = SecretString(it->first);
        input.title = SecretString(prefix + std::to_string(serial++) + "e");
        const auto saved = core_->save_entry(input);
        if (!saved) {
          reopen_if_locked(saved.error());
          continue;
        }
        it->second = input.title.view();
      } else if (choice < 750) {
        const auto it = any_of_mine();
        const auto deleted = core_->delete_entry(it->first);
        if (!deleted) {
          reopen_if_locked(deleted.error());
          continue;
        }
        mine.erase(it);
      } else if (choice < 840) {
        const AppStateView view = core_->state_view();
        // One moment: a locked vault shows no logins, an open one at least this worker's.
        if (view.lock == LockState::unlocked ? view.entry_count < mine.size()
                                             : view.entry_count != 0) {
          fail("state view mixed two moments");
        }
        (void)to_json(view);
      } else if (choice < 850) {
        // An import review names exactly the logins the vault holds at its moment: the
        // duplicate keys it keeps must follow every save and delete of the others.
        const auto review = core_->import_review(import_matching());
        if (!review) {
          if (review.error().kind == AppError::Kind::ChooseFileFirst) pick_import_file();
          continue;
        }
        ++reviews_;
        std::set<std::string> titles;
        for (const auto& [id, title] : mine) titles.insert(title);
        for (const mapping::ImportCandidate& candidate : *review) {
          if (!candidate.title.starts_with(prefix)) continue;
          if (candidate.duplicate_of.has_value() != titles.contains(std::string(candidate.title))) {
            fail("import review against an old vault");
          }
        }
      } else if (choice < 995) {
        if (mine.empty()) continue;
        const auto it = any_of_mine();
        const auto view = core_->get_entry(it->first);
        if (!view) {
          reopen_if_locked(view.error());
        } else if (view->title.view() != it->second) {
          fail("detail shows an old title");
        }
      } else if (choice < 997) {
        // An unlock while the vault is open and the others keep saving: the vault it reads
        // may be older than the open one by the time its key is derived.
        unlock();
      } else {
        core_->lock();
      }
    }
    std::lock_guard guard(expected_mutex_);
    expected_.insert(mine.begin(), mine.end());
  }

  // A file with a row for every title the workers may save first, picked for import.
  void pick_import_file() {
    if (!std::filesystem::exists(import_file())) {
      std::ofstream out(import_file());
      out << "Title,Password\n";
      for (int worker = 0; worker < worker_count; ++worker) {
        for (int serial = 0; serial < 100; ++serial) {
          out << "w" << worker << "-" << serial << ",pw\n";
        }
      }
    }
    const auto picked = core_->inspect_file(import_file().native(), std::nullopt);
    if (!picked) fail("pick: " + message(picked.error()));
  }
  [[nodiscard]] std::filesystem::path import_file() const { return files_ / "logins.csv"; }
  static mapping::SheetMapping import_matching() {
    return {"logins", 0, {{0, "", mapping::Field::title}, {1, "", mapping::Field::password}}};
  }

  void unlock() {
    ++unlocks_;
    const auto unlocked = core_->vault_unlock(SecretString(testing::master_password));
    if (!unlocked) fail("unlock: " + message(unlocked.error()));
  }

  void fail(const std::string& what) {
    failed_ = true;
    ADD_FAILURE() << what;
  }

  testing::TempDir files_;
  std::atomic<bool> failed_{false};
  std::atomic<int> unlocks_{0};
  std::atomic<int> reviews_{0};
  std::mutex reopen_mutex_;
  std::mutex expected_mutex_;
  std::map<std::string, std::string> expected_;
};

TEST_F(Concurrency, ThreadsSeeOneConsistentStateAndMemoryAndDiskAgreeAtTheEnd) {
  create_vault();
  pick_import_file();
  std::atomic<bool> done{false};
  // The idle lock and the page's reads run beside the workers the whole time.
  std::thread watcher([&] {
    for (int round = 1; !done; ++round) {
      // Now and then the user has been away for the whole idle time.
      const std::int64_t away = round % 2048 == 0 ? 15 * 60 : 0;
      (void)core_->lock_if_idle(time_.now + away);
      (void)to_json(core_->state_view());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<std::thread> workers;
  for (int worker = 0; worker < worker_count; ++worker) {
    workers.emplace_back([this, worker] { work(worker); });
  }
  for (std::thread& thread : workers) thread.join();
  done = true;
  watcher.join();
  ASSERT_FALSE(failed_);
  EXPECT_GT(unlocks_, 0);  // the unlock paths ran among the others
  EXPECT_GT(reviews_, 0);  // and so did import reviews

  if (core_->state_view().lock != LockState::unlocked) {
    ASSERT_TRUE(core_->vault_unlock(SecretString(testing::master_password)).has_value());
  }
  const auto in_memory = with_state(*core_, [](CoreState& s) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& e : s.open_vault()->data.entries) {
      entries.emplace_back(e.id.view(), e.title.view());
    }
    return entries;
  });
  const auto from_disk = vault::VaultStore(vault_path()).unlock(testing::master_password);
  ASSERT_TRUE(from_disk.has_value());
  std::vector<std::pair<std::string, std::string>> on_disk;
  for (const auto& e : from_disk->vault.data.entries)
    on_disk.emplace_back(e.id.view(), e.title.view());
  EXPECT_EQ(in_memory, on_disk);
  EXPECT_EQ((std::map<std::string, std::string>(in_memory.begin(), in_memory.end())), expected_);
}

// The save's write, held at a gate: the whole time it waits for the disk.
std::atomic<bool> write_reached{false};
std::atomic<bool> write_gate_open{false};

int wait_at_gate(vault::detail::Step step) {
  if (step != vault::detail::Step::SaveWriteNew) return 0;
  write_reached = true;
  write_reached.notify_all();
  write_gate_open.wait(false);
  return 0;
}

// While a save is held in its write, the page's quick commands answer at once (the state as
// changed, the list with the new login, the detail), and so does locking; the save then
// finishes with the vault closed, and the file holds its login.
TEST_F(Concurrency, QuickCommandsAnswerWhileASaveWaitsForTheDisk) {
  create_vault();
  write_reached = false;
  write_gate_open = false;
  std::optional<Result<SecretString>> saved;
  std::thread saver([&] {
    vault::detail::step_hook = wait_at_gate;
    EntryInput input;
    input.title = SecretString("Written while the window waits");
    input.password = SecretString("pw");
    saved = core_->save_entry(input);
    vault::detail::step_hook = nullptr;
  });
  write_reached.wait(false);
  // Opens the gate after half a minute, so that a command that waits for the save ends the test
  // with a failure rather than hanging it.
  std::atomic<bool> answered{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 300 && !answered; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    write_gate_open = true;
    write_gate_open.notify_all();
  });

  const AppStateView view = core_->state_view();
  const auto rows = list_entries(*core_, "");
  const auto listed_json = core_->list_entries_json("written");
  const std::string id = rows && rows->size() == 1 ? std::string((*rows)[0].id) : std::string();
  const auto detail = core_->get_entry(id);
  core_->lock();
  const AppStateView after_lock = core_->state_view();
  const bool answered_before_the_write = !write_gate_open;
  answered = true;
  watchdog.join();
  // As the application does before it ends: the save finishes its file first.
  core_->wait_for_vault_writes();
  const auto on_disk = vault::VaultStore(vault_path()).unlock(testing::master_password);
  saver.join();

  EXPECT_TRUE(answered_before_the_write);
  EXPECT_EQ(view.lock, LockState::unlocked);
  EXPECT_EQ(view.entry_count, 1U);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1U);
  EXPECT_EQ((*rows)[0].title, "Written while the window waits");
  ASSERT_TRUE(listed_json.has_value());
  EXPECT_NE(listed_json->view().find("Written while the window waits"), std::string_view::npos);
  ASSERT_TRUE(detail.has_value()) << message(detail.error());
  EXPECT_EQ(detail->title.view(), "Written while the window waits");
  EXPECT_EQ(after_lock.lock, LockState::locked);
  ASSERT_TRUE(saved.has_value());
  ASSERT_TRUE(saved->has_value()) << message(saved->error());
  ASSERT_TRUE(on_disk.has_value());
  EXPECT_EQ(on_disk->vault.data.entries.size(), 1U);

  ASSERT_TRUE(core_->vault_unlock(SecretString(testing::master_password)).has_value());
  EXPECT_EQ(list_entries(*core_, "")->size(), 1U);
  EXPECT_EQ(core_->get_entry(id)->title.view(), "Written while the window waits");
}

// A settings write held at a gate once its bytes are flushed, before they replace the file.
std::atomic<bool> settings_write_reached{false};
std::atomic<bool> settings_gate_open{false};

void wait_at_settings_gate(fsutil::detail::Event event, const std::filesystem::path& path) {
  if (event != fsutil::detail::Event::sync_file ||
      !path.filename().native().starts_with(".settings.json.tmp-")) {
    return;
  }
  settings_write_reached = true;
  settings_write_reached.notify_all();
  settings_gate_open.wait(false);
}

// Every operation that writes the settings from another thread than the window's: while its
// write waits for the disk, the page's quick commands answer at once, and so does a request of
// a browser the extension bridge knows; the file then holds the change.
TEST_F(Concurrency, QuickCommandsAnswerWhileASettingsWriteWaitsForTheDisk) {
  const protocol::Caller chrome{protocol::Browser::chrome,
                                std::string(protocol::chrome_allowed_origins().front())};
  const protocol::Caller firefox{protocol::Browser::firefox,
                                 std::string(protocol::firefox_allowed_addon_id())};
  const protocol::Request status{"s1", protocol::StatusRequest{}};
  struct Writer {
    const char* name;
    std::function<Result<void>(Core&)> write;
    const char* written;  // what the settings file holds afterwards
  };
  const std::vector<Writer> writers{
      {"an unlock",
       [](Core& core) { return core.vault_unlock(SecretString(testing::master_password)); },
       R"("mode": "vault")"},
      {"a new browser's first request",
       [&](Core& core) -> Result<void> {
         (void)core.handle_extension_request(chrome, status, nullptr);
         return {};
       },
       R"("chrome")"},
      {"a choice of preferences",
       [](Core& core) { return core.set_preferences(240, std::nullopt, std::nullopt, false); },
       R"("idle_lock_minutes": 240)"},
  };
  create_vault();
  add("Listed");
  (void)core_->handle_extension_request(firefox, status, nullptr);  // a browser known before
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.name);
    core_->lock();

    settings_write_reached = false;
    settings_gate_open = false;
    std::optional<Result<void>> written;
    std::thread other([&] {
      fsutil::detail::event_observer = wait_at_settings_gate;
      written = writer.write(*core_);
      fsutil::detail::event_observer = nullptr;
    });
    settings_write_reached.wait(false);
    std::atomic<bool> answered{false};
    std::thread watchdog([&] {
      for (int i = 0; i < 300 && !answered; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      settings_gate_open = true;
      settings_gate_open.notify_all();
    });

    const AppStateView view = core_->state_view();
    const auto listed = core_->list_entries_json("");
    core_->dismiss_notice();
    const auto at_once = core_->try_handle_extension_request(firefox, status);
    const bool answered_before_the_write = !settings_gate_open;
    answered = true;
    watchdog.join();
    other.join();

    EXPECT_TRUE(answered_before_the_write);
    EXPECT_EQ(view.lock == LockState::unlocked, listed.has_value());
    EXPECT_TRUE(at_once.has_value());
    ASSERT_TRUE(written.has_value());
    EXPECT_TRUE(written->has_value()) << message(written->error());
    std::ifstream file(settings_path());
    std::ostringstream contents;  // not through iterators, of which GCC warns when optimising
    contents << file.rdbuf();
    const std::string text = std::move(contents).str();
    EXPECT_NE(text.find(writer.written), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace ashvelins::desktop
