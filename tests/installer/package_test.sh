#!/usr/bin/env bash
# scripts/package as a vendor runs it, with a throwaway certificate: the ZIP
# holds exactly the kit, both MSIs are built, and every program, DLL and MSI
# carries a signature that verifies against the certificate.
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
expected="$NAME/LICENSE
$NAME/README.md
$NAME/RaVedozud.exe
$NAME/RaVedozud.menu
$NAME/RiVudezer.dll
$NAME/docs/
$NAME/docs/benchmarks.md
$NAME/docs/building-on-windows.md
$NAME/docs/companion-guide.md
$NAME/docs/installing.md
$NAME/docs/menu.png
$NAME/docs/shipping.md
$NAME/install.cmd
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
for file in RiVudezer.dll RaVedozud.exe replacefile.exe tools/rightclick.exe tools/replycheck.exe; do
    verify "$WORK/unpacked/$NAME/$file"
done
for scope in machine user; do
    verify "$WORK/dist/$NAME-$scope.msi"
    # The MSI carries the ZIP's signed DLL, not the build's unsigned one.
    rm -rf "$WORK/extracted"
    mkdir -p "$WORK/extracted"
    (cd "$WORK/extracted" && msiextract -C . "$WORK/dist/$NAME-$scope.msi" >/dev/null)
    dll=$(find "$WORK/extracted" -name RiVudezer.dll | head -1)
    cmp -s "$dll" "$WORK/unpacked/$NAME/RiVudezer.dll" || fail "$scope MSI's DLL is not the ZIP's"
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
