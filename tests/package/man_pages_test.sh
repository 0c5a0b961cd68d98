#!/bin/sh
# Each manual page's source turns into roff that groff formats without a
# warning, with its NAME line and every section heading of the source.
#   man_pages_test.sh PYTHON SOURCE_DIR
set -u
python="$1"
src="$2"
command -v groff >/dev/null 2>&1 || { echo "groff is not installed: skipped"; exit 77; }
work="$(mktemp -d "${TMPDIR:-/tmp}/oxtavel-man.XXXXXX")"
trap 'rm -rf "$work"' EXIT
status=0
for source in "$src"/packaging/man/*.1.txt; do
  page="$(basename "$source" .1.txt)"
  "$python" "$src/tools/make_man.py" "$source" "$work/$page.1" 9.8.7 || { status=1; continue; }
  warnings="$(groff -man -ww -z "$work/$page.1" 2>&1)"
  if [ -n "$warnings" ]; then echo "$page: groff warns:"; echo "$warnings"; status=1; fi
  text="$(LANG=C MANWIDTH=80 groff -man -Tascii -P-cbou "$work/$page.1" 2>/dev/null)"
  echo "$text" | grep -Eq "^ +$page +- " || { echo "$page: no NAME line"; status=1; }
  echo "$text" | grep -q "Oxtavel 9.8.7" || { echo "$page: the version is not in the footer"; status=1; }
  grep '^# ' "$source" | cut -c3- | while read -r heading; do
    echo "$text" | grep -q "^$heading\$" || { echo "$page: no section $heading"; exit 1; }
  done || status=1
done
[ "$status" = 0 ] && echo "every manual page formats cleanly"
exit "$status"
