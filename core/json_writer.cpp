/*
 * Turns a refused-text error from the JSON writer into the sentence shown to the user.
 */
#include "core/json_writer.hpp"

namespace ashvelins::json_writer {

std::string message(const WriteError& error) {
  switch (error.kind) {
    case WriteError::Kind::IllFormedUtf8:
      return "A text is not valid UTF-8 and cannot be written as JSON.";
  }
  // Reached only for a kind value outside the enumeration, which yields an empty message.
  return {};
}

}  // namespace ashvelins::json_writer
