#pragma once

// Native file dialogs (GtkFileChooserNative), modal to the application's window. Called
// from a worker, they block it while the dialog runs on the main thread; called on the main
// thread, they run the dialog in a nested loop.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ashvelins::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; matched ignoring letter case
};

struct OpenFileDialog {
  std::string title;
  std::vector<FileFilter> filters;
};

struct SaveFileDialog {
  std::string title;
  std::string suggested_name;
  std::vector<FileFilter> filters;
};

// The chosen file, or nothing when the user cancelled or chose something that is not a
// local file.
[[nodiscard]] std::optional<std::filesystem::path> choose_file(const OpenFileDialog& dialog);
[[nodiscard]] std::optional<std::filesystem::path> choose_save_path(const SaveFileDialog& dialog);

}  // namespace ashvelins::shell
