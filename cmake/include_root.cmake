# Every library has an include root of its own: a tree of links, in its build folder, to the
# headers of the folder that defines it, each named "<prefix>/<header>". Its own sources see
# all of them; whoever links it sees its public headers only, every one but *_internal.hpp and
# internal.hpp (what a module's sources and its tests share). No library puts the source tree
# itself on an include path, so another library's header is found only by linking that
# library, and never its internal ones.
#
#   ashvelins_include_root(<target> <prefix>)
#
# also defines <target>_internals, the library with its internal headers, for its tests.
function(ashvelins_include_root target prefix)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.hpp)
  set(root ${CMAKE_CURRENT_BINARY_DIR}/include_root)
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/public/${prefix} ${root}/private/${prefix})
  foreach(header IN LISTS headers)
    get_filename_component(name ${header} NAME)
    file(CREATE_LINK ${header} ${root}/private/${prefix}/${name} SYMBOLIC)
    if(NOT name MATCHES "(^|_)internal\\.hpp$")
      file(CREATE_LINK ${header} ${root}/public/${prefix}/${name} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC ${root}/public PRIVATE ${root}/private)
  add_library(${target}_internals INTERFACE)
  target_include_directories(${target}_internals INTERFACE ${root}/private)
  target_link_libraries(${target}_internals INTERFACE ${target})
endfunction()

# Test code shared from a folder of its own (desktop/tests/support/, update/tests/support/)
# has an include root the same way: links to the folder's headers, each named
# "<prefix>/<header>", for whoever links <target>.
#
#   ashvelins_support_root(<target> <prefix> <folder>)
function(ashvelins_support_root target prefix folder)
  file(GLOB headers CONFIGURE_DEPENDS ${folder}/*.hpp)
  set(root ${CMAKE_CURRENT_BINARY_DIR}/${target}_root)
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${prefix})
  foreach(header IN LISTS headers)
    get_filename_component(name ${header} NAME)
    file(CREATE_LINK ${header} ${root}/${prefix}/${name} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# Every object of <target> linked into a program with nothing else but what <target> links:
# the build stops when the library calls what it does not link.
function(ashvelins_link_check target)
  set(check ${target}_link_check)
  set(main ${CMAKE_BINARY_DIR}/link_check_main.cpp)
  file(CONFIGURE OUTPUT ${main} CONTENT "int main() { return 0; }\n")
  add_executable(${check} ${main})
  target_link_libraries(${check} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}>")
endfunction()
