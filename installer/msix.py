#!/usr/bin/env python3
"""The Windows 11 package, written on the build machine with nothing but
Python's standard library: no packer is needed and nothing is downloaded.

  msix.py logos ASSETS_DIR                  the package's logos, drawn here
  msix.py manifest IN.xml OUT.xml PRODUCT   a manifest written for the product
  msix.py pack STAGING OUT.msix [PRODUCT] [--publisher SUBJECT]
  msix.py repack IN.msix OUT.msix [PRODUCT] [--publisher SUBJECT | --signer CERT]
                                            the same payload for another product or
                                            publisher, or for the subject of the
                                            certificate it will be signed with
                                            (publisher.py)
  msix.py check PACKAGE.msix                the block map against the contents

PRODUCT is --name NAME --manufacturer MAKER --version X.Y.Z: the manifest's
display names become NAME, its publisher's display name MAKER, its version
X.Y.Z.0, and, unless a publisher or signer is given, its publisher the one an
unsigned package names: CN=MAKER (written as Windows writes a subject) with
the part Windows asks of a package registered unsigned.

A package is a ZIP. Beside the payload (here the manifest and the logos) it
holds AppxBlockMap.xml, which gives for every payload file its size, the size
of its local file header and the SHA-256 of each 64 KiB block (base64), and
[Content_Types].xml, which gives every part's content type. The payload is
stored uncompressed, so no block has a compressed size; the two package
files are compressed, as signing tools expect of [Content_Types].xml. Every
entry carries the same fixed time, so the same input gives the same package.
"""

import base64
import hashlib
import os
import re
import struct
import sys
import tempfile
import zipfile
import zlib
from xml.sax.saxutils import escape, quoteattr

from publisher import Refused, publisher_of, quoted

BLOCK = 64 * 1024
FIXED_TIME = (1980, 1, 1, 0, 0, 0)
BLOCK_MAP = "AppxBlockMap.xml"
CONTENT_TYPES = "[Content_Types].xml"
SIGNATURE = "AppxSignature.p7x"
CONTENT_TYPE_OF_EXTENSION = {"png": "image/png", "dll": "application/x-msdownload",
                             "exe": "application/x-msdownload"}
MANIFEST_TYPE = "application/vnd.ms-appx.manifest+xml"
BLOCK_MAP_TYPE = "application/vnd.ms-appx.blockmap+xml"

# The part of the publisher that lets Windows register a package unsigned
# (in Developer Mode).
UNSIGNED_PART = "OID.2.25.311729368913984317654407730594956997722=1"

# name: (width, height); the sizes the manifest's logos are declared in.
LOGOS = {"StoreLogo.png": (50, 50), "Square44x44Logo.png": (44, 44),
         "Square150x150Logo.png": (150, 150)}


def png(width, height, pixel):
    """An RGBA PNG whose pixel (x, y) is pixel(x, y)."""
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width))
                    for y in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def logo(width, height):
    """A blue disc with a menu's three white lines, on a clear background."""
    def pixel(x, y):
        cx, cy = (x + 0.5) / width - 0.5, (y + 0.5) / height - 0.5
        if cx * cx + cy * cy > 0.22:
            return (0, 0, 0, 0)
        if abs(cx) < 0.24 and any(abs(cy - line) < 0.04 for line in (-0.14, 0.0, 0.14)):
            return (255, 255, 255, 255)
        return (43, 87, 154, 255)
    return png(width, height, pixel)


def write_logos(assets):
    os.makedirs(assets, exist_ok=True)
    for name, (width, height) in LOGOS.items():
        with open(os.path.join(assets, name), "wb") as out:
            out.write(logo(width, height))


def payload_of(staging):
    """The staging folder's files as package names, the manifest last."""
    names = []
    for folder, _, files in os.walk(staging):
        for file in files:
            path = os.path.join(folder, file)
            names.append(os.path.relpath(path, staging).replace(os.sep, "/"))
    if "AppxManifest.xml" not in names:
        sys.exit(f"msix: no AppxManifest.xml in {staging}")
    for reserved in (BLOCK_MAP, CONTENT_TYPES, SIGNATURE):
        if reserved in names:
            sys.exit(f"msix: {reserved} is the packer's to write")
    names.sort(key=lambda name: (name == "AppxManifest.xml", name.lower()))
    return names


