#!/usr/bin/env bash
# scripts/package as a vendor runs it, with a throwaway certificate: the ZIP
# holds exactly what a vendor ships, the companion kit included, and the
# kit's example builds from the ZIP's files alone, against the DLL and
# against the static library; both MSIs are built, and every program, DLL, MSI and
# Windows 11 package carries a signature that verifies against the
# certificate; the packages name the certificate's subject as publisher, as
# Windows writes a subject, and their block maps agree with their contents;
# the docs the ZIP carries name no file of the source tree without saying
# so. Then packages built around the example the ZIP's files built
# (--companion), for another product: they carry the example's own bytes
# where the reference companion went, and the product's name, maker, version
# and upgrade codes; and the options a package cannot be made of are
# refused with the reason and exit code 2, before anything is built.
#   package_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
SOURCE_DIR=$1
BUILD_DIR=$2
WORK=$BUILD_DIR/package-test
rm -rf "$WORK"
mkdir -p "$WORK"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# make_certificate NAME SUBJECT [openssl req options...]: a self-signed
# code-signing certificate valid for two days, $WORK/NAME.pem and .pfx.
# The configuration names one attribute no standard names, to see how an
# attribute Windows has no key for is written.
cat >"$WORK/req.cnf" <<'CNF'
oid_section = new_oids
[ new_oids ]
privateAttribute = 1.3.6.1.4.1.55555.1
[ req ]
distinguished_name = dn
string_mask = utf8only
utf8 = yes
[ dn ]
CNF
make_certificate() {
    local name=$1 subject=$2
    shift 2
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -config "$WORK/req.cnf" -subj "$subject" "$@" \
        -addext "extendedKeyUsage=codeSigning" -keyout "$WORK/$name.key" -out "$WORK/$name.pem" 2>/dev/null
    openssl pkcs12 -export -inkey "$WORK/$name.key" -in "$WORK/$name.pem" -passout pass:throwaway \
        -out "$WORK/$name.pfx"
}
# The Publisher in a package's manifest, and its signer's subject as Windows
# writes it (from the certificate inside its signature).
publisher_in() {
    python3 -c '
import sys, zipfile, xml.etree.ElementTree as tree
manifest = tree.fromstring(zipfile.ZipFile(sys.argv[1]).read("AppxManifest.xml"))
identity = manifest.find("{http://schemas.microsoft.com/appx/manifest/foundation/windows10}Identity")
sys.stdout.buffer.write(identity.get("Publisher").encode("utf-8"))' "$1"
}
signer_in() {
    unzip -p "$1" AppxSignature.p7x | tail -c +5 | openssl pkcs7 -inform DER -print_certs >"$WORK/signer.pem"
    python3 "$SOURCE_DIR/installer/publisher.py" "$WORK/signer.pem"
}

# The kit is signed with a certificate of the parts a CA-issued one has.
make_certificate cert "/C=US/ST=Some State/L=Springfield/O=RiVudezer Test/OU=Signing/CN=RiVudezer test signing"
SIGNER="CN=RiVudezer test signing, OU=Signing, O=RiVudezer Test, L=Springfield, S=Some State, C=US"

BUILD_DIR=$BUILD_DIR DIST_DIR=$WORK/dist RIVUDEZER_SIGN_PASSWORD=throwaway \
    bash "$SOURCE_DIR/scripts/package" --sign "$WORK/cert.pfx"

VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")
NAME=RiVudezer-$VERSION-x64
# The 32-bit DLL goes beside the 64-bit one when the build was given one.
X86=
[[ -f $BUILD_DIR/bin/RiVudezer32.dll ]] && X86=1
# Every example's source, as the tree holds them.
examples=$(cd "$SOURCE_DIR/kit/examples" && ls | grep -E '\.(c|cpp|h|hpp)$' | sed "s|^|$NAME/kit/examples/|")
headers=$(cd "$SOURCE_DIR/kit/include" && ls | sed "s|^|$NAME/kit/include/|")
expected="$NAME/LICENSE
$NAME/README.md
$NAME/RaVedozud.exe
$NAME/RaVedozud.menu
$NAME/RiVudezer.dll
$NAME/companion-files.txt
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
$NAME/docs/companion-guide.md
$NAME/docs/installing.md
$NAME/docs/kit-interface.md
$NAME/docs/shipping.md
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
# With the 32-bit DLL comes the 32-bit tree's kit.
[[ -n $X86 ]] && expected=$(printf '%s\n' "$expected" "$NAME/RiVudezer32.dll" "$NAME/kit/x86/" \
    "$NAME/kit/x86/RiVudezerKit.dll" "$NAME/kit/x86/libRiVudezerKit.a" \
    "$NAME/kit/x86/libRiVudezerKit.dll.a")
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
    kit/x64/RiVudezerKit.dll Windows11/RiVudezer.dll Windows11/RaVedozud.exe ${X86:+RiVudezer32.dll kit/x86/RiVudezerKit.dll}; do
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
    [[ $(publisher_in "$msix") == "$SIGNER" ]] ||
        fail "$package names $(publisher_in "$msix") as publisher, not $SIGNER"
    [[ $(signer_in "$msix") == "$SIGNER" ]] || fail "$package is signed by $(signer_in "$msix")"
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
    # The package's own actions, in its Binary table, are signed too.
    msiinfo extract "$WORK/dist/$NAME-$scope.msi" Binary.SetupActions >"$WORK/SetupActions.dll"
    verify "$WORK/SetupActions.dll"
    # No path is written into PowerShell's commands, where a quote in a
    # folder's name would end a string: the package to register is
    # PowerShell's last argument, in double quotes, which the command reads
    # from the process's arguments and which its closing # comments out.
    actions=$(msiinfo export "$WORK/dist/$NAME-$scope.msi" CustomAction)
    while IFS=$'\t' read -r action _ source target _; do
        # FindPowerShell sets the property that names PowerShell.
        [[ $source == POWERSHELL && $action != FindPowerShell ]] || continue
        command=${target#*-Command \"}
        command=${command%%\"*}
        formatted=${command//'[\[]'/[}
        formatted=${formatted//'[\]]'/]}
        unescaped=${command//'[\[]'/}
        unescaped=${unescaped//'[\]]'/}
        [[ $unescaped != *[\[\]]* ]] || fail "$scope MSI: $action writes a property into PowerShell's command: $target"
        case $action in
            RegisterWindows11Package | RegisterWindows11FoldersPackage)
                file=Windows11Msix
                [[ $action == RegisterWindows11FoldersPackage ]] && file=Windows11FoldersMsix
                [[ $formatted == '$package = [Environment]::GetCommandLineArgs()[-1]; Add-AppxPackage -Path $package -ExternalLocation (Split-Path -Parent $package) #' ]] ||
                    fail "$scope MSI: $action runs $formatted"
                [[ $target == *"#\" \"[#$file]\"" ]] || fail "$scope MSI: $action does not pass [#$file] on its own: $target" ;;
            RemoveWindows11Package)
                [[ $formatted == "Get-AppxPackage -Name 'RiVudezer.FileExplorerMenu' | Remove-AppxPackage" ]] ||
                    fail "$scope MSI: $action runs $formatted" ;;
            *) fail "$scope MSI: an unexpected PowerShell action $action" ;;
        esac
    done < <(tail -n +4 <<<"$actions")
    # The Windows 11 menu's feature is there and off unless asked for.
    msiinfo export "$WORK/dist/$NAME-$scope.msi" Feature | grep -q $'^Windows11Menu\t.*\t1000\t' ||
        fail "$scope MSI: no Windows11Menu feature at level 1000"
done
# The build's unsigned packages carry the part Windows asks of a package
# registered unsigned.
for package in RiVudezer.msix RiVudezer-folders.msix; do
    [[ $(publisher_in "$BUILD_DIR/bin/Windows11/$package") == "CN=The RiVudezer authors, OID.2.25.311729368913984317654407730594956997722=1" ]] ||
        fail "the unsigned $package names $(publisher_in "$BUILD_DIR/bin/Windows11/$package")"
done

# Subjects of one part and of many, as Windows writes them: the parts in
# reverse, Windows' keys, values quoted where they must be. Each certificate
# signs the build's package as scripts/package does.
while IFS='|' read -r subject expected; do
    [[ -n $subject ]] || continue
    make_certificate case "$subject"
    RIVUDEZER_SIGN_PASSWORD=throwaway python3 "$SOURCE_DIR/installer/msix.py" repack \
        "$BUILD_DIR/bin/Windows11/RiVudezer.msix" "$WORK/case.msix" --signer "$WORK/case.pfx" ||
        { fail "no package for $subject"; continue; }
    osslsigncode sign -pkcs12 "$WORK/case.pfx" -pass throwaway -in "$WORK/case.msix" \
        -out "$WORK/case-signed.msix" >/dev/null || { fail "cannot sign for $subject"; continue; }
    osslsigncode verify -CAfile "$WORK/case.pem" -in "$WORK/case-signed.msix" >/dev/null 2>&1 ||
        fail "the package for $subject does not verify"
    publisher=$(publisher_in "$WORK/case-signed.msix")
    [[ $publisher == "$expected" ]] || fail "$subject: the package names [$publisher], expected [$expected]"
    signer=$(signer_in "$WORK/case-signed.msix")
    [[ $signer == "$expected" ]] || fail "$subject: signed by [$signer], expected [$expected]"
    rm -f "$WORK"/case*
done <<'CASES'
/CN=One part|CN=One part
/C=US/ST=Ohio/L=Columbus/O=Org/OU=Unit/CN=Name/emailAddress=sign@example.com|E=sign@example.com, CN=Name, OU=Unit, O=Org, L=Columbus, S=Ohio, C=US
/C=DE/O=Comma, Inc/CN=Name|CN=Name, O="Comma, Inc", C=DE
/O=Say "Hi"/CN=Name|CN=Name, O="Say ""Hi"""
/CN= Leading blank|CN=" Leading blank"
/CN=Trailing blank |CN="Trailing blank "
/CN=a=b;c<d>#e|CN="a=b;c<d>#e"
/DC=com/DC=example/CN=Name|CN=Name, DC=example, DC=com
/CN=Name/serialNumber=1234/street=1 Main St|STREET=1 Main St, SERIALNUMBER=1234, CN=Name
/CN=Zoë Ørsted/O=Société Générale|O=Société Générale, CN=Zoë Ørsted
/CN=Name/privateAttribute=Value|OID.1.3.6.1.4.1.55555.1=Value, CN=Name
CASES

# A certificate whose subject cannot be written as Windows writes it is
# refused before anything is built: several values in one part (Windows
# joins them with '+'), or a standard attribute without a known key.
for refused in "/O=Org/CN=Name+UID=someone|-multivalue-rdn" "/CN=Name/businessCategory=Trade|"; do
    make_certificate refused "${refused%%|*}" ${refused##*|}
    if BUILD_DIR=$BUILD_DIR DIST_DIR=$WORK/refused-dist RIVUDEZER_SIGN_PASSWORD=throwaway \
        bash "$SOURCE_DIR/scripts/package" --sign "$WORK/refused.pfx" >"$WORK/refused.txt" 2>&1; then
        fail "scripts/package signed with ${refused%%|*}"
    fi
    grep -q "refusing to sign" "$WORK/refused.txt" || fail "no reason given for ${refused%%|*}: $(cat "$WORK/refused.txt")"
    [[ ! -e $WORK/refused-dist ]] || fail "scripts/package made packages for ${refused%%|*}"
done

# A file that was changed after signing no longer verifies.
cp "$WORK/unpacked/$NAME/RiVudezer.dll" "$WORK/tampered.dll"
printf 'X' | dd of="$WORK/tampered.dll" bs=1 seek=4096 conv=notrunc 2>/dev/null
if osslsigncode verify -CAfile "$WORK/cert.pem" -in "$WORK/tampered.dll" >/dev/null 2>&1; then
    fail "a changed DLL still verifies"
fi

# The docs the ZIP carries stand on the ZIP alone: every file they name by a
# path (a link, or a path in code with a '/', or one in the ZIP's own
# folders) is in the ZIP, unless the paragraph says it is in the source
# tree (a code block belongs to the paragraph before it).
doc_faults() {
    python3 - "$1" <<'PY'
import os, re, sys, fnmatch
root = sys.argv[1]
held = set()
for folder, dirs, files in os.walk(root):
    for name in dirs + files:
        held.add(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/").lower())
ZIP_FOLDERS = ("kit/", "tools/", "docs/", "windows11/")
def in_zip(path):
    path = path.replace("\\", "/").strip("/").lower()
    return path in held or any(fnmatch.fnmatch(name, path) for name in held)
def paths_in(text):
    for token in re.findall(r"`([^`\n]+)`", text) + [line for line in text.splitlines()
                                                    if line.startswith("    ")]:
        for word in token.split():
            word = word.split("=")[-1].strip("\"'(),;:.[]{}")
            lower = word.replace("\\", "/").lower()
            if ("://" in word or any(c in word for c in "<>\"") or not word or word[0] in "/-%$.~"
                    or ":" in word):
                continue
            if "/" in word or lower.startswith(ZIP_FOLDERS):
                yield word
faults = 0
docs = [os.path.join(root, "README.md")] + [os.path.join(root, "docs", name)
        for name in sorted(os.listdir(os.path.join(root, "docs"))) if name.endswith(".md")]
for doc in docs:
    with open(doc, encoding="utf-8") as source:
        text = source.read()
    here = os.path.relpath(os.path.dirname(doc), root)
    # A link is Markdown's, outside code: a C++ lambda in a code block reads
    # like one.
    prose = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
    prose = "\n".join(line for line in prose.splitlines() if not line.startswith("    "))
    prose = re.sub(r"`[^`\n]*`", "", prose)
    for target in re.findall(r"\]\(([^)#]+)(?:#[^)]*)?\)", prose):
        if "://" not in target and not in_zip(os.path.normpath(os.path.join(here, target))):
            print(f"{os.path.relpath(doc, root)}: links to {target}, which the ZIP does not hold")
            faults += 1
    paragraphs = re.split(r"\n\s*\n", text)
    context = ""
    for paragraph in paragraphs:
        if not paragraph.startswith("    "):
            context = paragraph
        said = re.search(r"source (tree|repository)", context + paragraph, re.I)
        for path in paths_in(paragraph):
            if not in_zip(path) and not said:
                print(f"{os.path.relpath(doc, root)}: names {path}, which the ZIP does not hold, "
                      "and does not say where it is")
                faults += 1
sys.exit(1 if faults else 0)
PY
}
doc_faults "$WORK/unpacked/$NAME" || fail "the ZIP's docs name files it does not hold"

# Packages built around the kit's example as the ZIP's files built it (linked
# with the kit's DLL, which goes beside it) and a file of the vendor's own,
# for a product of its own.
companion=$WORK/companion
mkdir -p "$companion"
cp "$WORK/live_menu-dll.exe" "$companion/RaVedozud.exe"
cp "$kit/x64/RiVudezerKit.dll" "$companion/RiVudezerKit.dll"
printf 'the vendor\x27s own\r\n' >"$companion/acme settings.ini"
MACHINE_CODE="{0B7C2D61-9A3E-4F58-B1D2-6E4F8A9C3D07}"
USER_CODE="{5E1F9A42-7C3B-4D86-A0E5-2B9D6C8F1A34}"
BUILD_DIR=$BUILD_DIR DIST_DIR=$WORK/vendor-dist bash "$SOURCE_DIR/scripts/package" \
    --companion "$companion" --name "Acme Files" --manufacturer "Acme, Inc." --version 2.3.4 \
    --upgrade-code-machine "$MACHINE_CODE" --upgrade-code-user "$USER_CODE" >"$WORK/vendor.txt" 2>&1 ||
    { fail "scripts/package --companion failed"; cat "$WORK/vendor.txt"; }
VENDOR=Acme-Files-2.3.4-x64
listing=$(cd "$WORK/vendor-dist" && ls | sort | tr '\n' ' ')
[[ $listing == "$VENDOR-machine.msi $VENDOR-user.msi $VENDOR.zip " ]] || fail "the vendor's dist holds: $listing"
unzip -q "$WORK/vendor-dist/$VENDOR.zip" -d "$WORK/vendor"
vendor=$WORK/vendor/$VENDOR
for file in RaVedozud.exe RiVudezerKit.dll "acme settings.ini"; do
    for place in "" Windows11/; do
        cmp -s "$companion/$file" "$vendor/$place$file" || fail "the vendor's ZIP holds no copy of $file in ./$place"
    done
done
[[ ! -e $vendor/RaVedozud.menu ]] || fail "the vendor's ZIP holds the reference menu definition"
[[ $(cat "$vendor/companion-files.txt") == $'RaVedozud.exe\r\nacme settings.ini\r\nRiVudezerKit.dll\r' ]] ||
    fail "the vendor's companion-files.txt holds: $(cat -A "$vendor/companion-files.txt")"
doc_faults "$vendor" || fail "the vendor ZIP's docs name files it does not hold"
manifest=$(unzip -p "$vendor/Windows11/RiVudezer.msix" AppxManifest.xml)
for part in '<DisplayName>Acme Files</DisplayName>' '<PublisherDisplayName>Acme, Inc.</PublisherDisplayName>' \
    'Publisher="CN=&quot;Acme, Inc.&quot;, OID.2.25.311729368913984317654407730594956997722=1"' \
    'Version="2.3.4.0"' 'VisualElements DisplayName="Acme Files"'; do
    [[ $manifest == *"$part"* ]] || fail "the vendor's Windows 11 package does not say $part"
done
python3 "$SOURCE_DIR/installer/msix.py" check "$vendor/Windows11/RiVudezer.msix" >/dev/null ||
    fail "the vendor's Windows 11 package: block map"
for scope in machine user; do
    msi=$WORK/vendor-dist/$VENDOR-$scope.msi
    rm -rf "$WORK/extracted"
    mkdir -p "$WORK/extracted"
    (cd "$WORK/extracted" && msiextract -C . "$msi" >/dev/null)
    for file in RaVedozud.exe RiVudezerKit.dll "acme settings.ini"; do
        copies=$(find "$WORK/extracted" -name "$file" -path '*Acme Files*' | wc -l)
        [[ $copies == 2 ]] || fail "$scope MSI holds $copies copies of $file"
        while IFS= read -r copy; do
            cmp -s "$companion/$file" "$copy" || fail "$scope MSI's $copy is not the companion's"
        done < <(find "$WORK/extracted" -name "$file")
    done
    [[ -z $(find "$WORK/extracted" -name RaVedozud.menu) ]] || fail "$scope MSI holds the reference menu definition"
    properties=$(msiinfo export "$msi" Property)
    code=$MACHINE_CODE
    [[ $scope == user ]] && code=$USER_CODE
    for property in "ProductName	Acme Files" "Manufacturer	Acme, Inc." "ProductVersion	2.3.4" "UpgradeCode	$code"; do
        grep -qF "$property" <<<"$properties" || fail "$scope MSI has no $property"
    done
done

# What cannot be packed is refused with the reason and exit code 2, before
# anything is built: a folder without RaVedozud.exe, a RaVedozud.exe that is
# no program 64-bit Windows runs, a kit of the other bitness, a folder
# inside, a version or an upgrade code that is no such thing.
refuse() {
    local what=$1 reason=$2
    shift 2
    rm -rf "$WORK/refused-dist"
    local status=0
    BUILD_DIR=$BUILD_DIR DIST_DIR=$WORK/refused-dist bash "$SOURCE_DIR/scripts/package" "$@" \
        >"$WORK/refused.txt" 2>&1 || status=$?
    [[ $status == 2 ]] || fail "$what: scripts/package exited with $status"
    grep -qF "$reason" "$WORK/refused.txt" || fail "$what: no reason given: $(cat "$WORK/refused.txt")"
    [[ ! -e $WORK/refused-dist ]] || fail "$what: scripts/package made packages"
}
make_folder() { rm -rf "$WORK/bad" && mkdir -p "$WORK/bad" && cp "$companion"/* "$WORK/bad/"; }
make_folder; rm "$WORK/bad/RaVedozud.exe"
refuse "no RaVedozud.exe" "holds no RaVedozud.exe" --companion "$WORK/bad"
make_folder; cp "$companion/RiVudezerKit.dll" "$WORK/bad/RaVedozud.exe"
refuse "a DLL" "RaVedozud.exe is a DLL, not a program" --companion "$WORK/bad"
make_folder; printf 'MZ but nothing more' >"$WORK/bad/RaVedozud.exe"
refuse "no program" "RaVedozud.exe is not a Windows program" --companion "$WORK/bad"
make_folder
python3 - "$WORK/bad/RaVedozud.exe" <<'PY'
import struct, sys
with open(sys.argv[1], "r+b") as program:
    program.seek(0x3C)
    (at,) = struct.unpack("<I", program.read(4))
    program.seek(at + 4)
    program.write(struct.pack("<H", 0xAA64))
PY
refuse "an ARM64 program" "RaVedozud.exe is a program for ARM64" --companion "$WORK/bad"
if [[ -n $X86 ]]; then
    make_folder; cp "$WORK/unpacked/$NAME/kit/x86/RiVudezerKit.dll" "$WORK/bad/RiVudezerKit.dll"
    refuse "the 32-bit kit" "RiVudezerKit.dll is the kit for x86 programs and RaVedozud.exe is an x64 program" \
        --companion "$WORK/bad"
fi
make_folder; mkdir "$WORK/bad/locales"
refuse "a folder inside" "holds a folder, locales" --companion "$WORK/bad"
refuse "no folder" "is not a folder" --companion "$WORK/nowhere"
refuse "a version of two parts" "the version '1.2' must be MAJOR.MINOR.BUILD" --version 1.2
refuse "an upgrade code" "the machine upgrade code 'acme' must be a GUID" --upgrade-code-machine acme
refuse "one upgrade code for both" "need two upgrade codes" \
    --upgrade-code-machine "$MACHINE_CODE" --upgrade-code-user "$MACHINE_CODE"

rm -rf "$WORK"
[[ $failures -eq 0 ]] && echo "package tests passed"
exit $((failures > 0))
