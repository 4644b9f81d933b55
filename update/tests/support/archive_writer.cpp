/*
 * Writes a gzip-compressed restricted pax tar file entry by entry from ArchiveEntry descriptions,
 * failing the running test through gtest assertions when libarchive refuses a step.
 */
#include <archive.h>
#include <archive_entry.h>

#include "update_test_support/update_fixture.hpp"

namespace ashvelins::update::testing {

void write_archive(const fs::path& file, const std::vector<ArchiveEntry>& entries) {
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  ASSERT_EQ(archive_write_open_filename(writer, file.c_str()), ARCHIVE_OK);
  for (const ArchiveEntry& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.name.c_str());
    // The mode is set on every type, folders and symlinks included.
    archive_entry_set_perm(entry, item.mode);
    la_int64_t size = 0;
    switch (item.type) {
      case ArchiveEntry::Type::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // Only regular files carry data; every other type, hard links included, keeps size 0 and
        // so has no data written after its header.
        size = static_cast<la_int64_t>(item.content_or_target.size());
        break;
      case ArchiveEntry::Type::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ArchiveEntry::Type::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, item.content_or_target.c_str());
        break;
      case ArchiveEntry::Type::Hardlink:
        // A hard link is a regular-file header that names content_or_target as its link target,
        // not as its contents.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, item.content_or_target.c_str());
        break;
      case ArchiveEntry::Type::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_entry_set_size(entry, size);
    ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << item.name;
    if (size > 0) {
      // archive_write_data answers the byte count written, which must equal the whole content.
      ASSERT_EQ(
          archive_write_data(writer, item.content_or_target.data(), item.content_or_target.size()),
          size);
    }
    archive_entry_free(entry);
  }
  ASSERT_EQ(archive_write_close(writer), ARCHIVE_OK);
  archive_write_free(writer);
}

}  // namespace ashvelins::update::testing
