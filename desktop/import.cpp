// Import into the vault: the review of a picked file's rows and adding the chosen ones.

#include "desktop/state.hpp"

namespace ashvelins::desktop {

Result<std::vector<mapping::ImportCandidate>> Core::import_review(const mapping::SheetMapping&) {
  return std::unexpected(std::string("Spreadsheets aren't available in this build yet."));
}

Result<std::size_t> Core::import_commit(std::span<const std::uint64_t>) {
  return std::unexpected(std::string("Spreadsheets aren't available in this build yet."));
}

}  // namespace ashvelins::desktop
