"""The kit's header as the C compiler reads it, for the checks of the other
languages' declarations.

clang reads the header for a Windows target and says what it declares: the
functions with their parameter types and calling conventions, the callback
types, the structs with their members, and the constants (the enum's members
and the object-like macros that are integer constant expressions). What a
binding claims about a constant or a struct's layout is checked by compiling
a probe with clang that asserts it, so the compiler, not this script, judges
the value and the type of every constant and where every member lies.
"""

import json
import os
import re
import subprocess
import tempfile

# The targets: 64-bit for layouts and types, 32-bit for the calling
# conventions (on x64 there is only one, and clang drops the attribute).
TARGET_64 = "x86_64-w64-mingw32"
TARGET_32 = "i686-w64-mingw32"

# The scalar types the header's signatures use, by the names that reach
# them, and the kind each is in the model.
SCALARS = {
    "uint32_t": "u32",
    "int32_t": "i32",
    "uint64_t": "u64",
    "uintptr_t": "uptr",
    "unsigned int": "u32",
    "int": "i32",
    "unsigned long long": "u64",
}


class HeaderError(Exception):
    """The header could not be read, or holds what the checks do not know."""


# Types in the model, as tuples:
#   ("scalar", kind)              kind one of u32 i32 u64 uptr
#   ("void",), ("wchar",)
#   ("ptr", pointee, const)       const: the pointee is const
#   ("record", name, complete)    a struct, opaque when not complete
#   ("func", ret, params, conv)   a function (a callback's pointee)


def describe(t):
    """A type of the model as C would spell it, for messages."""
    kind = t[0]
    if kind == "scalar":
        return {"u32": "uint32_t", "i32": "int32_t", "u64": "uint64_t", "uptr": "uintptr_t"}[t[1]]
    if kind in ("void", "wchar"):
        return "void" if kind == "void" else "wchar_t"
    if kind == "ptr":
        return ("const " if t[2] else "") + describe(t[1]) + " *"
    if kind == "record":
        return t[1]
    if kind == "func":
        return "%s (*)(%s)" % (describe(t[1]), ", ".join(describe(p) for p in t[2]))
    return repr(t)


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    return result.returncode, result.stdout, result.stderr


def split_params(text):
    """Splits a parameter list at its top-level commas."""
    params, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
        elif c == "," and depth == 0:
            params.append(text[start:i].strip())
            start = i + 1
    last = text[start:].strip()
    if last:
        params.append(last)
    return [] if params == ["void"] else params


