#!/usr/bin/env bash
# scripts/package as a vendor runs it, with a throwaway certificate: the ZIP
# holds exactly the kit, both MSIs are built, and every program, DLL, MSI and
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
# The 32-bit DLL goes beside the 64-bit one when the build was given one.
X86=
[[ -f $BUILD_DIR/bin/RiVudezer32.dll ]] && X86=1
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
$NAME/replacefile.exe
$NAME/tools/
$NAME/tools/replycheck.exe
$NAME/tools/rightclick.exe
$NAME/uninstall.cmd"
[[ -n $X86 ]] && expected=$(printf '%s\n%s' "$expected" "$NAME/RiVudezer32.dll")
actual=$(unzip -Z1 "$WORK/dist/$NAME.zip" | LC_ALL=C sort)
expected=$(echo "$expected" | LC_ALL=C sort)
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
    Windows11/RiVudezer.dll Windows11/RaVedozud.exe ${X86:+RiVudezer32.dll}; do
    verify "$WORK/unpacked/$NAME/$file"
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
    # The machine MSI carries the ZIP's 32-bit DLL too; the per-user one does not.
    dll32=$(find "$WORK/extracted" -name RiVudezer32.dll | head -1)
    if [[ -n $X86 && $scope == machine ]]; then
        cmp -s "$dll32" "$WORK/unpacked/$NAME/RiVudezer32.dll" ||
            fail "$scope MSI's 32-bit DLL is not the ZIP's"
    elif [[ -n $dll32 ]]; then
        fail "$scope MSI carries the 32-bit DLL"
    fi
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
