#!/usr/bin/env python3
"""What a vendor ships, made from the folder of the ZIP and the vendor's
choices: the companion's files, and the product's name, maker, version and
upgrade codes. scripts/package, the CPack step (cmake/StagePackage.cmake) and
the build's own MSIs (installer/Msi.cmake) all go through here.

  package.py check [OPTIONS]
      says what is wrong with the options, on standard error, exit status 2
  package.py file-name --name NAME
      the product's name as it begins the packages' file names
  package.py stage FOLDER [OPTIONS]
      FOLDER, laid out as the ZIP's folder, made into the product's: the
      companion's files (with --companion, every file of DIR in place of the
      reference companion and its menu definition) in FOLDER and in
      FOLDER\\Windows11, their list in FOLDER\\companion-files.txt, and the
      Windows 11 packages written for the product
  package.py msi FOLDER OUT.msi --wxs WXS --scope machine|user --setup-dll DLL
                 [--wixl WIXL] [--msibuild MSIBUILD] [--msiinfo MSIINFO] [OPTIONS]
      one MSI of FOLDER's files (a folder stage made), from the configured
      template WXS (installer/RiVudezer.wxs.in)

OPTIONS: --companion DIR, --name TEXT, --manufacturer TEXT, --version X.Y.Z,
--upgrade-code-machine GUID, --upgrade-code-user GUID; stage and msi need
the name, the maker and the version, msi the upgrade codes too.

The companion's folder must hold RaVedozud.exe, a Windows program that 64-bit
Windows runs (x64, or x86) and not a DLL; a RiVudezerKit.dll beside it must
be the kit of the same bitness; the folder holds files only, under names
Windows takes, none of them a name of the package's own files.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import msix  # noqa: E402

COMPANION = "RaVedozud.exe"
KIT_DLL = "RiVudezerKit.dll"
# The reference companion's files, which a vendor's take the place of.
REFERENCE_FILES = ("RaVedozud.exe", "RaVedozud.menu")
LIST_FILE = "companion-files.txt"
# The files and folders of the package's own, beside the companion's.
PACKAGE_NAMES = {"rivudezer.dll", "rivudezer32.dll", "replacefile.exe", "install.cmd",
                 "uninstall.cmd", "license", "readme.md", LIST_FILE, "docs", "kit", "tools",
                 "windows11"}
# What the Windows 11 package's folder holds of its own.
WINDOWS11_OWN = {"rivudezer.msix", "rivudezer-folders.msix", "rivudezer.dll", "assets"}
RESERVED_NAMES = {"con", "prn", "aux", "nul"} | {f"{kind}{n}" for kind in ("com", "lpt")
                                                  for n in range(1, 10)}
MACHINES = {0x8664: "x64", 0x014C: "x86"}
MACHINE_NAMES = {0xAA64: "ARM64", 0x01C4: "ARM", 0x0200: "Itanium", 0x8664: "x64", 0x014C: "x86"}
GUID = re.compile(r"\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\}")


class Refused(Exception):
    pass


# --- Windows programs -------------------------------------------------------

class Image:
    """What the headers of a PE file say: machine, DLL or program, subsystem,
    and the version of its version resource (None without one)."""

    def __init__(self, path):
        with open(path, "rb") as file:
            data = file.read()
        self.is_pe = False
        if len(data) < 64 or data[:2] != b"MZ":
            return
        (at,) = struct.unpack_from("<I", data, 0x3C)
        if at + 24 > len(data) or data[at:at + 4] != b"PE\0\0":
            return
        self.is_pe = True
        (self.machine, sections, _, _, _, optional_size,
         characteristics) = struct.unpack_from("<HHIIIHH", data, at + 4)
        self.is_dll = bool(characteristics & 0x2000)
        optional = at + 24
        self.subsystem = (struct.unpack_from("<H", data, optional + 68)[0]
                          if optional + 70 <= len(data) else 0)
        self.version = None
        table = optional + optional_size
        for index in range(sections):
            header = table + 40 * index
            if header + 40 > len(data):
                break
            name = data[header:header + 8].rstrip(b"\0")
            size, offset = struct.unpack_from("<II", data, header + 16)
            if name == b".rsrc":
                self.version = version_in(data[offset:offset + size])


def version_in(resources):
    """The file version of the VS_FIXEDFILEINFO in the resource data."""
    at = resources.find(struct.pack("<I", 0xFEEF04BD))
    while at >= 0 and at % 4:
        at = resources.find(struct.pack("<I", 0xFEEF04BD), at + 1)
    if at < 0 or at + 16 > len(resources):
        return None
    most, least = struct.unpack_from("<II", resources, at + 8)
    return f"{most >> 16}.{most & 0xFFFF}.{least >> 16}.{least & 0xFFFF}"


# --- The options -------------------------------------------------------------

def refused_characters(text, forbidden):
    """The characters of text in forbidden, and its control characters, as
    the message lists them; empty when there are none."""
    bad = sorted({c for c in text if c in forbidden or ord(c) < 32})
    return " ".join(repr(c) for c in bad)


def check_name(name):
    if not name or len(name) > 100:
        raise Refused(f"the product's name {name!r} must have 1 to 100 characters")
    if name != name.strip() or name.endswith("."):
        raise Refused(f"the product's name {name!r} names its install folder, which cannot "
                      "begin or end with a blank or end with a dot")
    bad = refused_characters(name, '<>:"/\\|?*;')
    if bad:
        raise Refused(f"the product's name {name!r} names its install folder and may not hold "
                      + bad)
    if name.split(".")[0].lower() in RESERVED_NAMES:
        raise Refused(f"the product's name {name!r} is a name Windows keeps for a device")
    check_code_page("name", name)


def check_manufacturer(manufacturer):
    if not manufacturer or len(manufacturer) > 100:
        raise Refused(f"the manufacturer {manufacturer!r} must have 1 to 100 characters")
    bad = refused_characters(manufacturer, ";")
    if bad:
        raise Refused(f"the manufacturer {manufacturer!r} may not hold " + bad)
    check_code_page("manufacturer", manufacturer)


def check_code_page(what, text):
    # The MSI's tables are written in one Windows code page, Western
    # European (1252).
    try:
        text.encode("cp1252")
    except UnicodeEncodeError:
        raise Refused(f"the {what} {text!r} holds letters the MSI's code page (Windows-1252, "
                      "Western European) has not")


def check_version(version):
    parts = version.split(".")
    if (len(parts) != 3 or not all(p.isdigit() and p.isascii() for p in parts) or
            int(parts[0]) > 255 or int(parts[1]) > 255 or int(parts[2]) > 65535):
        raise Refused(f"the version {version!r} must be MAJOR.MINOR.BUILD, numbers up to 255, "
                      "255 and 65535 (the form an MSI's version takes)")


def upgrade_code(value, scope):
    if not GUID.fullmatch(value):
        raise Refused(f"the {scope} upgrade code {value!r} must be a GUID in braces, "
                      "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}")
    return value.upper()


def check_file_name(directory, name):
    what = f"{os.path.join(directory, name)}"
    if name != name.rstrip(" .") or name != name.lstrip(" "):
        raise Refused(f"{what}: Windows takes no file name that begins with a blank or ends "
                      "with a blank or a dot")
    bad = refused_characters(name, '<>:"/\\|?*;%')
    if bad:
        raise Refused(f"{what}: a companion's file name may not hold " + bad)
    if name.split(".")[0].lower() in RESERVED_NAMES:
        raise Refused(f"{what}: the name is one Windows keeps for a device")
    if name.lower() in PACKAGE_NAMES or name.lower() in WINDOWS11_OWN:
        raise Refused(f"{what}: the package has a file or folder of that name of its own")


def companion_files(directory):
    """The companion folder's file names, RaVedozud.exe first, once checked."""
    if not os.path.isdir(directory):
        raise Refused(f"the companion folder {directory} does not exist")
    names = sorted(os.listdir(directory), key=str.lower)
    if COMPANION not in names:
        raise Refused(f"the companion folder {directory} holds no {COMPANION} (the handler "
                      f"starts the program of exactly this name)")
    seen = {}
    for name in names:
        if os.path.isdir(os.path.join(directory, name)):
            raise Refused(f"the companion folder {directory} holds a folder, {name}: the "
                          "companion's files go into one folder, beside RiVudezer.dll")
        check_file_name(directory, name)
        if name.lower() in seen:
            raise Refused(f"the companion folder {directory} holds {seen[name.lower()]} and "
                          f"{name}, one file on Windows")
        seen[name.lower()] = name
    program = Image(os.path.join(directory, COMPANION))
    where = os.path.join(directory, COMPANION)
    if not program.is_pe:
        raise Refused(f"{where} is not a Windows program")
    if program.is_dll:
        raise Refused(f"{where} is a DLL, not a program")
    if program.machine not in MACHINES:
        kind = MACHINE_NAMES.get(program.machine, f"machine 0x{program.machine:04X}")
        raise Refused(f"{where} is a program for {kind}; the packages are for 64-bit Windows, "
                      "which runs x64 programs and x86 ones")
    if program.subsystem not in (2, 3):
        raise Refused(f"{where} is not a Windows program (subsystem {program.subsystem})")
    if KIT_DLL in names:
        kit = Image(os.path.join(directory, KIT_DLL))
        if not kit.is_pe or not kit.is_dll:
            raise Refused(f"{os.path.join(directory, KIT_DLL)} is not a DLL")
        if kit.machine != program.machine:
            raise Refused(f"{os.path.join(directory, KIT_DLL)} is the kit for "
                          f"{MACHINE_NAMES.get(kit.machine, 'another machine')} programs and "
                          f"{COMPANION} is an {MACHINES[program.machine]} program: ship the "
                          f"kit of the program's own bitness (kit\\{MACHINES[program.machine]}"
                          f"\\{KIT_DLL})")
    return [COMPANION] + [name for name in names if name != COMPANION]


