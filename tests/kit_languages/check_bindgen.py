"""Runs bindgen on the kit's header as a Rust user does and checks that its
output keeps every constant the header defines, with the header's value
and type: a binding generator drops function-like macros and casts, and
types a literal from the literal, so a constant written another way goes
missing or changes its type.

    check_bindgen.py HEADER --bindgen BINDGEN --clang CLANG
"""

import argparse
import re
import sys

import kit_header

# Rust's integer types and bindgen's names for C's, as C types for the
# probe (the target is 64-bit Windows: long is 32-bit).
RUST_TO_C = {
    "u8": "unsigned char", "i8": "signed char",
    "u16": "unsigned short", "i16": "short",
    "u32": "unsigned int", "i32": "int",
    "u64": "unsigned long long", "i64": "long long",
    "c_uchar": "unsigned char", "c_schar": "signed char", "c_char": "char",
    "c_ushort": "unsigned short", "c_short": "short",
    "c_uint": "unsigned int", "c_int": "int",
    "c_ulong": "unsigned long", "c_long": "long",
    "c_ulonglong": "unsigned long long", "c_longlong": "long long",
}


def c_type(rust, aliases):
    """The C type a Rust type of bindgen's output stands for, through its
    type aliases; None for one that is not an integer."""
    seen = set()
    while rust in aliases and rust not in seen:
        seen.add(rust)
        rust = aliases[rust]
    return RUST_TO_C.get(rust.split("::")[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("header")
    parser.add_argument("--bindgen", required=True)
    parser.add_argument("--clang", required=True)
    args = parser.parse_args()

    header = kit_header.Header(args.header, args.clang)
    code, out, err = kit_header.run(
        [args.bindgen, args.header, "--", "--target=x86_64-pc-windows-gnu"])
    if code != 0:
        print("bindgen failed on %s:\n%s" % (args.header, err))
        return 1
    aliases = dict(re.findall(r"^pub type (\w+) = ([\w:]+);$", out, re.M))
    kept = {name: (rust, value) for name, rust, value in
            re.findall(r"^pub const (\w+): ([\w:]+) = (-?\d+)(?:[iu](?:\d+|size))?;$", out, re.M)}

    faults, claims = [], []
    for name in header.constants:
        if name not in kept:
            faults.append("%s: not in bindgen's output" % name)
            continue
        rust, value = kept[name]
        ctype = c_type(rust, aliases)
        if ctype is None:
            faults.append("%s: bindgen gives it the type %s, not an integer" % (name, rust))
            continue
        claims.append((name, ctype, value))
    faults += ["bindgen's %s" % fault for fault in header.check_constants(claims)]
    for fault in faults:
        print(fault)
    if faults:
        print("bindgen does not keep the header's constants as the header defines them")
        return 1
    print("bindgen keeps all %d constants of %s with their values and types"
          % (len(header.constants), args.header))
    return 0


if __name__ == "__main__":
    sys.exit(main())
