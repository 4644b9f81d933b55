// ashvelins-native-host: started by the browser for the extension's native messages. The
// browser's arguments name the caller; standard input and output carry the frames; nothing is
// written to standard error. Every way out of the loop ends with status 0.

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/platform.hpp"
#include "core/paths.hpp"
#include "core/protocol.hpp"
#include "native-host/host.hpp"
#include "native-host/launch.hpp"
#include "native-host/relay.hpp"

namespace {

void ignore_signal(int number) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(number, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ashvelins;
  // A browser that closed our standard output must end in a failed write, not in SIGPIPE;
  // the application started for open_app is never waited for, so the system reaps it.
  ignore_signal(SIGPIPE);
  ignore_signal(SIGCHLD);
  // A relayed reply may carry a password: a crash leaves no core file. The host stays
  // dumpable: the application's check of its peer reads this process's /proc entry, which
  // the kernel closes to the user's own processes once a process is not. On failure the host
  // still serves rather than fail the browser's every request.
  (void)platform::forbid_core_files();

  const std::vector<std::string> args(argv, argv + argc);
  protocol::FdStream input(STDIN_FILENO);
  protocol::FdStream output(STDOUT_FILENO);
  const host::HostIo io{
      .input = input,
      .output = output,
      .connect_app =
          [] {
            return host::connect_app_socket(paths::ipc_socket_path(), host::app_socket_timeout);
          },
      .launch_app = host::launch_desktop_app,
  };
  host::run_host(args, io);
  return 0;
}