def unsigned_publisher(manufacturer):
    """The publisher of a package that is not signed: the maker as a common
    name, and the part Windows asks of a package registered unsigned."""
    return "CN=" + quoted(manufacturer) + ", " + UNSIGNED_PART


def attribute_text(value):
    return escape(value, {'"': "&quot;", "\r": "&#13;", "\n": "&#10;"})


def with_identity(text, name, value):
    """The manifest with the Identity's attribute name set to value."""
    identity = re.search(r"<Identity\b[^>]*>", text)
    if identity is None:
        sys.exit("msix: the manifest has no Identity")
    changed, count = re.subn(r"\b" + name + r"""=("[^"]*"|'[^']*')""",
                             lambda _: f'{name}="{attribute_text(value)}"', identity.group(0),
                             count=1)
    if count != 1:
        sys.exit(f"msix: the manifest's Identity has no {name}")
    return text[:identity.start()] + changed + text[identity.end():]


def with_product(manifest, product, publisher):
    """The manifest for product (name, manufacturer, version, or None to keep
    what it names) and publisher (None: kept, unless product names a maker)."""
    text = manifest.decode("utf-8")
    if product is not None:
        name, manufacturer, version = product
        text = with_identity(text, "Version", version + ".0")
        text = re.sub(r"<DisplayName>[^<]*</DisplayName>",
                      lambda _: f"<DisplayName>{escape(name)}</DisplayName>", text)
        text = re.sub(r"<PublisherDisplayName>[^<]*</PublisherDisplayName>",
                      lambda _: f"<PublisherDisplayName>{escape(manufacturer)}"
                                f"</PublisherDisplayName>", text)
        text = re.sub(r"""\bDisplayName=("[^"]*"|'[^']*')""",
                      lambda _: f'DisplayName="{attribute_text(name)}"', text)
        if publisher is None:
            publisher = unsigned_publisher(manufacturer)
    if publisher is not None:
        text = with_identity(text, "Publisher", publisher)
    return text.encode("utf-8")


def block_hashes(data):
    return [base64.b64encode(hashlib.sha256(data[at:at + BLOCK]).digest()).decode("ascii")
            for at in range(0, len(data), BLOCK)]


def local_header_size(info):
    return 30 + len(info.filename.encode("utf-8")) + len(info.extra)


def entry(name, compress):
    info = zipfile.ZipInfo(name, FIXED_TIME)
    info.compress_type = zipfile.ZIP_DEFLATED if compress else zipfile.ZIP_STORED
    info.create_system = 0
    return info


def block_map_xml(files):
    lines = ['<?xml version="1.0" encoding="UTF-8" standalone="no"?>',
             '<BlockMap xmlns="http://schemas.microsoft.com/appx/2010/blockmap" '
             'HashMethod="http://www.w3.org/2001/04/xmlenc#sha256">']
    for name, size, lfh_size, hashes in files:
        lines.append(f'  <File Name={quoteattr(name.replace("/", chr(92)))} Size="{size}" '
                     f'LfhSize="{lfh_size}">')
        lines.extend(f'    <Block Hash="{h}"/>' for h in hashes)
        lines.append("  </File>")
    lines.append("</BlockMap>")
    return ("\r\n".join(lines) + "\r\n").encode("utf-8")


def content_types_xml(names):
    extensions = sorted({name.rsplit(".", 1)[-1].lower() for name in names
                         if "." in name and name != "AppxManifest.xml"})
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">']
    for extension in extensions:
        kind = CONTENT_TYPE_OF_EXTENSION.get(extension, "application/octet-stream")
        lines.append(f'  <Default Extension={quoteattr(extension)} ContentType={quoteattr(kind)}/>')
    lines.append(f'  <Override PartName="/AppxManifest.xml" ContentType="{MANIFEST_TYPE}"/>')
    lines.append(f'  <Override PartName="/{BLOCK_MAP}" ContentType="{BLOCK_MAP_TYPE}"/>')
    lines.append("</Types>")
    return ("\r\n".join(lines) + "\r\n").encode("utf-8")


def pack(staging, output, publisher=None, product=None):
    names = payload_of(staging)
    files = []
    with zipfile.ZipFile(output, "w") as package:
        for name in names:
            with open(os.path.join(staging, name), "rb") as source:
                data = source.read()
            if name == "AppxManifest.xml":
                data = with_product(data, product, publisher)
            info = entry(name, compress=False)
            package.writestr(info, data)
            files.append((name, len(data), local_header_size(info), block_hashes(data)))
        package.writestr(entry(BLOCK_MAP, compress=True), block_map_xml(files))
        package.writestr(entry(CONTENT_TYPES, compress=True), content_types_xml(names))


