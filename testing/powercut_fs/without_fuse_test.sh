#!/usr/bin/env bash
# A machine that cannot open the FUSE device, made for one program: a mount namespace whose
# /dev holds only null, zero, full, random, urandom and tty. There a power-cut test reports a
# skip that says why (CTest counts it as skipped), and with ASHVELINS_REQUIRE_FUSE=1 (CI) it
# fails, saying the same.
# Usage: without_fuse_test.sh POWERCUT_FS_TEST
set -euo pipefail
program=$1
fail() { echo "FAIL: $*"; exit 1; }

namespace=(unshare --mount --propagation private)
[ "$(id -u)" = 0 ] || namespace=(unshare --map-root-user --mount --propagation private)
if ! "${namespace[@]}" true 2>/dev/null; then
  echo "SKIP: this machine makes no mount namespace for us"
  exit 77
fi

# Where the namespace keeps the old /dev while it lays out the new one; the namespace's mounts
# end with it, so only the empty folder is left to remove.
old_dev=$(mktemp -d)
trap 'rmdir "$old_dev"' EXIT

without_fuse() {
  "${namespace[@]}" bash -c '
    set -e
    old=$1
    shift
    mount --rbind /dev "$old"
    mount -t tmpfs -o mode=755 none /dev
    for node in null zero full random urandom tty; do
      touch "/dev/$node"
      mount --bind "$old/$node" "/dev/$node"
    done
    umount -l "$old"
    exec "$@"' without-fuse "$old_dev" "$@"
}

one_case=(--gtest_filter=PowerCutControl.RefusesCommandsItDoesNotKnow)
reason="/dev/fuse cannot be opened (No such file or directory)"

status=0
skipped=$(without_fuse env -u ASHVELINS_REQUIRE_FUSE "$program" "${one_case[@]}" 2>&1) || status=$?
echo "$skipped"
[ "$status" = 0 ] || fail "without the device the test ended with status $status, not skipped"
grep -qF "[  SKIPPED ] 1 test" <<<"$skipped" || fail "without the device the test was not skipped"
grep -qF "$reason" <<<"$skipped" || fail "the skip does not say why"

status=0
failed=$(without_fuse env ASHVELINS_REQUIRE_FUSE=1 "$program" "${one_case[@]}" 2>&1) || status=$?
echo "$failed"
[ "$status" != 0 ] || fail "with ASHVELINS_REQUIRE_FUSE=1 the test passed without the device"
grep -qF "[  FAILED  ] 1 test" <<<"$failed" || fail "with ASHVELINS_REQUIRE_FUSE=1 the test did not fail"
grep -qF "$reason" <<<"$failed" || fail "the failure does not say why"
echo "PASS"
