# The page's files are index.html and the files it names: its style sheet, its entry module and
# every module it preloads. Reads them into ASHVELINS_PAGE_FILES, index.html first, and
# configures again when index.html changes.
set(ASHVELINS_PAGE_INDEX ${CMAKE_CURRENT_LIST_DIR}/index.html)
file(READ ${ASHVELINS_PAGE_INDEX} page_index_html)
string(REGEX MATCHALL "(href|src)=\"[^\":/]+\"" page_references "${page_index_html}")
set(ASHVELINS_PAGE_FILES index.html)
foreach(reference IN LISTS page_references)
  string(REGEX REPLACE "^(href|src)=\"([^\"]+)\"$" "\\2" page_file "${reference}")
  list(APPEND ASHVELINS_PAGE_FILES ${page_file})
endforeach()
list(REMOVE_DUPLICATES ASHVELINS_PAGE_FILES)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ASHVELINS_PAGE_INDEX})
