#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing.
# Usage: scripts/setup-deps.sh [extra packages...]
# As root it runs apt-get; otherwise through sudo when that works without a
# password; otherwise it prints the exact command to run and fails. When another
# install holds the package locks it waits for them, five minutes at most
# (KORVEL_APT_LOCK_WAIT seconds), and says so.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  zlib1g-dev libpng-dev libsdl2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth
  locales
  # the linker (cmake/Korvel.cmake), the compiler of the sanitized and clang presets with
  # its sanitizers' runtime, the compile check's driver (scripts/check-compile.sh), and the
  # formatter at the version the Makefile calls
  lld clang libclang-rt-14-dev python3 clang-format-14
  # an exFAT image, a btrfs one and an XFS one mounted by capture tests (a folder that
  # ignores case, a disk that copies on write, a file's project ID and extent-size hints)
  exfatprogs exfat-fuse btrfs-progs xfsprogs
  # the capture writer's fault table fails and signals its system calls through strace, and
  # its fault file system (tests/support/fault_fs) is a libfuse 3 server
  strace libfuse3-dev fuse3
  # full disks through file systems in user space that others wrote, mounted by capture tests
  # (an overlay that drops the pages it cannot place, an ext4 driver that refuses a write over
  # blocks a full disk's file already has)
  fuse-overlayfs fuse2fs
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing ${#missing[@]} missing package(s): ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  as_root=(sudo -n)
else
  echo "Cannot install packages without root. Run:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# Another install (or unattended upgrades) may hold the package locks: wait for them, up
# to this many seconds, rather than fail at once.
lock_wait=${KORVEL_APT_LOCK_WAIT:-300}
# apt's progress goes to a log that is shown only when something fails.
log=$(mktemp)
trap 'rm -f "$log"' EXIT

said_waiting=
say_waiting() {
  [ -n "$said_waiting" ] && return 0
  said_waiting=1
  local holder
  holder=$(grep -o 'held by process [0-9]* ([^)]*)' "$log" | head -n 1 || true)
  echo "Waiting for the package lock${holder:+, }${holder}, up to ${lock_wait} s..."
}

# apt-get ARGS... with its output in the log. apt waits for the dpkg locks itself
# (DPkg::Lock::Timeout) but not for the package lists' lock, so a lock failure is tried
# again until the same deadline.
run_apt() {
  local deadline=$((SECONDS + lock_wait)) pid
  while :; do
    "${as_root[@]}" apt-get -q -o "DPkg::Lock::Timeout=${lock_wait}" "$@" >"$log" 2>&1 &
    pid=$!
    # (jobs, not kill -0: through sudo the process is root's)
    while [ -n "$(jobs -rp)" ]; do
      if grep -q 'Waiting for cache lock' "$log"; then
        say_waiting
      fi
      sleep 1
    done
    wait "$pid" && return 0
    if grep -q 'Could not get lock' "$log" && [ "$SECONDS" -lt "$deadline" ]; then
      say_waiting
      sleep 5
      continue
    fi
    return 1
  done
}

if ! run_apt update ||
   ! run_apt install -y --no-install-recommends "${missing[@]}"; then
  cat "$log" >&2
  echo "Installing ${missing[*]} failed." >&2
  exit 1
fi
