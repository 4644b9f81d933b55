#pragma once

// Builds compound files (OLE2) in memory for tests, with libgsf's writer, so that a test can
// hold exactly the streams whose absence, size or contents it is about.

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-output.h>

#include <string>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/fatal.hpp"

namespace ashvelins::testing {

using Streams = std::vector<std::pair<std::string, Bytes>>;

// A compound file whose root storage holds `streams`, in order.
inline Bytes write_compound_file(const Streams& streams) {
  GsfOutput* memory = gsf_output_memory_new();
  GsfOutfile* root = gsf_outfile_msole_new(memory);
  if (root == nullptr) fatal("gsf_outfile_msole_new failed");
  for (const auto& [name, bytes] : streams) {
    GsfOutput* child = gsf_outfile_new_child(root, name.c_str(), FALSE);
    if (child == nullptr || !gsf_output_write(child, bytes.size(), bytes.data()) ||
        !gsf_output_close(child)) {
      fatal("writing a compound-file stream failed");
    }
    g_object_unref(child);
  }
  if (!gsf_output_close(GSF_OUTPUT(root))) fatal("closing the compound file failed");
  g_object_unref(root);
  const guint8* data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory));
  Bytes file(data, data + gsf_output_size(memory));
  g_object_unref(memory);
  return file;
}

}  // namespace ashvelins::testing
