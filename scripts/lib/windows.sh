# Building for Windows on Debian: MinGW-w64 cross compiler, Wine to run the result.

OVIK3_WINDOWS_PACKAGES=(cmake ninja-build g++-mingw-w64-x86-64-posix libgtest-dev zip unzip)
# Running the Windows programs and working their panel: Wine under Xvfb, with
# xdotool as the operator and xwd with netpbm for the pictures.
OVIK3_WINE_PACKAGES=(wine wine64 xvfb xauth xdotool x11-apps netpbm)

# Configures and builds build-win/; further arguments go to cmake.
ovik3_build_windows() {
    cmake -S "$OVIK3_ROOT" -B "$OVIK3_ROOT/build-win" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$OVIK3_ROOT/cmake/mingw-w64.cmake" \
        -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
    cmake --build "$OVIK3_ROOT/build-win"
}

# Packs the two programs and the text on their use into build-win/ovik3-windows.zip.
ovik3_pack_windows() {
    local win=$OVIK3_ROOT/build-win
    local stage=$win/zip/ovik3-windows
    rm -rf "$win/zip" "$win/ovik3-windows.zip"
    mkdir -p "$stage"
    cp "$win/ovik3Steuerung.exe" "$win/ctl/ovik3ctl.exe" "$stage/"
    x86_64-w64-mingw32-strip "$stage"/*.exe
    # Windows line ends, so that Notepad shows the lines.
    sed 's/$/\r/' "$OVIK3_ROOT/packaging/windows/LIESMICH.txt" >"$stage/LIESMICH.txt"
    # The operator's guide with its pictures.
    cp "$OVIK3_ROOT/docs/Bedienungsanleitung.md" "$stage/"
    mkdir -p "$stage/images/guide"
    cp "$OVIK3_ROOT/docs/images/guide/"*.png "$stage/images/guide/"
    (cd "$win/zip" && zip -q -r -X "$win/ovik3-windows.zip" ovik3-windows)
    echo "$win/ovik3-windows.zip"
}

# The packed programs need nothing beside them: they import system DLLs only.
ovik3_check_windows_imports() {
    local exe dll
    for exe in "$@"; do
        for dll in $(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ {print $3}'); do
            case "${dll,,}" in
            kernel32.dll | user32.dll | gdi32.dll | comctl32.dll | msvcrt.dll | setupapi.dll | advapi32.dll) ;;
            *)
                echo "$exe needs $dll beside it" >&2
                return 1
                ;;
            esac
        done
    done
}

# The Windows tests: the unit tests under Wine, then the packed programs
# against the simulator (which the Linux build in build/ provides).
ovik3_test_windows() {
    local win=$OVIK3_ROOT/build-win
    ovik3_pack_windows >/dev/null
    rm -rf "$win/unpacked"
    mkdir -p "$win/unpacked"
    (cd "$win/unpacked" && unzip -q "$win/ovik3-windows.zip")
    export OVIK3_WIN_PROGRAMS=$win/unpacked/ovik3-windows
    ovik3_check_windows_imports "$OVIK3_WIN_PROGRAMS"/*.exe
    echo "   the packed programs need nothing beside them"
    # A message box needs a display, as every window under Wine; so does
    # the Wine server's desktop, which the first program starts.
    wineserver -k 2>/dev/null || true
    xvfb-run -a bash -c '. "$1/scripts/lib/common.sh"; . "$1/scripts/lib/wine.sh"
        set -e; ovik3_wine_prefix; cd "$2" && ctest --output-on-failure -j2
        status=$?; wineserver -k 2>/dev/null; exit $status' - "$OVIK3_ROOT" "$win"
    bash "$OVIK3_ROOT/tests/windows/ctl_under_wine.sh"
    bash "$OVIK3_ROOT/tests/windows/panel_under_wine.sh"
}
