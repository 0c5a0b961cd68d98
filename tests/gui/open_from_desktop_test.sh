#!/bin/sh
# A .sit opened from the desktop: with the associations saved in a private
# home, `xdg-open FILE.sit` on an X server (Xvfb) starts oxtavel, which
# expands the file without showing its main window and ends.
#
#   open_from_desktop_test.sh OXTAVEL-CLI OXTAVEL PYTHON SOURCE-DIR
set -eu
cli=$1 gui=$2 python=$3 source=$4
command -v xvfb-run >/dev/null || { echo "SKIP: xvfb-run is not installed"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_DIRS="$work/etc" XDG_DATA_DIRS=/usr/share
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID || true
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$work/etc" "$work/bin" "$work/files"

# Installed side by side, as a package puts them: the terminal front-end
# then names the desktop program in the entries it writes.
cp "$cli" "$work/bin/oxtavel-cli"
cp "$gui" "$work/bin/oxtavel"
"$work/bin/oxtavel-cli" --yes config doStuffIt=1 >/dev/null

entry=$(xdg-mime query default application/x-stuffit)
[ -n "$entry" ] || { echo "FAIL: no default program for application/x-stuffit"; exit 1; }
exec_line=$(grep '^Exec=' "$XDG_DATA_HOME/applications/$entry")
case "$exec_line" in
  *"$work/bin/oxtavel "*|*"$work/bin/oxtavel\" "*) ;;
  *) echo "FAIL: $entry starts '$exec_line', not the desktop program"; exit 1 ;;
esac

cat > "$work/spec.json" <<'JSON'
{"entries": [{"name": "note", "data": {"text": "opened from the desktop"}},
             {"name": "more", "data": {"textlike": 3000, "seed": 5}, "data_method": "set2"}]}
JSON
"$python" "$source/tools/sit_encoder.py" "$work/spec.json" "$work/files/Opened.sit"

# xdg-open returns once the program started; the X server lives until the
# program has ended.
xvfb-run -a sh -c '
  xdg-open "$1"
  i=0
  while [ $i -lt 150 ]; do
    if [ -f "$2/Opened Folder/note" ] && ! pgrep -f "^$3( |\$)" >/dev/null; then exit 0; fi
    i=$((i + 1)); sleep 0.1
  done
  exit 1' sh "$work/files/Opened.sit" "$work/files" "$work/bin/oxtavel" ||
  { echo "FAIL: the file was not expanded, or oxtavel did not end"; ls -R "$work/files"; exit 1; }

[ "$(cat "$work/files/Opened Folder/note")" = "opened from the desktop" ] ||
  { echo "FAIL: wrong content"; exit 1; }
[ -f "$work/files/Opened Folder/more" ] || { echo "FAIL: second item missing"; exit 1; }
echo "PASS: xdg-open expanded the archive with oxtavel, which ended"
