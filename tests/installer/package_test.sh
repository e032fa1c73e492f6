#!/usr/bin/env bash
# scripts/package as a vendor runs it, with a throwaway certificate: the ZIP
# holds exactly what a vendor ships, the companion kit included, and the
# kit's example builds from the ZIP's files alone, against the DLL and
# against the static library; both MSIs are built, and every program, DLL, MSI and
# Windows 11 package carries a signature that verifies against the
# certificate; the packages name the certificate's subject as publisher and
# their block maps agree with their contents.
#   package_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
SOURCE_DIR=$1
BUILD_DIR=$2
WORK=$BUILD_DIR/package-test
rm -rf "$WORK"
mkdir -p "$WORK"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# A self-signed code-signing certificate, valid for two days.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=RiVudezer test signing" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$WORK/key.pem" -out "$WORK/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$WORK/key.pem" -in "$WORK/cert.pem" -passout pass:throwaway \
    -out "$WORK/cert.pfx"

BUILD_DIR=$BUILD_DIR DIST_DIR=$WORK/dist RIVUDEZER_SIGN_PASSWORD=throwaway \
    bash "$SOURCE_DIR/scripts/package" --sign "$WORK/cert.pfx"

VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")
NAME=RiVudezer-$VERSION-x64
# Every example's source, as the tree holds them.
examples=$(cd "$SOURCE_DIR/kit/examples" && ls | grep -E '\.(c|cpp|h|hpp)$' | sed "s|^|$NAME/kit/examples/|")
headers=$(cd "$SOURCE_DIR/kit/include" && ls | sed "s|^|$NAME/kit/include/|")
expected="$NAME/LICENSE
$NAME/README.md
$NAME/RaVedozud.exe
$NAME/RaVedozud.menu
$NAME/RiVudezer.dll
$NAME/Windows11/
$NAME/Windows11/Assets/
$NAME/Windows11/Assets/Square150x150Logo.png
$NAME/Windows11/Assets/Square44x44Logo.png
$NAME/Windows11/Assets/StoreLogo.png
$NAME/Windows11/RaVedozud.exe
$NAME/Windows11/RiVudezer-folders.msix
$NAME/Windows11/RiVudezer.dll
$NAME/Windows11/RiVudezer.msix
$NAME/docs/
$NAME/docs/benchmarks.md
$NAME/docs/building-on-windows.md
$NAME/docs/companion-guide.md
$NAME/docs/installing.md
$NAME/docs/menu.png
$NAME/docs/shipping.md
$NAME/docs/unloading.md
$NAME/docs/windows11.md
$NAME/install.cmd
$NAME/kit/
$NAME/kit/examples/
$examples
$NAME/kit/include/
$headers
$NAME/kit/x64/
$NAME/kit/x64/RiVudezerKit.dll
$NAME/kit/x64/libRiVudezerKit.a
$NAME/kit/x64/libRiVudezerKit.dll.a
$NAME/replacefile.exe
$NAME/tools/
$NAME/tools/replycheck.exe
$NAME/tools/rightclick.exe
$NAME/uninstall.cmd"
actual=$(unzip -Z1 "$WORK/dist/$NAME.zip" | sort)
[[ $actual == "$expected" ]] || fail "the ZIP holds:"$'\n'"$actual"$'\n'"expected:"$'\n'"$expected"

listing=$(cd "$WORK/dist" && ls | sort | tr '\n' ' ')
[[ $listing == "$NAME-machine.msi $NAME-user.msi $NAME.zip " ]] || fail "dist holds: $listing"

verify() {
    if ! osslsigncode verify -CAfile "$WORK/cert.pem" -in "$1" >"$WORK/verify.txt" 2>&1; then
        fail "signature of $(basename "$1")"
        cat "$WORK/verify.txt"
    fi
}
unzip -q "$WORK/dist/$NAME.zip" -d "$WORK/unpacked"
for file in RiVudezer.dll RaVedozud.exe replacefile.exe tools/rightclick.exe tools/replycheck.exe \
    kit/x64/RiVudezerKit.dll Windows11/RiVudezer.dll Windows11/RaVedozud.exe; do
    verify "$WORK/unpacked/$NAME/$file"
done

