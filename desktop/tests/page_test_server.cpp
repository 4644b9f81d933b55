// The page test server: the real dispatcher over a real Core in the data directory named by
// ASHVELINS_DATA_DIR, served over loopback HTTP for desktop/ui/tests/page_test.js, with
// doubles for the outside world (dialogs, opener, clipboard, updater, store pages) and
// control routes through which the test drives them. Test code only; the protocol is written
// down in desktop/ui/tests/README.md.
//
// One thread per connection, blocking I/O: a request is read whole, answered, and the
// connection kept for the next. Quick commands run one at a time under one lock, as on the
// application's main thread; task commands run on threads of their own.

#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Asio's reactor path makes an optimising GCC 12 warn inside Asio's scheduler (see
// desktop/browser/ipc_server.cpp): kept to Asio's headers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <asio.hpp>
#pragma GCC diagnostic pop
#include <nlohmann/json.hpp>

#include "core/paths.hpp"
#include "core/protocol.hpp"
#include "core/vault.hpp"
#include "desktop/app/state.hpp"
#include "desktop/app/state_view.hpp"
#include "desktop/browser/browser_integration.hpp"
#include "desktop/browser/ipc_server.hpp"
#include "desktop/commands/command_arguments.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop_test_support/command_doubles.hpp"
#include "page_test_updater.hpp"

namespace {

using namespace ashvelins;
using namespace ashvelins::desktop;
using namespace ashvelins::desktop::commands;
using asio::ip::tcp;
using nlohmann::json;

// ---- The outside world's doubles ----

class Events {
 public:
  void emit(std::string_view event, std::string_view payload) {
    std::lock_guard guard(mutex_);
    messages_.push_back("event: " + std::string(event) + "\ndata: " + std::string(payload) +
                        "\n\n");
    changed_.notify_all();
  }
  // Blocks until message `index` exists, then gives it.
  std::string wait(std::size_t index) {
    std::unique_lock guard(mutex_);
    changed_.wait(guard, [&] { return messages_.size() > index; });
    return messages_[index];
  }
  std::size_t count() {
    std::lock_guard guard(mutex_);
    return messages_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
};

// The purpose the page named for an open dialog, from its title.
std::string purpose_of(std::string_view title) {
  static const std::map<std::string_view, std::string_view> purposes{
      {"Choose your password spreadsheet", "excel"},
      {"Choose a spreadsheet to import", "import"},
      {"Choose an Ashvelins backup", "backup"}};
  const auto purpose = purposes.find(title);
  return std::string(purpose == purposes.end() ? title : purpose->second);
}

// The dialogs shown, as the control route reports them.
json dialogs_asked(const testing::ScriptedDialogs& dialogs) {
  json asked = json::array();
  for (const testing::DialogShown& shown : dialogs.shown()) {
    if (shown.kind == "open") {
      asked.push_back({{"command", "pick_file"}, {"purpose", purpose_of(shown.title)}});
    } else {
      asked.push_back({{"command", "pick_backup_destination"}});
    }
  }
  return asked;
}

// Updates without a network: nothing new, and an installation that cannot start.
class OfflineUpdater final : public Updater {
 public:
  Result<std::optional<std::string>> check_for_update() override {
    return std::optional<std::string>();
  }
  Result<void> install_update() override {
    return fail(testing::failure_with_text("No update to install."));
  }
};

// Answers the test scripted for the next call of a command of the outside world. The update
// and browser-list commands are answered in their place; the commands that also change Core
// (browser_install, browser_remove, browser_open_store) run, and only their call of the
// browser integration takes the scripted outcome.
class Script {
 public:
  static bool answered_in_place(std::string_view command) {
    static constexpr std::string_view names[] = {"check_for_update", "install_update",
                                                 "browser_apps", "browser_status"};
    return std::ranges::find(names, command) != std::end(names);
  }
  static bool allowed(std::string_view command) {
    static constexpr std::string_view names[] = {
        "check_for_update", "install_update", "browser_apps",      "browser_status",
        "browser_install",  "browser_remove", "browser_open_store"};
    return std::ranges::find(names, command) != std::end(names);
  }
  void add(const std::string& command, json outcome) {
    std::lock_guard guard(mutex_);
    next_[command].push_back(std::move(outcome));
  }
  std::optional<json> take(const std::string& command) {
    std::lock_guard guard(mutex_);
    auto found = next_.find(command);
    if (found == next_.end() || found->second.empty()) return std::nullopt;
    json outcome = std::move(found->second.front());
    found->second.pop_front();
    return outcome;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::deque<json>> next_;
};

// The application's own browser integration, inside the test's temporary HOME (so it finds
// no profile folder unless a test makes one), with the test's scripted outcomes first. A store
// page is never opened: that would start a real browser.
class TemporaryHomeBrowsers final : public BrowserIntegration {
 public:
  explicit TemporaryHomeBrowsers(Script& script) : script_(script) {}

