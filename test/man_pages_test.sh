#!/usr/bin/env bash
# The manual pages as installed: every function and data object that the public headers
# declare appears in the synopsis of an installed section-3 page and has a page of its own
# name (the family page or an alias of it); every alias points at an installed page; and
# every page, the tools' section-1 pages too, formats without a single warning through
# groff -ww and shows its NAME section through man -l.
# Usage: man_pages_test.sh BUILD_DIR INCLUDE_DIR
set -euo pipefail
build_dir="${1:?usage: man_pages_test.sh BUILD_DIR INCLUDE_DIR}"
include_dir="${2:?usage: man_pages_test.sh BUILD_DIR INCLUDE_DIR}"
for tool in groff man; do
  command -v "$tool" >/dev/null || { echo "$tool is needed to check the manual pages" >&2; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" --component development >/dev/null
cmake --install "$build_dir" --prefix "$work/prefix" --component tools >/dev/null
man3="$(find "$work/prefix" -type d -path '*/man/man3' | head -n1)"
[ -n "$man3" ] || { echo "no man3 directory installed" >&2; exit 1; }
man1="$(find "$work/prefix" -type d -path '*/man/man1' | head -n1)"
[ -n "$man1" ] || { echo "no man1 directory installed" >&2; exit 1; }

status=0
pages=()
for page in "$man3"/*.3; do
  if head -n1 "$page" | grep -q '^\.so '; then
    target="$(sed -n '1s/^\.so man3\///p' "$page")"
    if [ ! -f "$man3/$target" ] || head -n1 "$man3/$target" | grep -q '^\.so '; then
      echo "$(basename "$page"): includes missing page $target" >&2
      status=1
    fi
  else
    pages+=("$page")
  fi
done
[ "${#pages[@]}" -gt 0 ] || { echo "no manual pages installed" >&2; exit 1; }
tool_pages=("$man1"/*.1)

for page in "${pages[@]}" "${tool_pages[@]}"; do
  out="$(groff -ww -man -Tutf8 -z "$page" 2>&1)"
  if [ -n "$out" ]; then
    echo "groff -ww $(basename "$page"):" >&2
    echo "$out" >&2
    status=1
  fi
  out="$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
  if [ -n "$out" ]; then
    echo "man -l $(basename "$page"):" >&2
    echo "$out" >&2
    status=1
  fi
  if ! MANWIDTH=80 MAN_KEEP_FORMATTING= man -l "$page" 2>/dev/null | grep -q '^NAME'; then
    echo "man -l $(basename "$page"): no NAME section shown" >&2
    status=1
  fi
done

# The synopses of all pages, font escapes removed.
synopses="$work/synopses"
for page in "${pages[@]}"; do
  sed -n '/^\.SH SYNOPSIS/,/^\.SH /p' "$page"
done | sed -e 's/\\f[BIRP]//g' >"$synopses"

# Every name declared with VARNEX_API in the public headers (functions and objects).
declared="$(cat "$include_dir"/tiff.h "$include_dir"/tiffio.h | tr '\n' ' ' |
  grep -oE 'VARNEX_API [^;(]*[ *]_?TIFF[A-Za-z0-9_]*(\[[0-9]*\])? *[(;[]' |
  grep -oE '_?TIFF[A-Za-z0-9_]*(\[[0-9]*\])? *[(;[]$' | grep -oE '^_?TIFF[A-Za-z0-9_]*' | sort -u)"
count=0
for name in $declared; do
  count=$((count + 1))
  if ! grep -qw -- "$name" "$synopses"; then
    echo "$name: declared in the headers but in no manual page's synopsis" >&2
    status=1
  fi
  if [ ! -f "$man3/$name.3" ]; then
    echo "$name: no page $name.3 installed" >&2
    status=1
  fi
done
[ "$count" -gt 100 ] || { echo "only $count declarations found in $include_dir" >&2; exit 1; }
echo "manual pages: ${#pages[@]} pages document all $count declared names;" \
  "${#tool_pages[@]} tool pages format cleanly"
exit "$status"
