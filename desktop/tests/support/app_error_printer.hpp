#pragma once

// How a failed check shows an application error: its kind's number and its text.

#include <ostream>

#include "desktop/app/app_error.hpp"

namespace ashvelins::desktop {

inline void PrintTo(const AppError& error, std::ostream* out) {
  *out << "AppError " << static_cast<int>(error.kind) << " \"" << message(error) << '"';
}

}  // namespace ashvelins::desktop
