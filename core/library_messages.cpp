#include <glib.h>
#include <libxml/globals.h>
#include <libxml/xmlerror.h>

#include <mutex>

#include "core/library_messages_internal.hpp"

namespace ashvelins::library_messages {
namespace {

void drop_log_message(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}
void drop_generic_error(void*, const char*, ...) {}
void drop_structured_error(void*, xmlErrorPtr) {}

}  // namespace

void silence() noexcept {
  static std::once_flag once;
  std::call_once(once, [] {
    const auto levels =
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
    // Some of libgsf's sources log without a domain of their own.
    for (const char* domain :
         {"libgsf", "libgsf:msole", "GLib", "GLib-GObject", static_cast<const char*>(nullptr)}) {
      g_log_set_handler(domain, levels, drop_log_message, nullptr);
    }
    // libxml2 keeps its error handlers per thread: these are the defaults of threads whose
    // state it has not set up yet.
    xmlThrDefSetGenericErrorFunc(nullptr, drop_generic_error);
    xmlThrDefSetStructuredErrorFunc(nullptr, drop_structured_error);
  });
  thread_local bool silenced = false;
  if (!silenced) {
    xmlSetGenericErrorFunc(nullptr, drop_generic_error);
    xmlSetStructuredErrorFunc(nullptr, drop_structured_error);
    silenced = true;
  }
}

}  // namespace ashvelins::library_messages
