# Tests, benchmarks and fuzz targets are programs of one source each, named after its file:
#
#   ashvelins_programs(<test|bench|fuzz> [FOLDER <folder>] [LINK <library>...]
#                      [TEST_PROPERTIES <property> <value>...] [OUT <variable>])
#
# makes a program of each "*_test.cpp" (GoogleTest, registered with CTest, its tests given
# TEST_PROPERTIES, or those in <name>_TEST_PROPERTIES where the caller sets that variable),
# "*_bench.cpp" (Google Benchmark) or "*_fuzz.cpp" (libFuzzer) in FOLDER (by default the
# calling one), linked with LINK, and names them in OUT.
#
# Such a program sees a library's public headers by linking it and its internal ones only
# through <library>_internals, shared test code through the support libraries of
# testing/support (each with its include root), and files of its own folder beside it. Nothing
# puts the source tree, or a library's source folder, on its include path: the include wall's
# test (testing/include_wall) has a case of each folder's programs.
function(ashvelins_programs kind)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FOLDER;OUT" "LINK;TEST_PROPERTIES")
  if(NOT kind MATCHES "^(test|bench|fuzz)$")
    message(FATAL_ERROR "ashvelins_programs: \"${kind}\" is not test, bench or fuzz")
  endif()
  if(NOT arg_FOLDER)
    set(arg_FOLDER ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${arg_FOLDER}/*_${kind}.cpp)
  set(names "")
  foreach(source IN LISTS sources)
    get_filename_component(name ${source} NAME_WE)
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE ${arg_LINK})
    target_compile_definitions(${name} PRIVATE
                               ASHVELINS_TEST_DATA_DIR="${ASHVELINS_TEST_DATA_DIR}")
    if(kind STREQUAL "test")
      target_link_libraries(${name} PRIVATE GTest::gtest_main)
      set(properties ${arg_TEST_PROPERTIES})
      if(DEFINED ${name}_TEST_PROPERTIES)
        set(properties ${${name}_TEST_PROPERTIES})
      endif()
      if(properties)
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
      else()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
      endif()
    elseif(kind STREQUAL "bench")
      target_link_libraries(${name} PRIVATE benchmark::benchmark)
    else()
      target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    endif()
    list(APPEND names ${name})
  endforeach()
  if(arg_OUT)
    set(${arg_OUT} ${names} PARENT_SCOPE)
  endif()
endfunction()
