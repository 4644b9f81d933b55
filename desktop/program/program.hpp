#pragma once

// The desktop application as one call, which the program's main makes with the page of
// desktop/ui and the start-up benchmark with its own page that carries a probe.

#include <functional>
#include <span>

#include "shell/call.hpp"
#include "shell/config.hpp"

namespace ashvelins::desktop::program {

struct ProgramParts {
  std::span<const shell::PageFile> page;  // the window's page files
  // Answers a command of the page before the page's commands do; true when it answered.
  std::function<bool(shell::Call&)> extra_command;
};

// Builds the application and runs it until it quits.
void run(int argc, char** argv, ProgramParts parts);

}  // namespace ashvelins::desktop::program