  static std::unexpected<AppError> scripted_failure(const json& scripted) {
    return fail(testing::failure_with_text(scripted["error"]));
  }
  Result<std::string> list_browser_apps() override {
    return browser::to_json(browser::list_browser_apps());
  }
  Result<std::string> status() override { return browser::to_json(browser::status()); }
  Result<std::string> install_manifests() override {
    if (auto scripted = script_.take("browser_install")) {
      if (scripted->contains("error")) return scripted_failure(*scripted);
      return (*scripted)["result"].dump();
    }
    auto rows = browser::install_manifests();
    if (!rows) return std::unexpected(std::move(rows.error()));
    return browser::to_json(*rows);
  }
  Result<void> remove_manifests() override {
    if (auto scripted = script_.take("browser_remove")) {
      if (scripted->contains("error")) return scripted_failure(*scripted);
      return {};
    }
    return browser::remove_manifests();
  }
  Result<void> open_store_page(std::string_view) override {
    if (auto scripted = script_.take("browser_open_store")) {
      if (scripted->contains("error")) return scripted_failure(*scripted);
      return {};
    }
    return fail(testing::failure_with_text("The page test server opens no store page."));
  }

 private:
  Script& script_;
};

// ---- The server ----

struct Request {
  std::string method;
  std::string path;
  std::string body;
};

struct Server {
  std::shared_ptr<Core> core;
  std::atomic<std::int64_t> clock_offset{0};
  Events events;
  std::shared_ptr<testing::RecordingClipboard> clipboard =
      std::make_shared<testing::RecordingClipboard>();
  std::shared_ptr<testing::RecordingOpener> opener = std::make_shared<testing::RecordingOpener>();
  std::shared_ptr<testing::ScriptedDialogs> dialogs = std::make_shared<testing::ScriptedDialogs>();
  Script script;
  Outside outside;
  std::mutex main_thread;  // quick commands run one at a time, as on the main thread
};

// The answer body of one command call, waited for by the connection's thread.
class PromisedAnswer final : public Answer {
 public:
  explicit PromisedAnswer(std::promise<std::string> promise) : promise_(std::move(promise)) {}
  void resolve(std::string_view json_text) override {
    // One copy of the result: a list of 10,000 logins is megabytes.
    constexpr std::string_view head = R"({"ok":true,"result":)";
    std::string body;
    body.reserve(head.size() + json_text.size() + 1);
    body.append(head).append(json_text).push_back('}');
    promise_.set_value(std::move(body));
  }
  void reject(std::string_view message) override {
    promise_.set_value(json{{"ok", false}, {"error", message}}.dump());
  }

