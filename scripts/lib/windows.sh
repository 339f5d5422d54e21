# Building for Windows on Debian: MinGW-w64 cross compiler, Wine to run the result.

# wixl builds the installer; msitools' msiinfo and msibuild complete it;
# cmark-gfm makes the guide a page that Windows shows.
OVIK3_WINDOWS_PACKAGES=(cmake ninja-build g++-mingw-w64-x86-64-posix libgtest-dev zip unzip wixl
    msitools cmark-gfm)
# Running the Windows programs and working their panel: Wine under Xvfb, with
# xdotool as the operator and xwd with netpbm for the pictures; icoutils reads
# the programs' resources back.
OVIK3_WINE_PACKAGES=(wine wine64 xvfb xauth xdotool x11-apps netpbm icoutils)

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
    # Windows line ends and a UTF-8 mark, so that every Notepad shows the
    # lines and the umlauts.
    local text
    for text in LIESMICH.txt README.txt; do
        { printf '\357\273\277' && sed 's/$/\r/' "$OVIK3_ROOT/packaging/windows/$text"; } >"$stage/$text"
    done
    # The operator's guide with its pictures, as a page for the browser:
    # Windows shows no Markdown.
    cmake -DCMARK=cmark-gfm -DIN="$OVIK3_ROOT/docs/Bedienungsanleitung.md" \
        -DOUT="$stage/Bedienungsanleitung.html" -DSYSTEM=windows \
        -P "$OVIK3_ROOT/cmake/guide_html.cmake" || return 1
    # Its pictures are the Windows panel's (scripts/guide-windows takes them
    # under Wine), under the names the guide gives.
    mkdir -p "$stage/images/guide"
    cp "$OVIK3_ROOT/docs/images/guide-windows/"*.png "$stage/images/guide/"
    (cd "$win/zip" && zip -q -r -X "$win/ovik3-windows.zip" ovik3-windows)
    echo "$win/ovik3-windows.zip"
}

# The version set once in CMakeLists.txt.
ovik3_version() {
    sed -n 's/^project(ovik3 VERSION \([0-9.]*\).*/\1/p' "$OVIK3_ROOT/CMakeLists.txt"
}

# Builds build-win/ovik3-VERSION.msi from what ovik3_pack_windows staged; a
# version given stands in for the project's (a test's upgrade).
ovik3_build_msi() {
    local win=$OVIK3_ROOT/build-win
    local stage=$win/zip/ovik3-windows version=${1:-$(ovik3_version)}
    cp "$OVIK3_ROOT/packaging/windows/ovik3Steuerung.ico" "$win/zip/"
    # The guide's pictures, whichever there are; each component's GUID
    # follows from its path, so it stays the same from version to version.
    (cd "$stage" && find images -type f | LC_ALL=C sort | sed 's|^|stage/|') |
        wixl-heat -p stage/images/ --directory-ref=IMAGES --component-group=Guide \
            --var var.GuideDir --win64 >"$win/zip/guide.wxs"
    rm -f "$win/ovik3-$version.msi"
    # wixl takes sources relative to where it runs.
    cp "$OVIK3_ROOT/packaging/windows/ovik3.wxs" "$win/zip/"
    (cd "$win/zip" && wixl -a x64 -D Version="$version" -D StageDir=ovik3-windows \
        -D GuideDir=ovik3-windows/images -D IconFile=ovik3Steuerung.ico -D Win64=yes \
        -o "../ovik3-$version.msi" ovik3.wxs guide.wxs) || return 1
    ovik3_msi_path_entry "$win/ovik3-$version.msi" || return 1
    echo "$win/ovik3-$version.msi"
}

# ovik3ctl on the machine's PATH while the programs are installed: wixl
# writes no environment table, so it goes in afterwards, with the two
# standard actions that carry it out. The PATH keeps what it held; the
# folder is appended, and only it is taken out again at removal.
ovik3_msi_path_entry() {
    local msi=$1 tables
    tables=$(mktemp -d)
    printf 'Environment\tName\tValue\tComponent_\ns72\tl255\tL255\ts72\nEnvironment\tEnvironment\n' \
        >"$tables/Environment.idt"
    printf 'Path\t=-*PATH\t[~];[INSTALLDIR]\tPrograms\n' >>"$tables/Environment.idt"
    msiinfo export "$msi" InstallExecuteSequence >"$tables/InstallExecuteSequence.idt"
    printf 'RemoveEnvironmentStrings\t\t3300\nWriteEnvironmentStrings\t\t5200\n' \
        >>"$tables/InstallExecuteSequence.idt"
    (cd "$tables" && msibuild "$msi" -i Environment.idt -i InstallExecuteSequence.idt)
    local status=$?
    rm -rf "$tables"
    return $status
}

# The packed programs need nothing beside them: they import system DLLs only.
ovik3_check_windows_imports() {
    local exe dll
    for exe in "$@"; do
        for dll in $(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ {print $3}'); do
            case "${dll,,}" in
            kernel32.dll | user32.dll | gdi32.dll | comctl32.dll | msvcrt.dll | setupapi.dll | advapi32.dll | \
                ws2_32.dll | bcrypt.dll) ;;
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
    ovik3_build_msi >/dev/null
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
    bash "$OVIK3_ROOT/tests/windows/plans_under_wine.sh"
    bash "$OVIK3_ROOT/tests/windows/installer_under_wine.sh"
}
