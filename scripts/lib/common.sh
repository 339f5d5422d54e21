# Shared by the scripts: find the tree, install the Debian packages it lacks.

OVIK3_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Build and test needs; the demo adds the X server it runs the panel in.
OVIK3_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev qt6-base-dev clang-format
    nlohmann-json3-dev cmark-gfm libssl-dev libmosquitto-dev libsodium-dev)

ovik3_ensure_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing ${missing[*]} ..."
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The plant board's libraries (board/package-lock.json pins them), from the
# npm registry into board/node_modules; again when the lock changed. npm
# comes from Debian where the machine has none.
ovik3_ensure_board_modules() {
    command -v npm >/dev/null || ovik3_ensure_packages nodejs npm
    local board=$OVIK3_ROOT/board
    if [ ! -f "$board/node_modules/.package-lock.json" ] ||
        [ "$board/package-lock.json" -nt "$board/node_modules/.package-lock.json" ]; then
        echo "Installing the board's npm packages ..."
        (cd "$board" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
    fi
}

# A package whose service must not start on installing it (ser2net's stock
# configuration leads to this machine's console): it is masked first, and the
# installation runs under a policy that forbids starting any service.
ovik3_ensure_quiet_service_package() {
    local package=$1
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" mkdir -p /etc/systemd/system
    "${sudo[@]}" ln -sf /dev/null "/etc/systemd/system/$package.service"
    local policy=/usr/sbin/policy-rc.d own_policy=
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
        "${sudo[@]}" chmod 755 "$policy"
        own_policy=1
    fi
    ovik3_ensure_packages "$package"
    [ -z "$own_policy" ] || "${sudo[@]}" rm -f "$policy"
}

# Configures and builds into the given directory; further arguments go to cmake.
ovik3_build() {
    local dir=$1
    shift
    cmake -S "$OVIK3_ROOT" -B "$OVIK3_ROOT/$dir" -G Ninja "$@" >/dev/null
    cmake --build "$OVIK3_ROOT/$dir"
}

# Runs the calling script ("$0" "$@") again on an X display of its own, of the
# given screen size, unless it runs on one already.
ovik3_own_display() {
    local screen=$1
    shift
    if [ -z "${OVIK3_UNDER_XVFB:-}" ]; then
        OVIK3_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 $screen" "$@"
    fi
}
