#pragma once

// libxml2 tells only the thread's error handler, not the parser, when it cannot convert bytes
// from the declared encoding, and goes on without them: what it reads then depends on where
// the input was cut into pieces. A watch held while libxml2 parses notes such a failure (or a
// failed read of the input), which the caller takes as broken XML. For the readers' sources
// only: it brings libxml2's headers with it.

#include <libxml/globals.h>
#include <libxml/xmlerror.h>

namespace ashvelins::sheet {

class ConversionWatch {
 public:
  ConversionWatch() noexcept : handler_(xmlStructuredError), context_(xmlStructuredErrorContext) {
    xmlSetStructuredErrorFunc(&failed_, note);
  }
  ~ConversionWatch() { xmlSetStructuredErrorFunc(context_, handler_); }
  ConversionWatch(const ConversionWatch&) = delete;
  ConversionWatch& operator=(const ConversionWatch&) = delete;

  [[nodiscard]] bool failed() const noexcept { return failed_; }

 private:
  static void note(void* failed, xmlErrorPtr error) {
    if (error != nullptr && (error->domain == XML_FROM_I18N || error->domain == XML_FROM_IO)) {
      *static_cast<bool*>(failed) = true;
    }
  }

  xmlStructuredErrorFunc handler_;  // the thread's handler before, given back at the end
  void* context_;
  bool failed_ = false;
};

}  // namespace ashvelins::sheet
