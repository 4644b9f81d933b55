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

# The page as a program carries it: its modules bundled by esbuild into one app.js, so that
# the web view makes one request and compiles one script instead of one of each for every
# module. The source stays in modules; the page's tests serve those.
#   ashvelins_bundle_page(<dir> <files-variable>)
# writes index.html (without the module list), the other files it names and app.js into <dir>
# and sets <files-variable> to their names. index.html is written now, app.js when a module
# changes.
find_program(ASHVELINS_ESBUILD esbuild REQUIRED)
function(ashvelins_bundle_page dir files_variable)
  set(ui ${PROJECT_SOURCE_DIR}/desktop/ui)
  file(READ ${ui}/index.html html)
  string(REGEX REPLACE "<link rel=\"modulepreload\" href=\"[^\"]+\">\n" "" bundled_html "${html}")
  string(REGEX REPLACE "<!-- The modules [^>]*-->\n" "" bundled_html "${bundled_html}")
  if(bundled_html MATCHES "modulepreload|<!-- The modules")
    message(FATAL_ERROR "index.html's module list has changed shape: the bundle would load it")
  endif()
  if(NOT bundled_html MATCHES "<script type=\"module\" src=\"app.js\">")
    message(FATAL_ERROR "index.html's entry module is no longer app.js")
  endif()
  file(CONFIGURE OUTPUT ${dir}/index.html CONTENT "${bundled_html}" @ONLY)
  set(others ${ASHVELINS_PAGE_FILES})
  list(FILTER others EXCLUDE REGEX "\\.js$|^index\\.html$")
  foreach(file IN LISTS others)
    configure_file(${ui}/${file} ${dir}/${file} COPYONLY)
  endforeach()
  set(modules ${ASHVELINS_PAGE_FILES})
  list(FILTER modules INCLUDE REGEX "\\.js$")
  list(TRANSFORM modules PREPEND ${ui}/)
  add_custom_command(
    OUTPUT ${dir}/app.js
    COMMAND ${ASHVELINS_ESBUILD} app.js --bundle --format=esm --charset=utf8
            --log-level=warning --outfile=${dir}/app.js
    WORKING_DIRECTORY ${ui}
    DEPENDS ${modules}
    COMMENT "Bundling the page's modules"
    VERBATIM)
  set(${files_variable} index.html ${others} app.js PARENT_SCOPE)
endfunction()
