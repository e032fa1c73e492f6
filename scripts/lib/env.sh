# Shared by scripts/test, scripts/demo and scripts/bench: installs what is
# missing, configures and builds the project, and runs a private virtual
# display and Wine server for the duration of the calling script. Everything
# started here is stopped by process id or by prefix when the script exits.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR=$ROOT/$BUILD_DIR ;; esac
export BUILD_DIR
# scripts/test also builds with clang, beside the GCC build, and configures
# the Visual Studio branch with clang-cl for a check of its options. The
# 32-bit DLL (RiVudezer32.dll, for 32-bit applications) comes from a 32-bit
# tree of its own, which the 64-bit builds ship beside their DLL.
CLANG_BUILD_DIR=${CLANG_BUILD_DIR:-$BUILD_DIR-clang}
X86_BUILD_DIR=${X86_BUILD_DIR:-$BUILD_DIR-x86}
MSVC_CHECK_DIR=${MSVC_CHECK_DIR:-$BUILD_DIR-msvc-check}
# The same with a multi-configuration generator, for where the outputs land.
MSVC_MULTI_CHECK_DIR=${MSVC_MULTI_CHECK_DIR:-$MSVC_CHECK_DIR-multi}

WINE64=/usr/lib/wine/wine64

log() { printf '[%s] %s\n' "$(basename "$0")" "$*" >&2; }

# command-or-file:Debian package that provides it (a package of another
# architecture as name:arch)
REQUIRED_TOOLS=(
    "x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix"
    # The 32-bit DLL and the 32-bit kit: their compiler, and Wine's 32-bit loader and DLLs, which
    # a 64-bit prefix then runs 32-bit programs with, as 64-bit Windows does.
    "i686-w64-mingw32-g++-posix:g++-mingw-w64-i686-posix"
    "/usr/lib/i386-linux-gnu/wine/i386-windows/kernel32.dll:wine32:i386"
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
    # The kit from other languages: a companion in Go, the guide's C#
    # declarations compiled and read back, and Rust's binding generator on
    # the header (tests/kit_languages).
    "go:golang-go"
    "mcs:mono-mcs"
    "bindgen:bindgen"
)