class Header:
    def __init__(self, header, clang):
        self.header = os.path.abspath(header)
        self.clang = clang
        self.typedefs = {}  # name -> qualType text
        self.records = {}  # name -> [(member, qualType text)] or None when opaque
        self.functions = {}  # name -> (return text, [(param, text)])
        self.conventions = {}  # function or callback typedef name -> "stdcall" / "cdecl"
        self.enum_constants = []
        self.macro_candidates = []
        self._read_declarations()
        self._read_conventions()
        self._read_macros()
        self.constants = self.enum_constants + self._integer_macros()

    # -- reading ---------------------------------------------------------

    def _ast(self, target):
        code, out, err = run(
            [self.clang, "--target=" + target, "-x", "c", "-std=c99", "-fsyntax-only",
             "-Xclang", "-ast-dump=json", self.header])
        if code != 0:
            raise HeaderError("clang cannot read %s for %s:\n%s" % (self.header, target, err))
        # The declarations of the header itself; a node names its file only
        # where the file changes from the node before.
        current = None
        for node in json.loads(out).get("inner", []):
            loc = node.get("loc", {})
            for where in (loc, loc.get("expansionLoc", {}), loc.get("spellingLoc", {})):
                if "file" in where:
                    current = where["file"]
                    break
            if current is not None and os.path.abspath(current) == self.header:
                yield node

    def _read_declarations(self):
        for node in self._ast(TARGET_64):
            kind, name = node["kind"], node.get("name")
            if kind == "TypedefDecl":
                self.typedefs[name] = node["type"]["qualType"]
            elif kind == "RecordDecl" and name:
                if node.get("completeDefinition"):
                    self.records[name] = [(m["name"], m["type"]["qualType"])
                                          for m in node.get("inner", []) if m["kind"] == "FieldDecl"]
                else:
                    self.records.setdefault(name, None)
            elif kind == "EnumDecl":
                for member in node.get("inner", []):
                    if member["kind"] == "EnumConstantDecl":
                        self.enum_constants.append(member["name"])
            elif kind == "FunctionDecl":
                text = node["type"]["qualType"]
                ret = text[:text.index("(")].strip()
                params = [(p.get("name", ""), p["type"]["qualType"])
                          for p in node.get("inner", []) if p["kind"] == "ParmVarDecl"]
                self.functions[name] = (ret, params)

    def _read_conventions(self):
        for node in self._ast(TARGET_32):
            if node["kind"] in ("FunctionDecl", "TypedefDecl"):
                text = node["type"]["qualType"]
                if "(" in text:
                    self.conventions[node["name"]] = (
                        "stdcall" if "__attribute__((stdcall))" in text else "cdecl")

    def _read_macros(self):
        code, out, err = run([self.clang, "--target=" + TARGET_64, "-x", "c", "-std=c99", "-E",
                              "-dD", self.header])
        if code != 0:
            raise HeaderError("clang cannot preprocess %s:\n%s" % (self.header, err))
        current = None
        for line in out.splitlines():
            marker = re.match(r'# \d+ "(.*)"', line)
            if marker:
                current = marker.group(1)
                continue
            define = re.match(r"#define ([A-Za-z_][A-Za-z0-9_]*)(\(?)", line)
            if define and current and os.path.abspath(current) == self.header:
                if not define.group(2):  # object-like
                    self.macro_candidates.append(define.group(1))

    def _probe(self, lines, target=TARGET_64):
        """Compiles the header followed by lines; (exit code, diagnostics)."""
        with tempfile.TemporaryDirectory() as work:
            probe = os.path.join(work, "probe.c")
            with open(probe, "w") as f:
                f.write('#include "%s"\n#include <stddef.h>\n' % self.header)
                f.write("\n".join(lines) + "\n")
            code, _, err = run([self.clang, "--target=" + target, "-x", "c", "-std=c11",
                                "-fsyntax-only", "-ferror-limit=0", probe])
            return code, err

    def _integer_macros(self):
        """The macros that are integer constant expressions: each sizes an
        array in the probe, which only such an expression can."""
        lines = ["typedef char rvkit_probe_%d[(%s) ? 1 : 1];" % (i, name)
                 for i, name in enumerate(self.macro_candidates)]
        _, err = self._probe(lines)
        failing = set()
        for match in re.finditer(r"probe\.c:(\d+):\d+: error", err):
            failing.add(int(match.group(1)) - 3)  # the probe's own lines come after two includes
        return [name for i, name in enumerate(self.macro_candidates) if i not in failing]

    # -- types -----------------------------------------------------------

    def parse(self, text, seen=()):
        """A type of the header, from clang's spelling of it."""
        text = text.replace("__attribute__((stdcall))", "").strip()
        function = re.match(r"^(.*?)\s*\(\*\)\s*\((.*)\)$", text)
        if function:
            ret, params = function.groups()
            return ("ptr", ("func", self.parse(ret, seen),
                            [self.parse(p, seen) for p in split_params(params)], None), False)
        stars = 0
        while text.endswith("*") or text.endswith("const"):
            if text.endswith("*"):
                stars += 1
                text = text[:-1].strip()
            else:  # a const pointer: the pointer's own const does not matter here
                text = text[:-5].strip()
        const = text.startswith("const ")
        base = self._base(text[6:] if const else text, seen)
        if stars == 0:
            return base
        t = ("ptr", base, const)
        for _ in range(stars - 1):
            t = ("ptr", t, False)
        return t

    def _base(self, name, seen):
        name = name.strip()
        if name in SCALARS:
            return ("scalar", SCALARS[name])
        if name == "void":
            return ("void",)
        if name == "wchar_t":
            return ("wchar",)
        if name.startswith("struct "):
            record = name[7:].strip()
            return ("record", record, self.records.get(record) is not None)
        if name in self.typedefs and name not in seen:
            t = self.parse(self.typedefs[name], seen + (name,))
            if t[0] == "ptr" and t[1][0] == "func":
                # A callback type: its convention is the typedef's.
                f = t[1]
                return ("ptr", ("func", f[1], f[2], self.conventions.get(name)), False)
            return t
        raise HeaderError("a type the checks do not know: %r" % name)

    def function(self, name):
        """(return type, [(parameter name, type)], convention)."""
        ret, params = self.functions[name]
        return (self.parse(ret), [(n, self.parse(t)) for n, t in params],
                self.conventions.get(name))

    def callback_typedefs(self):
        """The typedefs that name a pointer to a function: the callbacks."""
        return [name for name, text in self.typedefs.items() if "(*)" in text]

    def callback(self, name):
        """The function type a callback typedef points to."""
        return self._base(name, ())[1]

    def complete_records(self):
        return [name for name, members in self.records.items() if members is not None]

    def members(self, record):
        return [(n, self.parse(t)) for n, t in self.records[record]]

    # -- checks by the compiler ------------------------------------------

    def check_constants(self, claims):
        """claims: [(name, C type or None, value text)], what a binding says
        of each constant. Returns the faults: a claim whose value or type
        is not the header's."""
        lines = []
        for name, ctype, value in claims:
            lines.append('_Static_assert((%s) == (%s) && ((%s) < 0) == ((%s) < 0), '
                         '"%s: the value is not %s");' % (name, value, name, value, name, value))
            if ctype is not None:
                lines.append('_Static_assert(_Generic((%s), %s: 1, default: 0), '
                             '"%s: the type is not %s");' % (name, ctype, name, ctype))
        return self._faults(lines)

    def check_layouts(self, claims, target=TARGET_64):
        """claims: [(struct, size, [(member, offset)])]. Returns the faults:
        a size or an offset that is not the header's on target."""
        lines = []
        for struct, size, members in claims:
            lines.append('_Static_assert(sizeof(%s) == %d, "%s: its size is not %d");'
                         % (struct, size, struct, size))
            for member, offset in members:
                lines.append('_Static_assert(offsetof(%s, %s) == %d, "%s.%s: its offset is not %d");'
                             % (struct, member, offset, struct, member, offset))
        return self._faults(lines, target)

    def _faults(self, lines, target=TARGET_64):
        """The probe's failed assertions (their messages) and any other
        error it met, such as a name the header does not declare."""
        _, err = self._probe(lines, target)
        faults = []
        for line in err.splitlines():
            failed = re.search(r'error: static_assert failed(?: due to requirement .*)? "(.*)"$', line)
            if failed:
                faults.append(failed.group(1))
            elif ": error: " in line:
                faults.append(line.split(": error: ", 1)[1])
        return faults
