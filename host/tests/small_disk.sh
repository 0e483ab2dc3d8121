#!/bin/sh
# Runs the black-box test of a full and a read-only disk (SmallDisk.*) on a small tmpfs of its
# own, mounted in a mount namespace of its own, so nothing of the machine's disks is touched.
# Needs root and mount namespaces; otherwise it reports the test skipped (exit 77).
# Usage: small_disk.sh HOST_BLACKBOX_TESTS
bin=$1
if [ "$(id -u)" != 0 ] || ! unshare -m true 2>/dev/null; then
  echo "skipped: the small-disk test needs root and mount namespaces"
  exit 77
fi
exec unshare -m sh -c '
  mount --make-rprivate / || exit 1
  disk=$(mktemp -d) || exit 1
  mount -t tmpfs -o size=24m,mode=0700 gs-small-disk "$disk" || exit 1
  GS_SMALL_DISK="$disk" TMPDIR="$disk" "$0" --gtest_filter="SmallDisk.*"
  rc=$?
  umount "$disk"
  rmdir "$disk"
  exit $rc' "$bin"
