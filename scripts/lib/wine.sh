# A Wine prefix inside the Windows build, whose COM ports lead only where we
# say, and where a crash says where it happened and ends the program.
#
# A fresh prefix maps COM1 to /dev/ttyS0, this machine's own port, and gives
# each further serial device of this machine the next free number. Before any
# Windows program of ours runs, every COM port the registry can set (COM1 to
# COM255; Wine 8 reads no higher number there) is pointed at
# $OVIK3_WINEPREFIX/ports/comN: nothing, until a test links a simulator's
# pseudo-terminal there. Wine then gives this machine's first port COM256, its
# last number, which nothing of ours names, and the others none.
#
# A program that crashes gets Wine's debugger, which prints the backtrace and
# ends it; without a crash dialog, which under Xvfb nobody would close.

OVIK3_WIN_BUILD=${OVIK3_WIN_BUILD:-$OVIK3_ROOT/build-win}
export WINEPREFIX=${OVIK3_WINEPREFIX:-$OVIK3_WIN_BUILD/wine}
export WINEDEBUG=${WINEDEBUG:--all}
# No .NET or browser engine in the prefix: nothing of ours needs them.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
OVIK3_WINE_PORTS=$WINEPREFIX/ports

OVIK3_WINE_COM_PORTS=255
# What the prefix was set up with; a prefix made by another version is set up again.
OVIK3_WINE_SETUP="ports 1-$OVIK3_WINE_COM_PORTS, debugger winedbg --auto without a dialog"

# Every COMn link of the prefix that the registry can set leads to our ports
# folder; true if so.
ovik3_wine_ports_safe() {
    local n target
    for n in $(seq "$OVIK3_WINE_COM_PORTS"); do
        target=$(readlink "$WINEPREFIX/dosdevices/com$n" 2>/dev/null) || return 1
        [ "$target" = "$OVIK3_WINE_PORTS/com$n" ] || return 1
    done
}

# Wine's server, started on its own with nothing to print to: started by a
# program, it would keep that program's output open.
ovik3_wine_server() {
    local pidfile=$WINEPREFIX/.ovik3-server
    if [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then
        return 0
    fi
    (wineserver -k </dev/null >/dev/null 2>&1 || true)
    (wineserver -w </dev/null >/dev/null 2>&1 || true)
    # In the foreground of a background job, so that its process is known;
    # it stays 30 s after the last program.
    wineserver -f -p 30 </dev/null >/dev/null 2>&1 &
    echo $! >"$pidfile"
    sleep 0.3
    # Wine's own services start with the first program and live on; they
    # must not hold a caller's output open either.
    wine reg query 'HKLM\Software\Wine\Ports' </dev/null >/dev/null 2>&1 || true
}

ovik3_wine_prefix() {
    if [ "$(cat "$WINEPREFIX/.ovik3-setup" 2>/dev/null)" = "$OVIK3_WINE_SETUP" ] &&
        ovik3_wine_ports_safe; then
        ovik3_wine_server
        return 0
    fi
    mkdir -p "$OVIK3_WINE_PORTS"
    # wineboot and regedit open no port; they only create the prefix and its settings.
    wine wineboot -i </dev/null >/dev/null 2>&1 || true
    local n ports=$WINEPREFIX/ovik3-ports.reg
    {
        printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
        for n in $(seq "$OVIK3_WINE_COM_PORTS"); do
            printf '"COM%d"="%s/com%d"\n' "$n" "$OVIK3_WINE_PORTS" "$n"
        done
        # A crash: the backtrace on the console, and the program ends.
        printf '\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug]\n'
        printf '"Auto"="1"\n"Debugger"="winedbg --auto %%ld %%ld"\n'
        printf '\n[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\n"ShowCrashDialog"=dword:00000000\n'
    } >"$ports"
    wine regedit /S "$ports" </dev/null >/dev/null 2>&1
    # The device links are made anew from the registry when Wine starts again.
    rm -f "$WINEPREFIX/.ovik3-server"
    ovik3_wine_server
    if ! ovik3_wine_ports_safe; then
        echo "The Wine prefix $WINEPREFIX keeps a COM port that leads elsewhere:" >&2
        ls -l "$WINEPREFIX/dosdevices" >&2
        return 1
    fi
    rm -f "$WINEPREFIX/.ovik3-ports"
    echo "$OVIK3_WINE_SETUP" >"$WINEPREFIX/.ovik3-setup"
}

# Links COMn of the prefix to a device (a simulator's pseudo-terminal).
ovik3_wine_link_port() {
    ln -sfn "$2" "$OVIK3_WINE_PORTS/com$1"
}

ovik3_wine_unlink_ports() {
    rm -f "$OVIK3_WINE_PORTS"/com*
}