# The kit as a vendor uses it: the C example compiled as C99 with every
# warning an error from the ZIP's header, linked once through the import
# library (it then needs the DLL) and once with the static library (it then
# needs nothing of the kit's). The DLL imports system DLLs only.
kit=$WORK/unpacked/$NAME/kit
CC=${CC_X64:-x86_64-w64-mingw32-gcc-posix}
OBJDUMP=${OBJDUMP_X64:-x86_64-w64-mingw32-objdump}
imports() { "$OBJDUMP" -p "$1" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' '; }
for example in "$kit"/examples/*.c; do
    base=$(basename "$example" .c)
    if ! "$CC" -std=c99 -Wall -Wextra -pedantic -Werror -municode -I"$kit/include" "$example" \
        "$kit/x64/libRiVudezerKit.dll.a" -o "$WORK/$base-dll.exe" 2>"$WORK/cc.txt"; then
        fail "$base.c does not build against the import library"; cat "$WORK/cc.txt"
    elif [[ " $(imports "$WORK/$base-dll.exe")" != *" rivudezerkit.dll "* ]]; then
        fail "$base.c linked through the import library does not import RiVudezerKit.dll"
    fi
    if ! "$CC" -std=c99 -Wall -Wextra -pedantic -Werror -municode -DRVKIT_STATIC -I"$kit/include" \
        "$example" "$kit/x64/libRiVudezerKit.a" -static -lstdc++ -lshell32 \
        -o "$WORK/$base-static.exe" 2>"$WORK/cc.txt"; then
        fail "$base.c does not build against the static library"; cat "$WORK/cc.txt"
    elif [[ " $(imports "$WORK/$base-static.exe")" == *" rivudezerkit.dll "* ]]; then
        fail "$base.c linked with the static library still imports RiVudezerKit.dll"
    fi
done
CXX=${CXX_X64:-x86_64-w64-mingw32-g++-posix}
for example in "$kit"/examples/*.cpp; do
    base=$(basename "$example" .cpp)
    if ! "$CXX" -std=c++17 -Wall -Wextra -pedantic -Werror -municode -I"$kit/include" "$example" \
        "$kit/x64/libRiVudezerKit.dll.a" -static -o "$WORK/$base-cpp.exe" 2>"$WORK/cc.txt"; then
        fail "$base.cpp does not build against the import library"; cat "$WORK/cc.txt"
    fi
done
for dll in $(imports "$kit/x64/RiVudezerKit.dll"); do
    case $dll in
        kernel32.dll | user32.dll | shell32.dll | advapi32.dll | msvcrt.dll | ntdll.dll | ucrtbase.dll | api-ms-win-*) ;;
        *) fail "RiVudezerKit.dll imports $dll" ;;
    esac
done

# The Windows 11 packages: signed, for the certificate's subject, their block
# maps true to their contents, with the manifest and the logos inside.
for package in RiVudezer.msix RiVudezer-folders.msix; do
    msix=$WORK/unpacked/$NAME/Windows11/$package
    verify "$msix"
    payload=$(python3 "$SOURCE_DIR/installer/msix.py" check "$msix") || fail "$package: block map"
    [[ $(echo "$payload" | sort | tr '\n' ' ') == "AppxManifest.xml Assets/Square150x150Logo.png Assets/Square44x44Logo.png Assets/StoreLogo.png " ]] ||
        fail "$package holds: $payload"
    unzip -Z1 "$msix" | grep -qx 'AppxSignature.p7x' || fail "$package has no signature part"
    unzip -p "$msix" AppxManifest.xml | grep -q 'Publisher="CN=RiVudezer test signing"' ||
        fail "$package does not name the certificate's subject as publisher"
    unzip -p "$msix" '\[Content_Types\].xml' | grep -q 'PartName="/AppxSignature.p7x"' ||
        fail "$package's content types do not name its signature"
done
unzip -p "$WORK/unpacked/$NAME/Windows11/RiVudezer-folders.msix" AppxManifest.xml | grep -q 'ItemType Type="Directory"' ||
    fail "the folders package has no verb for folders"
if unzip -p "$WORK/unpacked/$NAME/Windows11/RiVudezer.msix" AppxManifest.xml | grep -q 'ItemType Type="Directory"'; then
    fail "the files package has a verb for folders"
fi
# A package changed after signing no longer verifies.
cp "$WORK/unpacked/$NAME/Windows11/RiVudezer.msix" "$WORK/tampered.msix"
python3 - "$WORK/tampered.msix" <<'PY'
import sys, zipfile
path = sys.argv[1]
with zipfile.ZipFile(path) as package:
    entries = [(info, package.read(info.filename)) for info in package.infolist()]
with zipfile.ZipFile(path, "w") as package:
    for info, data in entries:
        if info.filename == "Assets/StoreLogo.png":
            data = data[:-1] + bytes([data[-1] ^ 1])
        package.writestr(info, data)
PY
if osslsigncode verify -CAfile "$WORK/cert.pem" -in "$WORK/tampered.msix" >/dev/null 2>&1; then
    fail "a changed package still verifies"
fi
for scope in machine user; do
    verify "$WORK/dist/$NAME-$scope.msi"
    # The MSI carries the ZIP's signed DLL, not the build's unsigned one.
    rm -rf "$WORK/extracted"
    mkdir -p "$WORK/extracted"
    (cd "$WORK/extracted" && msiextract -C . "$WORK/dist/$NAME-$scope.msi" >/dev/null)
    dll=$(find "$WORK/extracted" -name RiVudezer.dll -not -path '*Windows11*' | head -1)
    cmp -s "$dll" "$WORK/unpacked/$NAME/RiVudezer.dll" || fail "$scope MSI's DLL is not the ZIP's"
    msix=$(find "$WORK/extracted" -name RiVudezer.msix | head -1)
    cmp -s "$msix" "$WORK/unpacked/$NAME/Windows11/RiVudezer.msix" ||
        fail "$scope MSI's Windows 11 package is not the ZIP's"
    # The Windows 11 menu's feature is there and off unless asked for.
    msiinfo export "$WORK/dist/$NAME-$scope.msi" Feature | grep -q $'^Windows11Menu\t.*\t1000\t' ||
        fail "$scope MSI: no Windows11Menu feature at level 1000"
done
# A file that was changed after signing no longer verifies.
cp "$WORK/unpacked/$NAME/RiVudezer.dll" "$WORK/tampered.dll"
printf 'X' | dd of="$WORK/tampered.dll" bs=1 seek=4096 conv=notrunc 2>/dev/null
if osslsigncode verify -CAfile "$WORK/cert.pem" -in "$WORK/tampered.dll" >/dev/null 2>&1; then
    fail "a changed DLL still verifies"
fi

rm -rf "$WORK"
[[ $failures -eq 0 ]] && echo "package tests passed"
exit $((failures > 0))
