#!/usr/bin/env bash
# The tools as installed by cmake --install: each program is in bin/, finds the
# library from there (no build tree needed) and prints its usage with -h; each has
# its page in share/man/man1, which formats without a warning through groff -ww
# and man -l.
# Usage: tools_install_test.sh BUILD_DIR TOOL...
set -euo pipefail
build_dir="${1:?usage: tools_install_test.sh BUILD_DIR TOOL...}"
shift
[ "$#" -gt 0 ] || { echo "no tools named" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
# Away from the build tree, so that only the installed library can be found.
cp -a "$prefix" "$work/moved"
prefix="$work/moved"
man1="$(find "$prefix" -type d -path '*/man/man1' | head -n1)"
[ -n "$man1" ] || { echo "no man1 directory installed" >&2; exit 1; }

status=0
for tool in "$@"; do
  program="$prefix/bin/$tool"
  if [ ! -x "$program" ]; then
    echo "$tool: not installed in bin/" >&2
    status=1
    continue
  fi
  if ! out="$(env -u LD_LIBRARY_PATH "$program" -h 2>&1)" || [[ "$out" != "usage: $tool "* ]]; then
    echo "$tool -h, as installed:" >&2
    echo "$out" >&2
    status=1
  fi
  page="$man1/$tool.1"
  if [ ! -f "$page" ]; then
    echo "$tool: no page $tool.1 installed" >&2
    status=1
    continue
  fi
  out="$(groff -ww -man -Tutf8 -z "$page" 2>&1)"
  out+="$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
  if [ -n "$out" ]; then
    echo "$tool.1 does not format cleanly:" >&2
    echo "$out" >&2
    status=1
  fi
done
[ "$status" -ne 0 ] || echo "installed tools: $*"
exit "$status"
