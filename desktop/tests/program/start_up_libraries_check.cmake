# Fails when PROGRAM loads libcurl at start: the update check opens it on first use, so that
# its TLS, LDAP and SSH libraries do not delay the window.
# Run as: cmake -DPROGRAM=... -P start_up_libraries_check.cmake
execute_process(COMMAND ldd "${PROGRAM}" OUTPUT_VARIABLE libraries RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ldd could not read ${PROGRAM}")
endif()
if(NOT libraries MATCHES "libwebkit2gtk")
  message(FATAL_ERROR "ldd listed none of the program's libraries:\n${libraries}")
endif()
if(libraries MATCHES "libcurl")
  message(FATAL_ERROR "${PROGRAM} loads libcurl at start:\n${libraries}")
endif()