def parse_options(arguments, allowed):
    """--option value pairs, the positional arguments, all checked."""
    options, positional = {}, []
    while arguments:
        argument = arguments.pop(0)
        if argument.startswith("--"):
            key = argument[2:]
            if key not in allowed or not arguments:
                raise SystemExit(__doc__)
            options[key] = arguments.pop(0)
        else:
            positional.append(argument)
    if "name" in options:
        check_name(options["name"])
    if "manufacturer" in options:
        check_manufacturer(options["manufacturer"])
    if "version" in options:
        check_version(options["version"])
    for scope in ("machine", "user"):
        key = f"upgrade-code-{scope}"
        if key in options:
            options[key] = upgrade_code(options[key], scope)
    if ("upgrade-code-machine" in options and
            options.get("upgrade-code-machine") == options.get("upgrade-code-user")):
        raise Refused("the machine and the user package are two products and need two "
                      "upgrade codes")
    if options.get("companion"):
        options["companion-files"] = companion_files(options["companion"])
    return options, positional


def require(options, *keys):
    missing = [key for key in keys if not options.get(key)]
    if missing:
        raise SystemExit("package: needs " + ", ".join("--" + key for key in missing))


def file_name_of(name):
    """The product's name as the packages' file names begin with it."""
    return re.sub(r"[^A-Za-z0-9._-]+", "-", name).strip("-") or "package"


