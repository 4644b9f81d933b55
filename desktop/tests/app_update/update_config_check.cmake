# Runs the updater's configure-time check on ENDPOINT, KEY and WEBSITE (cmake -P); fails when
# the check refuses them, or when the host it finds is not EXPECTED_HOST.
include(${SOURCE_DIR}/cmake/update_config.cmake)
ashvelins_check_update_config("${ENDPOINT}" "${KEY}" "${WEBSITE}" host)
if(NOT host STREQUAL EXPECTED_HOST)
  message(FATAL_ERROR "found host \"${host}\", expected \"${EXPECTED_HOST}\"")
endif()
