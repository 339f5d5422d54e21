# A Wine prefix inside the Windows build, whose COM ports lead only where we say.
#
# A fresh prefix maps COM1 to /dev/ttyS0, this machine's own port. Before any
# Windows program of ours runs, every COM port our programs can name (COM1 to
# COM32) is pointed at $OVIK3_WINEPREFIX/ports/comN: nothing, until a test
# links a simulator's pseudo-terminal there. Wine then gives this machine's
# ports numbers above those.

OVIK3_WIN_BUILD=${OVIK3_WIN_BUILD:-$OVIK3_ROOT/build-win}
export WINEPREFIX=${OVIK3_WINEPREFIX:-$OVIK3_WIN_BUILD/wine}
export WINEDEBUG=${WINEDEBUG:--all}
# No .NET or browser engine in the prefix: nothing of ours needs them.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
OVIK3_WINE_PORTS=$WINEPREFIX/ports

OVIK3_WINE_COM_PORTS=32

# Every COMn link of the prefix our programs can name leads to our ports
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
    if [ -f "$WINEPREFIX/.ovik3-ports" ] && ovik3_wine_ports_safe; then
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
    touch "$WINEPREFIX/.ovik3-ports"
}

# Links COMn of the prefix to a device (a simulator's pseudo-terminal).
ovik3_wine_link_port() {
    ln -sfn "$2" "$OVIK3_WINE_PORTS/com$1"
}

ovik3_wine_unlink_ports() {
    rm -f "$OVIK3_WINE_PORTS"/com*
}