# --- stage --------------------------------------------------------------------

def stage(folder, options):
    require(options, "name", "manufacturer", "version")
    windows11 = os.path.join(folder, "Windows11")
    if options.get("companion"):
        for name in REFERENCE_FILES:
            for place in (folder, windows11):
                if os.path.exists(os.path.join(place, name)):
                    os.remove(os.path.join(place, name))
        for name in options["companion-files"]:
            source = os.path.join(options["companion"], name)
            shutil.copyfile(source, os.path.join(folder, name))
            if os.path.isdir(windows11):
                shutil.copyfile(source, os.path.join(windows11, name))
        listed = options["companion-files"]
    else:
        listed = [name for name in REFERENCE_FILES if os.path.exists(os.path.join(folder, name))]
    with open(os.path.join(folder, LIST_FILE), "w", newline="\r\n") as out:
        out.write("".join(name + "\n" for name in listed))
    product = (options["name"], options["manufacturer"], options["version"])
    if os.path.isdir(windows11):
        for package in ("RiVudezer.msix", "RiVudezer-folders.msix"):
            path = os.path.join(windows11, package)
            if os.path.exists(path):
                msix.repack(path, path + ".new", None, product)
                os.replace(path + ".new", path)


# --- msi ----------------------------------------------------------------------

def text(value):
    """A value for the template: XML attribute text, with the dollar sign
    doubled for wixl's preprocessor."""
    return escape(value, {'"': "&quot;"}).replace("$", "$$")