 private:
  std::promise<std::string> promise_;
};

std::string invoke(Server& server, const std::string& body) {
  // The body is {"command": name, "args": object}, read with the dispatcher's own reader so
  // that the arguments reach it as the page's text.
  const auto parsed = Arguments::parse("invoke", body);
  if (!parsed) return json{{"ok", false}, {"error", parsed.error()}}.dump();
  const auto name = parsed->text("command");
  if (!name) return json{{"ok", false}, {"error", name.error()}}.dump();
  const std::string command(name->view());
  const std::optional<JsonValue> args = parsed->optional_value("args");

  if (Script::answered_in_place(command)) {
    if (std::optional<json> scripted = server.script.take(command)) {
      if (scripted->contains("error"))
        return json{{"ok", false}, {"error", (*scripted)["error"]}}.dump();
      return json{{"ok", true}, {"result", (*scripted)["result"]}}.dump();
    }
  }

  std::promise<std::string> promise;
  std::future<std::string> answered = promise.get_future();
  CommandCall call{command, SecretString(args ? args->raw : std::string_view("{}")),
                   std::make_unique<PromisedAnswer>(std::move(promise))};
  bool handled = false;
  {
    std::lock_guard guard(server.main_thread);
    handled = invoke_handler(server.outside, std::move(call));
  }
  if (!handled) {
    return json{{"ok", false}, {"error", "Unknown command " + command + "."}}.dump();
  }
  return answered.get();
}

// One request from "the extension": the envelope that the host would relay for the first
// allowed extension of the browser, judged and answered as the socket server does for a peer
// that passed the peer check, then the state-changed notification that follows every request.
std::string extension_request(Server& server, const json& body) {
  const std::string browser = body.at("browser");
  const protocol::Caller caller =
      browser == "firefox"
          ? protocol::Caller{protocol::Browser::firefox, protocol::firefox_allowed_addon_id()}
          : protocol::Caller{protocol::Browser::chrome, protocol::chrome_allowed_origins().front()};
  const std::string frame = protocol::make_envelope(caller, body.at("request")).dump();
  browser::FrameVerdict verdict = browser::judge_frame(as_bytes(frame), /*trusted=*/true);
  SecretString reply;
  if (auto* refusal = std::get_if<SecretString>(&verdict)) {
    reply = std::move(*refusal);
  } else {
    const auto& envelope = std::get<protocol::Envelope>(verdict);
    reply = server.core->handle_extension_request(
        envelope.caller, envelope.request, [&server](SecretString text, std::uint32_t seconds) {
          return copy_to_clipboard(server.clipboard, std::move(text), seconds,
                                   server.outside.sleep);
        });
    server.events.emit("state-changed", "null");
  }
  return R"({"reply":)" + std::string(reply.view()) + "}";
}

std::optional<std::string> control(Server& server, const Request& request) {
  const json body = request.body.empty() ? json::object() : json::parse(request.body);
  const std::string route = request.method + " " + request.path;
  if (route == "POST /control/dialogs") {
    for (const json& answer : body.at("answers")) {
      server.dialogs->add_answer(
          answer.is_string() ? std::optional(std::filesystem::path(answer.get<std::string>()))
                             : std::nullopt);
    }
    return R"({"ok":true})";
  }
  if (route == "GET /control/dialogs")
    return json{{"asked", dialogs_asked(*server.dialogs)}}.dump();
  if (route == "POST /control/clock") {
    server.clock_offset += body.at("advance_seconds").get<std::int64_t>();
    std::lock_guard guard(server.main_thread);
    const bool locked = server.core->lock_if_idle(server.core->time().now_unix());
    if (locked) server.events.emit("state-changed", "null");
    return json{{"locked", locked}}.dump();
  }
  if (route == "POST /control/update") {
    const json& status = body.at("status");
    const std::string kind = status.at("state");
    UpdateStatus update = UpdateUnknown{};
    auto text = [&](const char* key) { return status.value(key, std::string()); };
    if (kind == "checking") update = UpdateChecking{};
    if (kind == "up_to_date") update = UpdateUpToDate{text("checked_at")};
    if (kind == "available") {
      update =
          UpdateAvailable{text("version"), status.contains("notes") && status["notes"].is_string()
                                               ? std::optional(text("notes"))
                                               : std::nullopt};
    }
    if (kind == "installing") update = UpdateInstalling{text("version")};
    if (kind == "failed") update = UpdateFailed{text("version"), text("message")};
    (void)server.core->set_update_status(std::move(update));
    server.events.emit("state-changed", "null");
    return R"({"ok":true})";
  }
  if (route == "POST /control/emit") {
    server.events.emit(body.at("event").get<std::string>(), body.at("payload").dump());
    return R"({"ok":true})";
  }
  if (route == "POST /control/answer") {
    const std::string command = body.at("command");
    if (!Script::allowed(command)) return json{{"ok", false}, {"error", "not scriptable"}}.dump();
    server.script.add(command, body);
    return R"({"ok":true})";
  }
  if (route == "GET /control/opened") return json{{"urls", server.opener->opened()}}.dump();
  if (route == "GET /control/clipboard") {
    const std::optional<SecretString> text = server.clipboard->read_text();
    return json{{"text", text ? json(std::string(text->view())) : json(nullptr)}}.dump();
  }
  if (route == "POST /control/extension") return extension_request(server, body);
  return std::nullopt;
}

// Reads one request; nothing when the peer closed the connection.
std::optional<Request> read_request(tcp::socket& socket, asio::streambuf& buffer) {
  asio::error_code error;
  const std::size_t head_size = asio::read_until(socket, buffer, "\r\n\r\n", error);
  if (error) return std::nullopt;
  std::string head(asio::buffers_begin(buffer.data()),
                   asio::buffers_begin(buffer.data()) + static_cast<std::ptrdiff_t>(head_size));
  buffer.consume(head_size);
  Request request;
  std::istringstream lines(head);
  std::string line;
  std::getline(lines, line);
  std::istringstream first(line);
  first >> request.method >> request.path;
  std::size_t length = 0;
  while (std::getline(lines, line)) {
    std::string lower(line);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.starts_with("content-length:")) length = std::stoul(lower.substr(15));
  }
  if (buffer.size() < length) {
    asio::read(socket, buffer, asio::transfer_exactly(length - buffer.size()), error);
    if (error) return std::nullopt;
  }
  request.body.assign(asio::buffers_begin(buffer.data()),
                      asio::buffers_begin(buffer.data()) + static_cast<std::ptrdiff_t>(length));
  buffer.consume(length);
  return request;
}

bool write_response(tcp::socket& socket, int status, const std::string& body) {
  const std::string head =
      "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: keep-alive\r\n\r\n";
  asio::error_code error;
  asio::write(socket, std::array{asio::buffer(head), asio::buffer(body)}, error);
  return !error;
}

void stream_events(Server& server, tcp::socket& socket) {
  asio::error_code error;
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
      "Connection: close\r\n\r\n: connected\n\n";
  asio::write(socket, asio::buffer(head), error);
  for (std::size_t next = server.events.count(); !error; ++next) {
    const std::string message = server.events.wait(next);
    asio::write(socket, asio::buffer(message), error);
  }
}

void serve(Server& server, tcp::socket socket) {
  asio::streambuf buffer;
  while (std::optional<Request> request = read_request(socket, buffer)) {
    if (request->method == "GET" && request->path == "/events") {
      stream_events(server, socket);
      return;
    }
    std::optional<std::string> answer;
    try {
      if (request->method == "POST" && request->path == "/invoke") {
        answer = invoke(server, request->body);
      } else if (request->path.starts_with("/control/")) {
        answer = control(server, *request);
      }
    } catch (const std::exception& error) {
      answer = json{{"ok", false}, {"error", error.what()}}.dump();
    }
    if (!write_response(socket, answer ? 200 : 404, answer.value_or(R"({"error":"not found"})"))) {
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  unsigned short port = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--port")
      port = static_cast<unsigned short>(std::stoi(argv[i + 1]));
  }
  // SIGTERM ends the program; it is waited for on the main thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  static Server server;
  std::filesystem::create_directories(paths::data_dir());
  TimeSource time = TimeSource::system();
  time.now_unix = [] { return now_unix() + server.clock_offset.load(); };
  server.core =
      Core::create(paths::settings_path(), paths::vault_path(), vault::default_kdf_params, time);
  server.outside = Outside{
      .core = server.core,
      .spawn = [](std::move_only_function<void()> task) { std::thread(std::move(task)).detach(); },
      .emit = [](std::string_view event,
                 std::string_view payload) { server.events.emit(event, payload); },
      .clipboard = server.clipboard,
      .opener = server.opener,
      .dialogs = server.dialogs,
      .browsers = std::make_shared<TemporaryHomeBrowsers>(server.script),
      .updater = std::make_shared<OfflineUpdater>(),
  };
  // A test that names an update server gets the application's real updater.
  if (auto updater = page_test::updater_from_environment(server.core, server.outside.emit)) {
    server.outside.updater = std::move(updater);
  }

  asio::io_context context;
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  std::cout << "PORT " << acceptor.local_endpoint().port() << std::endl;
  std::thread([&acceptor] {
    for (;;) {
      asio::error_code error;
      tcp::socket socket = acceptor.accept(error);
      if (error) continue;
      std::thread(serve, std::ref(server), std::move(socket)).detach();
    }
  }).detach();

  int received = 0;
  sigwait(&signals, &received);
  std::_Exit(0);
}
