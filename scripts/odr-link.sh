#!/usr/bin/env bash
# One definition of each type in a program, checked at each link of the GCC build.
# CMake's link launcher there (KORVEL_ODR_CHECK, cmake/Korvel.cmake), where every file is
# compiled with -flto -ffat-lto-objects: the objects carry GCC's intermediate form beside
# their code. This runs the link as given, then hands the program's objects and the build
# tree's archives it links to GCC's link-time reader, as an incremental link (-r) that
# merges their types and declarations, optimises and generates nothing, and reports
#   -Wodr               a type of one name defined differently in two units ("type 'struct
#                       Rect' violates the C++ One Definition Rule", with both places), and
#   -Wlto-type-mismatch a function or variable declared with other types in another unit.
# Archive members go in as the program's link pulls them, so each program is checked with
# the units it holds. Packages' archives and shared libraries are left out.
#
# Usage: odr-link.sh [--werror] -- LINK COMMAND...
# --werror turns those warnings into errors: the check then fails and removes the program
# (one whose check failed is not left looking built). A command without -o (an archive's)
# runs alone. Exit status: the link's, else the check's.
set -uo pipefail

werror=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  case $1 in
    --werror) werror=(-Werror) ;;
    *) echo "odr-link.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ $# -gt 1 ] || { echo "usage: odr-link.sh [--werror] -- LINK COMMAND..." >&2; exit 2; }
shift
"$@" || exit

compiler=$1
shift
target=""
objects=()
archives=()
here=$(pwd -P)
while [ $# -gt 0 ]; do
  case $1 in
    -o) target=${2:-}; shift ;;
    *.o | *.a)
      # The build tree's own files only: packages' archives (GoogleTest's) hold no
      # intermediate form and are not ours to check.
      path=$(realpath -m -- "$1")
      case $path in
        "$here"/*) if [[ $1 == *.o ]]; then objects+=("$1"); else archives+=("$1"); fi ;;
      esac
      ;;
  esac
  shift
done
[ -n "$target" ] || exit 0
[ ${#objects[@]} -gt 0 ] || exit 0

scratch=$(mktemp "$target.odr.XXXXXX") || exit
unit=$scratch.unit.o
trap 'rm -f "$scratch" "$unit"' EXIT
# The archives in a group: the link takes the members that the objects and one another
# need, whatever their order. -fsyntax-only, handed to the link-time reader by the linker
# plugin, has it merge and check the units and write them nowhere (a third of the check's
# time went on writing them out and assembling them); the scratch object is left empty.
# An empty unit compiled with -g goes in too, so that ld.bfd is handed an object back: under
# -fsyntax-only the plugin hands it the reader's output file, empty, and an object of each
# unit's debug information. Where no unit has any (a build without -g: CMake's Release and
# MinSizeRel), ld.bfd 2.40 takes the empty file for an empty linker script and splices an
# empty list of new files into its chain of input files, which joins the chain's last file
# to the one after the first unit; unless its rescan of the archives then takes a member, it
# loops round that cycle without end (a program of three units or more).
if ! "$compiler" -x c++ -c -flto -g -o "$unit" /dev/null; then
  rm -f "$target"
  echo "odr-link.sh: $target: the check's empty unit did not compile (above)" >&2
  exit 1
fi
"$compiler" -flto -r -flinker-output=rel -fuse-ld=bfd -nostdlib -Wodr -Wlto-type-mismatch \
  -Wl,-plugin-opt=-fsyntax-only "${werror[@]}" -o "$scratch" "${objects[@]}" "$unit" \
  ${archives[@]+-Wl,--start-group "${archives[@]}" -Wl,--end-group}
status=$?
if [ $status -ne 0 ]; then
  rm -f "$target"
  echo "odr-link.sh: $target: a type or declaration differs between its units (above)" >&2
fi
exit $status
