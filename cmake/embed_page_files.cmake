# Writes OUTPUT: a C++ source that defines
# `std::span<const ashvelins::shell::PageFile> FUNCTION()` in NAMESPACE, holding each file of
# FILES (paths relative to BASE, joined by "|") compressed with gzip, with its MIME type taken
# from its extension.
# Run as: cmake -DBASE=... -DFILES=a|b -DOUTPUT=... -DNAMESPACE=... -DFUNCTION=... -DWORK=...
string(REPLACE "|" ";" files "${FILES}")
set(arrays "")
set(entries "")
set(index 0)
foreach(file IN LISTS files)
  get_filename_component(extension "${file}" LAST_EXT)
  string(TOLOWER "${extension}" extension)
  if(extension STREQUAL ".html")
    set(mime "text/html")
  elseif(extension STREQUAL ".js" OR extension STREQUAL ".mjs")
    set(mime "text/javascript")
  elseif(extension STREQUAL ".css")
    set(mime "text/css")
  elseif(extension STREQUAL ".json")
    set(mime "application/json")
  elseif(extension STREQUAL ".svg")
    set(mime "image/svg+xml")
  elseif(extension STREQUAL ".png")
    set(mime "image/png")
  elseif(extension STREQUAL ".ico")
    set(mime "image/x-icon")
  elseif(extension STREQUAL ".woff2")
    set(mime "font/woff2")
  elseif(extension STREQUAL ".txt")
    set(mime "text/plain")
  else()
    message(FATAL_ERROR "No MIME type known for page file ${file}")
  endif()
  # The archive command stores paths as given: compress a copy named by its index.
  set(copy "${WORK}/${index}")
  file(MAKE_DIRECTORY "${WORK}")
  configure_file("${BASE}/${file}" "${copy}" COPYONLY)
  file(ARCHIVE_CREATE OUTPUT "${copy}.gz" PATHS "${copy}" FORMAT raw COMPRESSION GZip
       COMPRESSION_LEVEL 9)
  file(READ "${copy}.gz" hex HEX)
  # Sixteen bytes to a line (CMake's expressions have no repeat count).
  string(REGEX REPLACE "(................................)" "\\1\n" lines "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${lines}")
  string(APPEND arrays "const unsigned char file_${index}[] = {\n${bytes}};\n")
  string(APPEND entries "    {\"${file}\", \"${mime}\", file_${index}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp"
     "// Generated at build time from the page files; do not edit.\n"
     "#include <span>\n\n"
     "#include \"shell/config.hpp\"\n\n"
     "namespace ${NAMESPACE} {\n"
     "namespace {\n${arrays}\n"
     "const ashvelins::shell::PageFile compressed_files[] = {\n${entries}};\n"
     "}  // namespace\n\n"
     "std::span<const ashvelins::shell::PageFile> ${FUNCTION}() { return compressed_files; }\n"
     "}  // namespace ${NAMESPACE}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
