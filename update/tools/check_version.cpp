// check_version VERSION: exits 0 when the updater reads VERSION as a semantic version, 1 when
// it does not. The release script asks it, so that it never publishes a version that every
// client would refuse.

#include <cstdio>

#include "update/semver.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: check_version VERSION\n", stderr);
    return 2;
  }
  return ashvelins::update::parse_version(argv[1]) ? 0 : 1;
}
