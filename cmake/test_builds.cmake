# Test-only options (WebDriver automation, the updater's trust of a test CA) belong to test
# builds, and a test build is never installed or released:
#   - configuring: an optimised build (any build type but Debug or none, in any case) may
#     carry them only when it says it is a test build, ASHVELINS_TEST_BUILD=ON, as the ci and
#     tsan presets do;
#   - the program of a build carrying them holds the text ashvelins_test_build_mark, by which
#     scripts/release.sh refuses it;
#   - `cmake --install` of such a build refuses unless ASHVELINS_INSTALL_TEST_BUILD is
#     "not-for-release" in the environment, which only tests set.

set(ashvelins_test_build_mark "ashvelins: a test build, never to be released")

# Stops the configuration when the option `name` is on in an optimised build that is not
# declared a test build.
function(ashvelins_check_test_only_option name)
  string(TOLOWER "${CMAKE_BUILD_TYPE}" build_type)
  if(${name} AND NOT build_type MATCHES "^(debug)?$" AND NOT ASHVELINS_TEST_BUILD)
    message(FATAL_ERROR "${name} is for test builds only: a ${CMAKE_BUILD_TYPE} build carries "
                        "it only with ASHVELINS_TEST_BUILD=ON, and is then never installed or "
                        "released")
  endif()
endfunction()