def listed_files(folder):
    with open(os.path.join(folder, LIST_FILE), encoding="utf-8") as listing:
        names = [line.strip() for line in listing if line.strip()]
    if not names or names[0] != COMPANION:
        raise Refused(f"{os.path.join(folder, LIST_FILE)} does not name {COMPANION} first")
    return names


def companion_components(folder):
    """The template's companion parts: the install folder's components, their
    references, and the files in the Windows 11 package's folder."""
    components, references, windows11 = [], [], []
    for index, name in enumerate(listed_files(folder)):
        component, file = ("Companion", "RaVedozudExe") if index == 0 else (
            f"CompanionFile{index}", f"CompanionFile{index}")
        components.append(f'<Component Id="{component}" Guid="*" Win64="yes">'
                          f'<File Id="{file}" Name="{text(name)}" Source="{text(name)}" '
                          f'KeyPath="yes"/></Component>')
        references.append(f'<ComponentRef Id="{component}"/>')
    place = os.path.join(folder, "Windows11")
    if os.path.isdir(place):
        names = sorted((name for name in os.listdir(place)
                        if name.lower() not in WINDOWS11_OWN), key=str.lower)
        names.sort(key=lambda name: name != COMPANION)
        for index, name in enumerate(names):
            file = "Windows11Companion" if name == COMPANION else f"Windows11CompanionFile{index}"
            windows11.append(f'<File Id="{file}" Name="{text(name)}" '
                             f'Source="Windows11/{text(name)}"/>')
    return "\n".join(components), "\n".join(references), "\n".join(windows11)


def build_msi(folder, output, options):
    require(options, "wxs", "scope", "setup-dll", "name", "manufacturer", "version",
            "upgrade-code-machine", "upgrade-code-user")
    scope = options["scope"]
    if scope not in ("machine", "user"):
        raise SystemExit(__doc__)
    with open(options["wxs"], encoding="utf-8") as template:
        wxs = template.read()
    components, references, windows11 = companion_components(folder)
    values = {
        "PRODUCT_NAME": text(options["name"]),
        "MANUFACTURER": text(options["manufacturer"]),
        "VERSION": options["version"],
        "UPGRADE_CODE": options[f"upgrade-code-{scope}"],
        # wixl takes sources by paths relative to the folder it runs in.
        "SETUP_DLL": text(os.path.relpath(options["setup-dll"], folder)),
        "COMPANION_COMPONENTS": components,
        "COMPANION_COMPONENT_REFS": references,
        "WINDOWS11_COMPANION_FILES": windows11,
    }
    wxs = re.sub(r"\{\{([A-Z0-9_]+)\}\}", lambda match: values[match.group(1)], wxs)
    x86 = scope == "machine" and os.path.exists(os.path.join(folder, "RiVudezer32.dll"))
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "package.wxs")
        with open(source, "w", encoding="utf-8") as out:
            out.write(wxs)
        built = os.path.join(work, "package.msi")
        run = subprocess.run([options.get("wixl", "wixl"), "--arch", "x64", "-D", f"Scope={scope}",
                              "-D", f"X86={'yes' if x86 else 'no'}", "-o", built, source],
                             cwd=folder)
        if run.returncode != 0:
            raise Refused(f"wixl could not build the {scope} package")
        msibuild = options.get("msibuild", "msibuild")
        set_file_versions(built, folder, msibuild, options.get("msiinfo", "msiinfo"))
        upgrade_same_version(built, msibuild, options[f"upgrade-code-{scope}"], options["version"])
        shutil.move(built, output)


