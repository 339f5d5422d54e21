#!/usr/bin/env bash
# The Windows installer under Wine and Xvfb, as a plant's IT and an operator
# meet it: the programs' resources read back, a silent install, the files,
# the Start-menu and uninstall entries, ovik3ctl from a new console against
# the simulator, ovik3ctl double-clicked, the installed panel at 144 and 96 DPI
# from the keyboard, an upgrade, and a removal that leaves only the
# operator's settings file. Pictures go to build-win/demo/.
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib/common.sh"
ovik3_own_display 1024x768x24 "$0" "$@"
# A PC of its own: a new prefix each run, that never had the programs. (What
# Wine's msiexec leaves of earlier installs and removals would make a
# reused prefix a different machine each time.)
export OVIK3_WINEPREFIX=$OVIK3_ROOT/build-win/wine-installer
rm -rf "$OVIK3_WINEPREFIX"
. "$OVIK3_ROOT/scripts/lib/sim.sh"
. "$OVIK3_ROOT/scripts/lib/wine.sh"
. "$OVIK3_ROOT/scripts/lib/windows.sh"

WIN=$OVIK3_WIN_BUILD
DEMO=$WIN/demo
VERSION=$(ovik3_version)
MSI=$WIN/ovik3-$VERSION.msi
work=$(mktemp -d)
mkdir -p "$DEMO"
failures=0
fail() {
    echo "FAIL $*" >&2
    failures=$((failures + 1))
}
ok() { echo "ok   $*"; }
check() { # what, then a command that holds
    local what=$1
    shift
    if "$@"; then ok "$what"; else fail "$what"; fi
}

# --- The resources, read back from the files.
for exe in "$WIN/unpacked/ovik3-windows/ovik3Steuerung.exe" "$WIN/unpacked/ovik3-windows/ovik3ctl.exe"; do
    name=$(basename "$exe")
    wrestool -x -t14 "$exe" >"$work/icon.ico" 2>/dev/null
    sizes=$(icotool -l "$work/icon.ico" 2>/dev/null | sed -n 's/.*--width=\([0-9]*\).*/\1/p' | sort -n | tr '\n' ' ')
    check "$name carries the icon, 16 to 256 px ($sizes)" test "$sizes" = "16 22 24 32 48 64 128 256 "
    version=$(wrestool -x --raw -t16 "$exe" 2>/dev/null | strings -el | grep -A1 -x ProductVersion | tail -n 1)
    check "$name says version $VERSION ($version)" test "$version" = "$VERSION"
    manifest=$(wrestool -x --raw -t24 "$exe" 2>/dev/null || true)
    check "$name's manifest selects common controls 6 and per-monitor DPI" \
        bash -c '[[ $1 == *Microsoft.Windows.Common-Controls*6.0.0.0* && $1 == *PerMonitorV2* ]]' - "$manifest"
done

# --- A Wine server of this display's own, and the prefix's ports where we say.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
ovik3_wine_prefix
ovik3_wine_unlink_ports
C=$WINEPREFIX/drive_c
DIR="$C/Program Files/OVIK3"
ROAMING="$C/users/${USER:-$(id -un)}/AppData/Roaming"
USERCONF="$ROAMING/ovik3/ovik3.conf"
# Windows puts a machine's Start-menu entries in ProgramData; Wine's msiexec
# puts them in the user's menu. Ours stand in a folder named for the product.
start_menu_entry() { # NAME, OVIK3-Steuerung if none
    local menu
    for menu in "$C/ProgramData" "$ROAMING"; do
        [ -f "$menu/Microsoft/Windows/Start Menu/Programs/OVIK3-Steuerung/${1:-OVIK3-Steuerung}.lnk" ] &&
            return 0
    done
    return 1
}
start_menu_folder() {
    local menu
    for menu in "$C/ProgramData" "$ROAMING"; do
        [ -e "$menu/Microsoft/Windows/Start Menu/Programs/OVIK3-Steuerung" ] && return 0
    done
    return 1
}
loose_entries() { # none of ours loose in Programs
    local menu name
    for menu in "$C/ProgramData" "$ROAMING"; do
        for name in OVIK3-Steuerung Bedienungsanleitung LIESMICH; do
            [ -f "$menu/Microsoft/Windows/Start Menu/Programs/$name.lnk" ] && return 0
        done
    done
    return 1
}
UNINSTALL='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
ENVIRONMENT='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
ours() { wine reg query "$UNINSTALL" /s 2>/dev/null | tr -d '\r' | grep -c "DisplayName.*OVIK3-Steuerung" || true; }
machine_path() { wine reg query "$ENVIRONMENT" /v PATH 2>/dev/null | tr -d '\r' | grep -i "PATH"; }
# A new console, with the machine's variables as they stand now.
new_console() {
    wine cmd /c "$@" </dev/null 2>/dev/null | tr -d '\r'
}
# --- Install, silently.
wine msiexec /i "$MSI" /qn </dev/null >"$work/install.log" 2>&1 &&
    ok "msiexec /i $(basename "$MSI") /qn" || fail "the silent install failed: $(cat "$work/install.log")"
