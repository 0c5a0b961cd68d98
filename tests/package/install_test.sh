#!/bin/sh
# Builds the Debian package, installs it on this machine with apt-get, checks
# it as a desktop user meets it, and purges it again.
#
#   OXTAVEL_PACKAGE_TEST=1 tests/package/install_test.sh
#
# It changes the system (it installs into /usr and removes what it installed)
# and takes a minute or two, so it runs only when OXTAVEL_PACKAGE_TEST=1 is
# set; otherwise, and when not root, when the package tools are missing
# (scripts/setup.sh --package) or when oxtavel is installed already, it exits
# 77, which CTest counts as skipped.
set -u
cd "$(dirname "$0")/../.."
root="$(pwd)"

skip() { echo "install_test: skipped: $*"; exit 77; }
[ "${OXTAVEL_PACKAGE_TEST:-}" = 1 ] || skip "set OXTAVEL_PACKAGE_TEST=1 to build, install and purge the package"
[ "$(id -u)" = 0 ] || skip "needs root (apt-get install)"
for tool in apt-get dpkg-deb dpkg-buildflags lintian appstreamcli desktop-file-validate xdg-mime man bash; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing (scripts/setup.sh --package)"
done
[ -r /usr/share/bash-completion/bash_completion ] || skip "bash-completion is missing (scripts/setup.sh --package)"
if dpkg-query -W -f='${Status}' oxtavel 2>/dev/null | grep -q "ok installed"; then
  skip "the package oxtavel is installed already; this test does not touch it"
fi

failures=0
checks=0
pass() { checks=$((checks + 1)); echo "ok: $*"; }
fail() { checks=$((checks + 1)); failures=$((failures + 1)); echo "FAILED: $*"; }
check() {  # check WHAT COMMAND...: passes when the command succeeds
  what="$1"; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

work="$(mktemp -d "${TMPDIR:-/tmp}/oxtavel-package.XXXXXX")"
installed=0
cleanup() {
  [ "$installed" = 1 ] && DEBIAN_FRONTEND=noninteractive apt-get purge -y -q oxtavel >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== building the package in a clean tree"
if ! ./scripts/package.sh build-package >"$work/package.log" 2>&1; then
  cat "$work/package.log"
  echo "FAILED: scripts/package.sh"
  exit 1
fi
deb="$(ls oxtavel_*.deb)"
pass "built $deb"
case "$deb" in
  oxtavel_*_"$(dpkg --print-architecture)".deb) pass "named oxtavel_VERSION_ARCH.deb" ;;
  *) fail "named oxtavel_VERSION_ARCH.deb: $deb" ;;
esac

echo "== lintian"
lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1
sed 's/^/  /' "$work/lintian.txt"
if grep -q '^E:' "$work/lintian.txt"; then fail "lintian reports errors"; else pass "lintian reports no error"; fi

echo "== installing"
if DEBIAN_FRONTEND=noninteractive apt-get install -y -q "./$deb" >"$work/install.log" 2>&1; then
  installed=1
  pass "apt-get install ./$deb"
else
  cat "$work/install.log"
  fail "apt-get install ./$deb"
  exit 1
fi
dpkg -L oxtavel >"$work/files.txt"
for f in /usr/bin/oxtavel /usr/bin/oxtavel-cli /usr/share/applications/oxtavel.desktop \
         /usr/share/mime/packages/oxtavel.xml /usr/share/icons/hicolor/scalable/apps/oxtavel.svg \
         /usr/share/man/man1/oxtavel.1.gz /usr/share/man/man1/oxtavel-cli.1.gz \
         /usr/share/bash-completion/completions/oxtavel-cli; do
  check "installs $f" test -f "$f"
done
for size in 16 32 48 64 128 256; do
  check "icon ${size}x${size}" test -f "/usr/share/icons/hicolor/${size}x${size}/apps/oxtavel.png"
done
check "desktop-file-validate" desktop-file-validate /usr/share/applications/oxtavel.desktop
check "appstreamcli validate" appstreamcli validate --no-net \
  /usr/share/metainfo/example.halvenrook.Oxtavel.metainfo.xml

# A fresh user: an empty home and nothing of the session's XDG folders.
home="$work/home"
mkdir -p "$home"
as_user() { env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen "$@"; }

