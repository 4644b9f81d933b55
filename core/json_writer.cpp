#include "core/json_writer.hpp"

namespace ashvelins::json_writer {

std::string message(WriteError error) {
  switch (error) {
    case WriteError::ill_formed_utf8:
      return "A text is not valid UTF-8 and cannot be written as JSON.";
  }
  return {};
}

}  // namespace ashvelins::json_writer