ensure_packages() {
    local missing=() entry tool pkg
    for entry in "${REQUIRED_TOOLS[@]}"; do
        tool=${entry%%:*}
        pkg=${entry#*:}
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
    # wine32 is a package of the i386 architecture, which a fresh machine
    # does not list until it is added.
    if [[ " ${missing[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        log "adding the i386 architecture for wine32"
        dpkg --add-architecture i386
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

# configure_and_build [BUILD_DIR TOOLCHAIN_FILE [CMAKE_OPTION...]]: the GCC
# build into $BUILD_DIR unless told otherwise; options (-DNAME=VALUE) are
# given to every configure, so that they also reach an existing tree.
configure_and_build() {
    local dir=${1:-$BUILD_DIR} toolchain=${2:-$ROOT/cmake/mingw-w64-x86_64.cmake}
    local options=("${@:3}")
    if [[ ! -f $dir/build.ninja ]]; then
        cmake -S "$ROOT" -B "$dir" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
            -DCMAKE_BUILD_TYPE=Release "${options[@]}" >/dev/null
    elif [[ ${#options[@]} -gt 0 ]]; then
        cmake "$dir" "${options[@]}" >/dev/null
    fi
    cmake --build "$dir" -- -j"$(nproc)"
}

# build_with_x86 [BUILD_DIR TOOLCHAIN_FILE]: the 32-bit tree, then the 64-bit
# build given its DLL to ship. The 32-bit tree's tests meet the 64-bit
# build's DLL, host and companion.
build_with_x86() {
    local dir=${1:-$BUILD_DIR} toolchain=${2:-$ROOT/cmake/mingw-w64-x86_64.cmake}
    configure_and_build "$X86_BUILD_DIR" "$ROOT/cmake/mingw-w64-i686.cmake" \
        -DRIVUDEZER_OTHER_BITNESS_BUILD_DIR="$BUILD_DIR"
    configure_and_build "$dir" "$toolchain" -DRIVUDEZER_X86_DLL="$X86_BUILD_DIR/bin/RiVudezer32.dll"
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

XVFB_PIDS=()
# start_display: a new virtual display of its own, exported as DISPLAY.
start_display() {
    local fifo
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    XVFB_PIDS+=($!)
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

# Every prefix whose Wine server this script started; stop_all stops them.
WINE_PREFIXES=()

# start_wine [PREFIX]: the prefix ($BUILD_DIR/wineprefix unless told
# otherwise) created if it is not there yet, its Wine server kept up, and
# exported as WINEPREFIX.
start_wine() {
    export WINEPREFIX=${1:-$BUILD_DIR/wineprefix}
    WINE_PREFIXES+=("$WINEPREFIX")
    boot_prefix "$WINEPREFIX"
}

# start_wines DISPLAY PREFIX [DISPLAY PREFIX...]: several prefixes made ready
# at once, each with a Wine server of its own on its own display (the
# display a prefix's services start on is the one its windows go to);
# WINEPREFIX and DISPLAY are left as they were.
start_wines() {
    local pids=()
    while [[ $# -ge 2 ]]; do
        WINE_PREFIXES+=("$2")
        DISPLAY=$1 boot_prefix "$2" &
        pids+=($!)
        shift 2
    done
    local pid status=0
    for pid in "${pids[@]}"; do wait "$pid" || status=1; done
    return $status
}

# copy_prefixes TEMPLATE PREFIX...: each PREFIX made anew as a copy of
# TEMPLATE, a prefix created once and kept with no Wine server running (so
# that its registry is all on disk), at once. A run starts from clean
# prefixes this way, whatever an earlier or interrupted run left in them.
copy_prefixes() {
    local template=$1 prefix pids=() status=0
    shift
    if [[ ! -f $template/system.reg ]]; then
        log "creating Wine prefix $template"
        mkdir -p "$(dirname "$template")"
        WINEPREFIX=$template "$WINE64" wineboot -i >/dev/null 2>&1 || true
        # The Wine server ends by itself once the prefix's set-up is done.
        WINEPREFIX=$template wineserver -w >/dev/null 2>&1 || true
    fi
    update_for_32_bit "$template"
    for prefix in "$@"; do
        (
            WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
            rm -rf "$prefix" && mkdir -p "$(dirname "$prefix")" && cp -a "$template" "$prefix" &&
                rm -f "$(dirname "$prefix")/programs.log"
        ) &
        pids+=($!)
    done
    for prefix in "${pids[@]}"; do wait "$prefix" || status=1; done
    return $status
}

# A prefix made before wine32 was installed has no 32-bit system programs
# (SysWOW64\regsvr32.exe, which installs the 32-bit DLL): it is brought up to
# date once.
update_for_32_bit() {
    local prefix=$1
    if [[ -e /usr/lib/wine/wine && -f $prefix/system.reg &&
        ! -e $prefix/drive_c/windows/syswow64/regsvr32.exe ]]; then
        log "updating Wine prefix $prefix for 32-bit programs"
        WINEPREFIX=$prefix "$WINE64" wineboot -u >/dev/null 2>&1 || true
        WINEPREFIX=$prefix wineserver -w >/dev/null 2>&1 || true
    fi
}

boot_prefix() {
    local prefix=$1
    if [[ ! -f $prefix/system.reg ]]; then
        log "creating Wine prefix $prefix"
        mkdir -p "$(dirname "$prefix")"
        WINEPREFIX=$prefix "$WINE64" wineboot -i >/dev/null 2>&1 || true
    fi
    update_for_32_bit "$prefix"
    WINEPREFIX=$prefix wineserver -p >/dev/null 2>&1 || true
    # Bring the prefix's services up here, with their output going nowhere:
    # started by the first test program instead, they would inherit ctest's
    # output pipe and keep that test from ever finishing.
    WINEPREFIX=$prefix "$WINE64" wineboot >/dev/null 2>&1 || true
}

stop_wine() {
    local prefix
    for prefix in "${WINE_PREFIXES[@]}"; do
        WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
    done
    WINE_PREFIXES=()
}

stop_all() {
    stop_wine
    local pid
    for pid in "${XVFB_PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    XVFB_PIDS=()
}
