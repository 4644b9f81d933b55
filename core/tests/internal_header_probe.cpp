// Compiled by a test that expects it to fail: the public headers are found (protocol.hpp
// brings nlohmann's json with it), the internal header is not.

#include "core/protocol.hpp"
#include "core/sheet.hpp"
#include "core/sheet_internal.hpp"

int main() { return 0; }
