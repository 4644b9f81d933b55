// Only a program built with test-only options carries this text; the release script refuses
// a program that holds it.
[[gnu::used]] extern const char ashvelins_test_build_mark[] = ASHVELINS_TEST_BUILD_MARK;
