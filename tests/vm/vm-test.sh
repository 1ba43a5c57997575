#!/usr/bin/env bash
# vm-test.sh - one test in the throw-away VM, as CTest runs it for kt_add_vm_test: puts the
# test's files into its own staging folder, then runs the command there in the VM.
#
# usage: vm-test.sh STAGE_DIR [FILE | FILE=>DEST]... -- [run-in-vm.sh options] -- COMMAND [ARG...]
#   STAGE_DIR is emptied and filled afresh on every run, so the guest gets exactly the files
#   named. FILE (a file or a folder) lands under its own name in STAGE_DIR; FILE=>DEST at DEST
#   (relative to STAGE_DIR; a DEST ending in / is a folder to put it in). Symbolic links are
#   followed. The exit status is the command's, or run-in-vm.sh's own (124 timeout, 125 VM
#   failure, 126 a module did not load).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] || { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
stage=$1; shift
case $stage in /*) ;; *) echo "vm-test.sh: $stage: not an absolute path" >&2; exit 2 ;; esac
rm -rf "$stage"
mkdir -p "$stage"
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  src=${1%%=>*} dest=""
  [ "$src" != "$1" ] && dest=${1#*=>}
  shift
  [ -e "$src" ] || { echo "vm-test.sh: $src: no such file" >&2; exit 125; }
  case $dest in
    "") cp -rL "$src" "$stage/" ;;
    */) mkdir -p "$stage/$dest" && cp -rL "$src" "$stage/$dest" ;;
    *) mkdir -p "$(dirname "$stage/$dest")" && cp -rL "$src" "$stage/$dest" ;;
  esac
done
[ "${1-}" = "--" ] && shift
opts=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do opts+=("$1"); shift; done
[ "${1-}" = "--" ] && shift
[ $# -ge 1 ] || { echo "vm-test.sh: no command given" >&2; exit 2; }
exec "$here/run-in-vm.sh" "${opts[@]}" "$stage" -- "$@"
