# What a release sets, all in one place: the product version, the browser extensions allowed to
# use the bridge, the update server, its key and the web site, and the options that make a
# test build. The defaults are well-formed placeholders that never reach a server, accept no
# signature and are allowed by no store's extension; configuring stops on a malformed value.
# The libraries read the variables set here.

# The product version, one constant for both programs. A test builds a newer package by
# setting it.
set(ASHVELINS_VERSION "${PROJECT_VERSION}" CACHE STRING "The product version (major.minor.patch)")
if(NOT ASHVELINS_VERSION MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$")
  message(FATAL_ERROR "ASHVELINS_VERSION \"${ASHVELINS_VERSION}\" is not major.minor.patch")
endif()

# The browser extension that may use the bridge: the published extension's identifiers, read
# by the core (ashvelins_chrome_extension_id_first and _second, ASHVELINS_FIREFOX_ADDON_ID).
set(ASHVELINS_CHROME_EXTENSION_IDS
    "abcdefghijklmnopabcdefghijklmnop,ponmlkjihgfedcbaponmlkjihgfedcba"
    CACHE STRING "The two allowed Chrome extension ids (32 letters a-p each), comma-separated")
set(ASHVELINS_FIREFOX_ADDON_ID "extension@ashvelins.invalid"
    CACHE STRING "The allowed Firefox add-on id (e-mail form)")
string(REPLACE "," ";" chrome_extension_ids "${ASHVELINS_CHROME_EXTENSION_IDS}")
list(LENGTH chrome_extension_ids chrome_extension_id_count)
if(NOT chrome_extension_id_count EQUAL 2)
  message(FATAL_ERROR "ASHVELINS_CHROME_EXTENSION_IDS must hold exactly two extension ids")
endif()
foreach(id IN LISTS chrome_extension_ids)
  string(LENGTH "${id}" id_length)
  if(NOT id_length EQUAL 32 OR NOT id MATCHES "^[a-p]+$")
    message(FATAL_ERROR "Chrome extension id \"${id}\" is not 32 letters from a to p")
  endif()
endforeach()
if(NOT ASHVELINS_FIREFOX_ADDON_ID MATCHES "^[A-Za-z0-9._+-]+@[A-Za-z0-9.-]+$")
  message(FATAL_ERROR "ASHVELINS_FIREFOX_ADDON_ID \"${ASHVELINS_FIREFOX_ADDON_ID}\" is not in e-mail form")
endif()
list(GET chrome_extension_ids 0 ashvelins_chrome_extension_id_first)
list(GET chrome_extension_ids 1 ashvelins_chrome_extension_id_second)

# The update server and the key that signs releases, and the product web site named when an
# update cannot be installed; read by the application's updater (ASHVELINS_UPDATE_*,
# ASHVELINS_WEBSITE_DOMAIN and the endpoint's host, ashvelins_update_host). The default host
# never resolves and the default key is of zeros, which no signature verifies against.
set(ASHVELINS_UPDATE_ENDPOINT "https://updates.ashvelins.invalid/latest.json"
    CACHE STRING "The release manifest's address (https://HOST[:PORT]/…/latest.json)")
set(ASHVELINS_UPDATE_PUBLIC_KEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDAwMDAwMDAwMDAwMDAwMApSV1FBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQQo="
    CACHE STRING "The base64 text of the minisign public-key file of releases")
set(ASHVELINS_WEBSITE_DOMAIN "ashvelins.invalid"
    CACHE STRING "The product web site's domain, named when an update cannot be installed")
include(${CMAKE_CURRENT_LIST_DIR}/update_config.cmake)
ashvelins_check_update_config("${ASHVELINS_UPDATE_ENDPOINT}" "${ASHVELINS_UPDATE_PUBLIC_KEY}"
                              "${ASHVELINS_WEBSITE_DOMAIN}" ashvelins_update_host)

# The test-only options and the declaration of a test build (cmake/test_builds.cmake): a
# release has none of them.
option(ASHVELINS_TEST_BUILD
       "An optimised build for tests only: may carry test-only options, is never installed" OFF)
include(${CMAKE_CURRENT_LIST_DIR}/test_builds.cmake)
# WebDriver automation (WebKit's automation session, the "--automation" option) exists only
# in test builds; a release build cannot be driven or inspected.
option(ASHVELINS_AUTOMATION "Build the shell with WebDriver automation (test builds only)" OFF)
ashvelins_check_test_only_option(ASHVELINS_AUTOMATION)
# A test build of the program whose updater also trusts the test CA that
# UPDATE_TEST_CA_FILE names: the whole-update test installs one and updates it from a
# local server.
option(ASHVELINS_UPDATE_TEST_TRUST
       "Build the program with the updater that trusts a test CA (test builds only)" OFF)
ashvelins_check_test_only_option(ASHVELINS_UPDATE_TEST_TRUST)