def upgrade_same_version(package, msibuild, upgrade_code, version):
    """A package of the installed version built again (another product code)
    replaces the installed one as an upgrade does, instead of installing
    beside it: the upgrade row's version range takes its highest version in
    (msidbUpgradeAttributesVersionMaxInclusive, 512, beside the migration of
    the features, 1), which wixl cannot be asked for. The same package run
    again is not its own upgrade: FindRelatedProducts passes over the
    product code being installed."""
    # Attributes is part of the table's key: the row is written anew.
    subprocess.run([msibuild, package,
                    "-q", "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'",
                    "-q", "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, "
                          f"`ActionProperty`) VALUES ('{upgrade_code}', '{version}', 513, "
                          "'WIX_UPGRADE_DETECTED')"], check=True)


def set_file_versions(package, folder, msibuild, msiinfo):
    """Gives every program and DLL in the package the version of its version
    resource, which wixl leaves out: Windows Installer then replaces each by
    the rules for versioned files, and a repair that writes a file again can
    be told from one that does not."""
    listing = subprocess.run([msiinfo, "export", package, "File"], capture_output=True,
                             text=True, check=True).stdout.splitlines()[3:]
    queries = []
    for line in listing:
        fields = line.split("\t")
        if len(fields) < 3:
            continue
        key, directory_file = fields[0], fields[2]
        name = directory_file.split("|")[-1]
        candidates = [os.path.join(folder, name), os.path.join(folder, "Windows11", name)]
        path = next((p for p in candidates if os.path.isfile(p)), None)
        if path is None or not name.lower().endswith((".dll", ".exe")):
            continue
        image = Image(path)
        if image.is_pe and image.version:
            queries += ["-q", f"UPDATE `File` SET `Version` = '{image.version}', "
                              f"`Language` = '0' WHERE `File` = '{key}'",
                        "-q", f"DELETE FROM `MsiFileHash` WHERE `File_` = '{key}'"]
    if queries:
        subprocess.run([msibuild, package] + queries, check=True)


# --- main ---------------------------------------------------------------------

PRODUCT_OPTIONS = {"companion", "name", "manufacturer", "version", "upgrade-code-machine",
                   "upgrade-code-user"}


def main(arguments):
    if not arguments:
        raise SystemExit(__doc__)
    command, rest = arguments[0], list(arguments[1:])
    try:
        if command == "check":
            parse_options(rest, PRODUCT_OPTIONS)
            return 0
        if command == "file-name":
            options, _ = parse_options(rest, {"name"})
            require(options, "name")
            print(file_name_of(options["name"]))
            return 0
        if command == "stage":
            options, positional = parse_options(rest, PRODUCT_OPTIONS)
            if len(positional) != 1:
                raise SystemExit(__doc__)
            stage(positional[0], options)
            return 0
        if command == "msi":
            options, positional = parse_options(
                rest, PRODUCT_OPTIONS | {"wxs", "scope", "setup-dll", "wixl", "msibuild",
                                         "msiinfo"})
            if len(positional) != 2:
                raise SystemExit(__doc__)
            build_msi(positional[0], positional[1], options)
            return 0
    except Refused as problem:
        print(f"package: {problem}", file=sys.stderr)
        return 2
    raise SystemExit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
