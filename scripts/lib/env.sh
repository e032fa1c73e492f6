# Shared by scripts/test, scripts/demo and scripts/bench: installs what is
# missing, configures and builds the project, and runs a private virtual
# display and Wine server for the duration of the calling script. Everything
# started here is stopped by process id or by prefix when the script exits.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR=$ROOT/$BUILD_DIR ;; esac
export BUILD_DIR
# scripts/test also builds with clang, beside the GCC build, and configures
# the Visual Studio branch with clang-cl for a check of its options.
CLANG_BUILD_DIR=${CLANG_BUILD_DIR:-$BUILD_DIR-clang}
MSVC_CHECK_DIR=${MSVC_CHECK_DIR:-$BUILD_DIR-msvc-check}
# The same with a multi-configuration generator, for where the outputs land.
MSVC_MULTI_CHECK_DIR=${MSVC_MULTI_CHECK_DIR:-$MSVC_CHECK_DIR-multi}

WINE64=/usr/lib/wine/wine64

log() { printf '[%s] %s\n' "$(basename "$0")" "$*" >&2; }

# command-or-file -> Debian package that provides it
REQUIRED_TOOLS=(
    "x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix"
    # The companion kit is built for 32-bit programs too.
    "i686-w64-mingw32-g++-posix:g++-mingw-w64-i686-posix"
    "x86_64-w64-mingw32-widl:mingw-w64-tools"
    "$WINE64:wine64"
    "/usr/bin/wine:wine"
    "/usr/bin/widl:wine64-tools"
    "Xvfb:xvfb"
    "xauth:xauth"
    "python3:python3"
    "cmake:cmake"
    "ninja:ninja-build"
    "/usr/src/googletest/CMakeLists.txt:googletest"
    # Packaging: the MSI, signing, the ZIP.
    "wixl:wixl"
    "msiinfo:msitools"
    "osslsigncode:osslsigncode"
    "openssl:openssl"
    "zip:zip"
    "unzip:unzip"
    # The second compiler and the Visual Studio options check.
    "clang-14:clang"
    "ld.lld:lld"
    "lld-link-14:lld"
    "llvm-windres-14:llvm"
    "clang-cl-14:clang-tools"
)

ensure_packages() {
    local missing=() entry tool pkg
    for entry in "${REQUIRED_TOOLS[@]}"; do
        tool=${entry%%:*}
        pkg=${entry##*:}
        if [[ $tool == /* ]]; then [[ -e $tool ]] && continue
        else command -v "$tool" >/dev/null 2>&1 && continue; fi
        missing+=("$pkg")
    done
    [[ ${#missing[@]} -eq 0 ]] && return 0
    # With their recommended packages (Wine's X extensions among them), as
    # the project is built and tested here.
    log "installing: ${missing[*]}"
    if [[ $(id -u) -ne 0 ]]; then
        log "missing packages and not root; install them with: apt-get install ${missing[*]}"
        return 1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

# configure_and_build [BUILD_DIR TOOLCHAIN_FILE]: the GCC build into
# $BUILD_DIR unless told otherwise.
configure_and_build() {
    local dir=${1:-$BUILD_DIR} toolchain=${2:-$ROOT/cmake/mingw-w64-x86_64.cmake}
    if [[ ! -f $dir/build.ninja ]]; then
        cmake -S "$ROOT" -B "$dir" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
            -DCMAKE_BUILD_TYPE=Release >/dev/null
    fi
    cmake --build "$dir" -- -j"$(nproc)"
}

# The Visual Studio branch configured with clang-cl and lld-link, and the
# options cl and link would receive checked; then configured again with a
# multi-configuration generator and the tests, as Visual Studio lays a
# build out, and where every configuration's outputs land checked against
# where the tests look for them. Nothing is built.
check_msvc_configure() {
    if [[ ! -f $MSVC_CHECK_DIR/build.ninja ]]; then
        cmake -S "$ROOT" -B "$MSVC_CHECK_DIR" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/clang-cl-msvc-check.cmake" \
            -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DRIVUDEZER_MIDL=midl.exe \
            -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
    else
        cmake "$MSVC_CHECK_DIR" >/dev/null
    fi
    if [[ ! -f $MSVC_MULTI_CHECK_DIR/build.ninja ]]; then
        cmake -S "$ROOT" -B "$MSVC_MULTI_CHECK_DIR" -G "Ninja Multi-Config" \
            -DCMAKE_CONFIGURATION_TYPES="Release;Debug" \
            -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/clang-cl-msvc-check.cmake" \
            -DRIVUDEZER_MIDL=midl.exe >/dev/null
    else
        cmake "$MSVC_MULTI_CHECK_DIR" >/dev/null
    fi
    python3 "$ROOT/scripts/lib/check_msvc_configure.py" "$MSVC_CHECK_DIR" "$MSVC_MULTI_CHECK_DIR"
}

XVFB_PID=
start_display() {
    local fifo
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    XVFB_PID=$!
    local num
    read -r -t 20 num <"$fifo" || true
    rm -f "$fifo"
    if [[ -z $num ]]; then
        log "Xvfb did not start"
        return 1
    fi
    export DISPLAY=":$num"
}

export WINEARCH=win64
export WINEDEBUG=-all
# No automatic debugger (a crash ends the program with an error instead of
# hanging), and no Mono or Gecko installers when the prefix is created.
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"

start_wine() {
    export WINEPREFIX=$BUILD_DIR/wineprefix
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
        log "creating Wine prefix $WINEPREFIX"
        "$WINE64" wineboot -i >/dev/null 2>&1 || true
    fi
    wineserver -p >/dev/null 2>&1 || true
    # Bring the prefix's services up here, with their output going nowhere:
    # started by the first test program instead, they would inherit ctest's
    # output pipe and keep that test from ever finishing.
    "$WINE64" wineboot >/dev/null 2>&1 || true
}

stop_wine() {
    if [[ -n ${WINEPREFIX:-} ]]; then
        WINEPREFIX=$WINEPREFIX wineserver -k >/dev/null 2>&1 || true
    fi
}

stop_all() {
    stop_wine
    if [[ -n $XVFB_PID ]]; then
        kill "$XVFB_PID" 2>/dev/null || true
        wait "$XVFB_PID" 2>/dev/null || true
    fi
}
