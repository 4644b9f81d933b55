# The strength estimator's word lists and keyboard graphs, compiled from the zxcvbn data files
# carried in data/zxcvbn/ (MIT licence, data/zxcvbn/LICENSE.txt) into constant tables by a
# small tool built for the purpose. Included from this folder's CMakeLists.txt.
set(strength_data ${CMAKE_CURRENT_SOURCE_DIR}/data/zxcvbn)
set(strength_tables_source ${CMAKE_CURRENT_BINARY_DIR}/generated/strength_tables.cpp)
add_executable(strength_tables ${CMAKE_CURRENT_SOURCE_DIR}/tools/strength_tables.cpp)
add_custom_command(
  OUTPUT ${strength_tables_source}
  COMMAND strength_tables ${strength_data}/frequency_lists.js ${strength_data}/adjacency_graphs.js
          ${strength_tables_source}
  DEPENDS strength_tables ${strength_data}/frequency_lists.js ${strength_data}/adjacency_graphs.js
  COMMENT "Building the strength estimator's tables"
  VERBATIM)
target_sources(ashvelins_core PRIVATE ${strength_tables_source})