for file in ovik3Steuerung.exe ovik3ctl.exe LIESMICH.txt README.txt Bedienungsanleitung.html \
    images/guide/1-start.png; do
    [ -f "$DIR/$file" ] || fail "Program Files\\OVIK3\\$file is missing"
done
[ -f "$DIR/ovik3ctl.exe" ] && ok "the programs, the texts and the guide in Program Files\\OVIK3"
check "a Start-menu entry OVIK3-Steuerung" start_menu_entry
guide_entries() { start_menu_entry Bedienungsanleitung && start_menu_entry LIESMICH; }
check "Start-menu entries Bedienungsanleitung and LIESMICH" guide_entries
no_loose_entries() { ! loose_entries; }
check "  all in the Start-menu folder OVIK3-Steuerung, none loose in Programs" no_loose_entries
check "the guide's page shows its pictures" \
    grep -q '<img src="images/guide/1-start.png"' "$DIR/Bedienungsanleitung.html"
check "  the Windows panel's, taken under Wine" \
    cmp -s "$DIR/images/guide/1-start.png" "$OVIK3_ROOT/docs/images/guide-windows/1-start.png"
check "the guide's page names nothing that Windows lacks (Linux, man, results.md)" \
    bash -c '! grep -qE "Linux|man ovik3ctl|results\.md|/usr/share" "$1"' - "$DIR/Bedienungsanleitung.html"
check "an uninstall entry, version $VERSION" \
    bash -c 'wine reg query "$1" /s 2>/dev/null | tr -d "\r" | grep -A8 "OVIK3-Steuerung" | grep -q "DisplayVersion.*$2"' - \
    "$UNINSTALL" "$VERSION"
path=$(machine_path)
check "the machine's PATH holds the folder ($path)" grep -qi 'Program Files\\OVIK3' <<<"$path"
check "LIESMICH.txt is German, in UTF-8 with Windows line ends" \
    bash -c 'head -c 3 "$1" | od -An -tx1 | grep -q "ef bb bf" && grep -q "Einstellungsdateien" "$1" && grep -q $'"'"'\r$'"'"' "$1"' - \
    "$DIR/LIESMICH.txt"

# --- ovik3ctl from a new console, against the simulator on the prefix's COM1.
ovik3_start_sim --device 1 --device 3:ZEB-OVIK3-0003 --link "$OVIK3_WINE_PORTS/com1" --trace "$work/sim.log"
out=$(new_console ovik3ctl --port 1 id 3)
check "ovik3ctl from a new console reads device 3 ($out)" grep -q "ZEB-OVIK3-0003" <<<"$out"
# The operator's settings file, written by the installed ovik3ctl.
new_console ovik3ctl ports set 2 COM1 >/dev/null
check "ovik3ctl ports set wrote the user's settings file" grep -q "COM2 = " "$USERCONF"

# --- ovik3ctl double-clicked: a console of its own that waits for a key.
(cd "$DIR" && wine start ovik3ctl.exe </dev/null >/dev/null 2>&1) &
console=$(timeout 30 xdotool search --sync --onlyvisible --name "ovik3ctl" | tail -n 1) || console=
sleep 3
if [ -n "$console" ] && pgrep -f 'ovik3ctl.exe' >/dev/null; then
    ok "ovik3ctl started from Explorer stays up with its help"
    xwd -id "$console" -silent | xwdtopnm 2>/dev/null | pnmtopng >"$DEMO/ctl-from-explorer.png" || true
    echo "     picture $DEMO/ctl-from-explorer.png"
    # Wine may put the console in a new window as it starts: a key to
    # whichever has the focus if the first is gone.
    for _ in 1 2 3; do
        xdotool windowactivate --sync "$console" 2>/dev/null || true
        xdotool key --window "$console" space 2>/dev/null || xdotool key space 2>/dev/null || true
        for _ in $(seq 30); do pgrep -f 'ovik3ctl.exe' >/dev/null || break; sleep 0.1; done
        pgrep -f 'ovik3ctl.exe' >/dev/null || break
    done
    pgrep -f 'ovik3ctl.exe' >/dev/null && fail "a key did not close ovik3ctl's console" ||
        ok "a key closes it"
