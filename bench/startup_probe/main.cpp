// The real application with the start-up benchmark's page, which carries a probe: the probe's
// reports go to standard output, one line each.

#include <cstdio>
#include <span>
#include <string_view>
#include <utility>

#include "desktop/program/program.hpp"
#include "shell/call.hpp"
#include "shell/config.hpp"

namespace shell = ashvelins::shell;

namespace startup_probe {
std::span<const shell::PageFile> page_files();
}  // namespace startup_probe

namespace {

[[nodiscard]] bool answer_startup_probe(shell::Call& call) {
  if (call.command() != "startup_probe") return false;
  const std::string_view report = call.arguments();
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  std::move(call).resolve("null");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ashvelins::desktop::program::run(
      argc, argv, {.page = startup_probe::page_files(), .extra_command = answer_startup_probe});
}
