/*
 * Starts the desktop program with the built-in page files and no extra command handler.
 */
#include "desktop/program/app_config.hpp"
#include "desktop/program/program.hpp"

int main(int argc, char** argv) {
  using namespace ashvelins::desktop;
  program::run(argc, argv, {.page = config::page_files(), .extra_command = nullptr});
}
