# Standalone Asio (header-only): the shell's run time and the socket server on it. Found and
# configured here alone; what uses it links ashvelins_asio.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(ashvelins_asio INTERFACE)
target_include_directories(ashvelins_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(ashvelins_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
# Asio 1.22 looks for clang's coroutines in <experimental/coroutine>, which libstdc++ lacks;
# clang's C++20 coroutines work all the same (the fuzz targets are built with clang).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_definitions(ashvelins_asio INTERFACE ASIO_HAS_CO_AWAIT=1)
endif()

# Asio picks aligned_alloc or operator new for its frames by whether a libstdc++ header was
# included before its own: two translation units that differ would free one with the other's
# deallocation. One choice for every unit of every library.
add_compile_definitions(ASIO_DISABLE_STD_ALIGNED_ALLOC)