else
    fail "ovik3ctl started from Explorer closed at once"
fi

# --- The installed panel at 144 DPI, worked from the keyboard.
dpi() {
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    rm -f "$WINEPREFIX/.ovik3-server"
    ovik3_wine_server
}
trap 'dpi 96 || true; ovik3_stop_sim' EXIT
panel_at() { # DPI, client width and height, picture name
    dpi "$1"
    wine "$DIR/ovik3Steuerung.exe" </dev/null >"$work/program.log" 2>&1 &
    local program=$! window
    window=$(timeout 60 xdotool search --sync --name "^OVIK3-Steuerung" | head -n 1) ||
        { fail "no panel at $1 DPI"; return; }
    sleep 1.5
    eval "$(xdotool getwindowgeometry --shell "$window")"
    check "at $1 DPI the panel is $2 x $3 (it is $WIDTH x $HEIGHT)" test "$WIDTH x $HEIGHT" = "$2 x $3"
    # The first key acts: the focus is on verbinden, which connects to device 1.
    xdotool key --window "$window" space
    sleep 2
    xwd -root -silent | xwdtopnm 2>/dev/null |
        pnmcut -left "$X" -top "$Y" -width "$WIDTH" -height "$HEIGHT" | pnmtopng >"$DEMO/$4.png"
    echo "     picture $DEMO/$4.png"
    xdotool key --window "$window" alt+F4 2>/dev/null || true
    timeout 20 tail --pid="$program" -f /dev/null || fail "the panel did not close at $1 DPI"
}
panel_at 144 747 560 panel-144dpi
check "the first key at start (Space on verbinden) connected" grep -qF "rx #1M1R" "$work/sim.log"
panel_at 96 498 373 panel-96dpi

# --- A newer version replaces this one.
ovik3_build_msi 99.0.0 >/dev/null
wine msiexec /i "$WIN/ovik3-99.0.0.msi" /qn </dev/null >/dev/null 2>&1 || fail "the upgrade failed"
check "a newer version replaces the older: one entry" test "$(ours)" = 1
check "  and it is the newer one" \
    bash -c 'wine reg query "$1" /s 2>/dev/null | tr -d "\r" | grep -A8 "OVIK3-Steuerung" | grep -q "DisplayVersion.*99.0.0"' - "$UNINSTALL"

# --- Removal: nothing of ours is left but the operator's settings file.
wine msiexec /x "$WIN/ovik3-99.0.0.msi" /qn </dev/null >/dev/null 2>&1 || fail "the removal failed"
rm -f "$WIN/ovik3-99.0.0.msi"
check "removed: Program Files\\OVIK3 is gone" test ! -e "$DIR"
start_menu_entry || start_menu_entry Bedienungsanleitung || start_menu_entry LIESMICH &&
    fail "removed: a Start-menu entry is still there" || ok "removed: the Start-menu entries are gone"
start_menu_folder && fail "removed: the Start-menu folder is still there" ||
    ok "removed: the Start-menu folder is gone"
check "removed: no uninstall entry" test "$(ours)" = 0
check "removed: no registry key of ours" bash -c '! wine reg query "HKLM\Software\OVIK3" </dev/null >/dev/null 2>&1'
check "removed: the folder is off the PATH" bash -c '! grep -qi "Program Files.OVIK3" <<<"$1"' - "$(machine_path)"
check "removed: the operator's settings file is kept" test -f "$USERCONF"
rm -rf "$(dirname "$USERCONF")"

ovik3_stop_sim
ovik3_wine_unlink_ports
wineserver -k 2>/dev/null || true
rm -rf "$work"
[ "$failures" -eq 0 ] || { echo "$failures failed" >&2; exit 1; }
echo "the installer under Wine: all passed"