echo "== the desktop for a fresh user"
cp samples/hello.hqx "$work/hello.hqx"
check "the MIME database knows *.hqx" \
  test "$(as_user xdg-mime query filetype "$work/hello.hqx")" = application/mac-binhex40
as_user oxtavel-cli config --yes doStuffIt=1 >"$work/config.log" 2>&1
check "oxtavel-cli config --yes doStuffIt=1" test $? = 0
default="$(as_user xdg-mime query default application/x-stuffit)"
check "xdg-mime names the system entry for StuffIt ($default)" test "$default" = oxtavel.desktop
check "xdg-mime names it for BinHex too" \
  test "$(as_user xdg-mime query default application/mac-binhex40)" = oxtavel.desktop
check "no copy of a desktop entry in the home" \
  test -z "$(ls "$home/.local/share/applications" 2>/dev/null | grep oxtavel)"
check "no MIME package in the home" test ! -e "$home/.local/share/mime/packages/oxtavel.xml"

echo "== manual pages"
as_user env LANG=C MANPAGER=cat MANWIDTH=80 man oxtavel-cli >"$work/man.txt" 2>&1
sed -n '1,12p' "$work/man.txt" | sed 's/^/  /'
check "man oxtavel-cli shows the page" grep -Eq "oxtavel-cli +- +expand +StuffIt" "$work/man.txt"
check "man oxtavel-cli lists --uninstall" grep -q -- "-u, --uninstall" "$work/man.txt"
as_user env LANG=C MANPAGER=cat MANWIDTH=80 man oxtavel >"$work/man-gui.txt" 2>&1
check "man oxtavel shows the page" grep -Eq "oxtavel +- +expand +StuffIt" "$work/man-gui.txt"

echo "== bash completion"
complete_words() {  # the completions of the words given, the last one being completed
  bash -c '. /usr/share/bash-completion/bash_completion
    _completion_loader oxtavel-cli
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _oxtavel_cli oxtavel-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"' bash "$@" 2>/dev/null | sort | tr '\n' ' '
}
check "completes --mac" test "$(complete_words oxtavel-cli --mac)" = "--macbinary "
check "completes --text values" test "$(complete_words oxtavel-cli --text "")" = "crlf lf off "
check "completes settings after config" test "$(complete_words oxtavel-cli config doS)" = "doStuffIt "

echo "== expanding with the installed programs"
mkdir -p "$work/out-cli"
as_user oxtavel-cli -q -d "$work/out-cli" "$work/hello.hqx"
check "oxtavel-cli expands hello.hqx" grep -q "Hello from Oxtavel" "$work/out-cli/Hello.txt"
mkdir -p "$work/gui"
cp samples/hello.hqx "$work/gui/hello.hqx"
as_user timeout 60 oxtavel "$work/gui/hello.hqx" >"$work/gui.log" 2>&1
check "oxtavel expands hello.hqx beside it and ends" grep -q "Hello from Oxtavel" "$work/gui/Hello.txt"

echo "== uninstall for the user"
as_user oxtavel-cli --uninstall --yes >"$work/uninstall.log" 2>&1
sed 's/^/  /' "$work/uninstall.log"
check "the uninstall names the package manager" grep -q "package manager" "$work/uninstall.log"
as_user oxtavel-cli config doStuffIt >"$work/after.log" 2>&1
check "the settings are gone" grep -q "no settings saved yet" "$work/after.log"
check "mimeapps.list names Oxtavel no more" sh -c "! grep -q oxtavel '$home/.config/mimeapps.list'"

echo "== purging"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q oxtavel >"$work/purge.log" 2>&1
check "apt-get purge oxtavel" test $? = 0
installed=0
left=""
while read -r f; do
  [ -f "$f" ] && left="$left $f"
  case "$f" in */oxtavel|*/oxtavel/*) [ -d "$f" ] && left="$left $f" ;; esac
done <"$work/files.txt"
check "none of the package's files is left${left}" test -z "$left"
found="$(find /usr -path '*oxtavel*' 2>/dev/null)"
check "nothing named oxtavel in /usr${found:+: $found}" test -z "$found"
check "the MIME database forgot *.macbin" sh -c '! grep -q "\*\.macbin" /usr/share/mime/globs2'

echo "install_test: $((checks - failures)) passed, $failures failed"
[ "$failures" = 0 ]