def repack(source, output, publisher, product=None):
    """The payload of source packed again, for product and publisher."""
    with tempfile.TemporaryDirectory() as staging:
        with zipfile.ZipFile(source) as package:
            for name in package.namelist():
                if name in (BLOCK_MAP, CONTENT_TYPES, SIGNATURE):
                    continue
                target = os.path.join(staging, *name.split("/"))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as out:
                    out.write(package.read(name))
        pack(staging, output, publisher, product)


def check(path):
    """Prints the payload's names; fails on any disagreement with the map."""
    faults = []
    with zipfile.ZipFile(path) as package:
        infos = {info.filename: info for info in package.infolist()}
        text = package.read(BLOCK_MAP).decode("utf-8")
        mapped = re.findall(r'<File Name="([^"]*)" Size="(\d+)" LfhSize="(\d+)">(.*?)</File>',
                            text, re.S)
        payload = [name for name in infos
                   if name not in (BLOCK_MAP, CONTENT_TYPES, SIGNATURE)]
        if [name.replace("\\", "/") for name, _, _, _ in mapped] != payload:
            faults.append("the block map does not list the payload in the package's order")
        for name, size, lfh_size, blocks in mapped:
            name = name.replace("\\", "/")
            if name not in infos:
                continue
            data = package.read(name)
            info = infos[name]
            with open(path, "rb") as raw:
                raw.seek(info.header_offset)
                header = raw.read(30)
            name_length, extra_length = struct.unpack("<HH", header[26:30])
            if int(size) != len(data):
                faults.append(f"{name}: size {size}, holds {len(data)}")
            if int(lfh_size) != 30 + name_length + extra_length:
                faults.append(f"{name}: local header size {lfh_size}, "
                              f"is {30 + name_length + extra_length}")
            if re.findall(r'Hash="([^"]*)"', blocks) != block_hashes(data):
                faults.append(f"{name}: block hashes differ")
        types = package.read(CONTENT_TYPES).decode("utf-8")
        for name in payload:
            extension = name.rsplit(".", 1)[-1].lower()
            if (f'PartName="/{name}"' not in types and
                    f'Extension="{extension}"' not in types):
                faults.append(f"{name}: no content type")
    for fault in faults:
        print("msix: " + fault, file=sys.stderr)
    for name in payload:
        print(name)
    return 1 if faults else 0


def options_of(arguments):
    """--name, --manufacturer, --version, --publisher and --signer."""
    options = {}
    while arguments:
        if len(arguments) < 2 or arguments[0] not in ("--name", "--manufacturer", "--version",
                                                       "--publisher", "--signer"):
            sys.exit(__doc__)
        options[arguments[0][2:]] = arguments[1]
        arguments = arguments[2:]
    product = None
    if any(key in options for key in ("name", "manufacturer", "version")):
        if not all(key in options for key in ("name", "manufacturer", "version")):
            sys.exit("msix: --name, --manufacturer and --version go together")
        product = (options["name"], options["manufacturer"], options["version"])
    if "publisher" in options and "signer" in options:
        sys.exit(__doc__)
    publisher = options.get("publisher")
    if "signer" in options:
        try:
            publisher = publisher_of(options["signer"])
        except (Refused, OSError) as problem:
            sys.exit(f"msix: cannot write the subject of {options['signer']} as Windows does, "
                     f"so no package can name it as its publisher: {problem}")
    return product, publisher


def main(arguments):
    if len(arguments) == 2 and arguments[0] == "logos":
        write_logos(arguments[1])
        return 0
    if len(arguments) == 2 and arguments[0] == "check":
        return check(arguments[1])
    if len(arguments) >= 3 and arguments[0] == "manifest":
        product, publisher = options_of(arguments[3:])
        with open(arguments[1], "rb") as source:
            manifest = with_product(source.read(), product, publisher)
        os.makedirs(os.path.dirname(os.path.abspath(arguments[2])), exist_ok=True)
        with open(arguments[2], "wb") as out:
            out.write(manifest)
        return 0
    if len(arguments) >= 3 and arguments[0] in ("pack", "repack"):
        product, publisher = options_of(arguments[3:])
        (pack if arguments[0] == "pack" else repack)(arguments[1], arguments[2], publisher,
                                                      product)
        return 0
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
