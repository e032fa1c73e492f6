#!/usr/bin/env python3
"""Builds the type library with widl and repairs what widl's duplicate-GUID
defect does to it.

When a library both describes an interface of its own and refers to the same
interface in an imported library (here IUnknown: the coclass names it, and
every interface deriving from it finds it in stdole2.tlb), widl reports the
GUID as a duplicate and then writes the import record with a GUID offset of
-1. It also writes the import's index through that offset, into the last byte
of the first GUID entry, which holds the library's own identifier. The
library would then be registered under a wrong LIBID, and references to the
imported interface would resolve to nothing.

The repair points each such import record at the GUID entry that already
holds the reported GUID, and restores the library's identifier. Anything the
defect does not explain stops the build.

Usage: BuildTypeLibrary.py --library-guid GUID --output FILE -- WIDL ARGS...
"""

import argparse
import re
import struct
import subprocess
import sys
import uuid

HEADER = struct.Struct("<4sIiIIIIIiiiiiiiiiiiii")
SEGMENT = struct.Struct("<iiii")
IMPORT_INFO = struct.Struct("<iii")
GUID_ENTRY_SIZE = 24
IMPORT_INFO_SEGMENT = 1
GUID_SEGMENT = 5
OFFSET_IS_GUID = 0x00010000
HAS_HELP_STRING_DLL = 0x100


def fail(message):
    sys.exit("BuildTypeLibrary.py: " + message)


def segments(data):
    header = HEADER.unpack_from(data, 0)
    varflags, typeinfo_count = header[5], header[8]
    directory = HEADER.size + (4 if varflags & HAS_HELP_STRING_DLL else 0) + 4 * typeinfo_count
    return header, [SEGMENT.unpack_from(data, directory + SEGMENT.size * i)[:2] for i in range(15)]


def guid_entries(data, guid_segment):
    offset, length = guid_segment
    for entry in range(0, length, GUID_ENTRY_SIZE):
        yield entry, bytes(data[offset + entry:offset + entry + 16])


def repair(data, library_guid, duplicates):
    header, segs = segments(data)
    if header[0] != b"MSFT":
        fail("not a type library")
    guid_segment = segs[GUID_SEGMENT]
    entries = dict(guid_entries(data, guid_segment))

    imports_offset, imports_length = segs[IMPORT_INFO_SEGMENT]
    broken = []
    for position in range(imports_offset, imports_offset + max(imports_length, 0), IMPORT_INFO.size):
        flags, import_file, guid_offset = IMPORT_INFO.unpack_from(data, position)
        if flags & OFFSET_IS_GUID and guid_offset == -1:
            broken.append((position, flags, import_file))
    if broken:
        if len(duplicates) != 1 or len(broken) != 1:
            fail("%d import records without a GUID for %d duplicate GUIDs" % (len(broken), len(duplicates)))
        wanted = duplicates[0].bytes_le
        holders = [entry for entry, guid in entries.items() if guid == wanted]
        if len(holders) != 1:
            fail("the duplicate GUID %s is not in the library once" % duplicates[0])
        position, flags, import_file = broken[0]
        IMPORT_INFO.pack_into(data, position, flags, import_file, holders[0])

    library_entry = header[2]
    found = entries.get(library_entry)
    expected = library_guid.bytes_le
    if found is None:
        fail("the library's GUID entry is missing")
    if found != expected:
        # Only the last byte is overwritten by the defect.
        if not broken or found[:15] != expected[:15]:
            fail("the library's GUID is %s, not %s" % (uuid.UUID(bytes_le=found), library_guid))
        data[guid_segment[0] + library_entry:guid_segment[0] + library_entry + 16] = expected


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library-guid", required=True, type=uuid.UUID)
    parser.add_argument("--output", required=True)
    parser.add_argument("widl", nargs=argparse.REMAINDER)
    arguments = parser.parse_args()
    command = [a for a in arguments.widl if a != "--"]
    run = subprocess.run(command, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        sys.stderr.write(run.stderr)
        sys.exit(run.returncode)
    duplicate = re.compile(r"duplicate uuid \{([0-9a-fA-F-]+)\}")
    lines = run.stderr.splitlines()
    duplicates = [uuid.UUID(m.group(1)) for m in map(duplicate.search, lines) if m]
    with open(arguments.output, "rb") as library:
        data = bytearray(library.read())
    repair(data, arguments.library_guid, duplicates)
    # The duplicate reports are the defect just repaired; anything else widl
    # said is passed on.
    for line in lines:
        if not duplicate.search(line):
            sys.stderr.write(line + "\n")
    with open(arguments.output, "wb") as library:
        library.write(data)


if __name__ == "__main__":
    main()
