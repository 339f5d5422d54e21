# Shared by the scripts: find the tree, install the Debian packages it lacks.

OVIK3_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Build and test needs; the demo adds the X server it runs the panel in.
OVIK3_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev qt6-base-dev clang-format
    nlohmann-json3-dev cmark-gfm)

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
