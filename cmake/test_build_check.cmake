# Runs the configure-time check of the test-only options (cmake -P) with CMAKE_BUILD_TYPE,
# ASHVELINS_AUTOMATION, ASHVELINS_UPDATE_TEST_TRUST and ASHVELINS_TEST_BUILD as given; fails
# where the check refuses.
include(${CMAKE_CURRENT_LIST_DIR}/test_builds.cmake)
ashvelins_check_test_only_option(ASHVELINS_AUTOMATION)
ashvelins_check_test_only_option(ASHVELINS_UPDATE_TEST_TRUST)
