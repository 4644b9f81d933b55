# Reads the page's file list (page_files.txt beside this file) into ASHVELINS_PAGE_FILES, and
# configures again when the list changes.
set(ASHVELINS_PAGE_LIST ${CMAKE_CURRENT_LIST_DIR}/page_files.txt)
file(STRINGS ${ASHVELINS_PAGE_LIST} ASHVELINS_PAGE_FILES REGEX "^[^#]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ASHVELINS_PAGE_LIST})
