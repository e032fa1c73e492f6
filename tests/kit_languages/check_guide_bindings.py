"""Checks the code the companion guide shows against what it stands for, so
that none of it can drift from the kit:

  - the C# blocks compile with Mono's mcs (every warning an error), and
    what they declare, as the .NET marshaller sees it (read back by
    reflection under Mono), matches the header as clang reads it: every
    function, callback, struct and constant, each parameter's width and
    passing, the calling conventions, the structs' sizes and offsets on
    x64, the constants' values and types;
  - the Python blocks compile, and their ctypes declarations (read from
    their syntax tree) match the header the same way: every function's
    restype and argtypes, the callback types, the Structures' members, the
    constants' values; every RvKit name the code uses is declared;
  - every C, C++ and Go block is an excerpt of a source the tests build
    and run (the kit's examples, the Go companion), and every "N lines" the
    guide gives for one of those sources is its length.

It reads the guide's kit chapter ("## The companion kit") alone.

Nothing here runs the C# or the Python against the kit: no .NET or Python
for Windows runs under Wine on this machine.

    check_guide_bindings.py --guide GUIDE --header HEADER --clang CLANG
        --mcs MCS --mono MONO --reflector ReflectDeclarations.cs
        --sources DIR [--sources DIR...] --work DIR
"""

import argparse
import ast
import os
import re
import sys

import kit_header
from kit_header import describe

KIT_DLL = "rivudezerkit.dll"


def section_lines(path, section):
    """[(line number, line)] of the guide's chapter "## section", up to the
    next chapter: the checks read the kit's chapter alone, whatever other
    chapters show."""
    lines, inside = [], False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if line.startswith("## "):
                inside = line[3:].strip() == section
            elif inside:
                lines.append((number, line))
    return lines


def fenced_blocks(lines):
    """[(language, first line number, text)] of the fenced blocks in lines."""
    blocks, language, start, body = [], None, 0, []
    for number, line in lines:
        fence = re.match(r"^\s*```(\w*)\s*$", line)
        if fence and language is None:
            language, start, body = fence.group(1) or "text", number + 1, []
        elif fence:
            blocks.append((language, start, "".join(body)))
            language = None
        elif language is not None:
            body.append(line)
    return blocks


def at_guide_lines(blocks):
    """The blocks' text placed at the guide's own line numbers (the lines
    between them empty), so that a compiler's line numbers are the guide's."""
    lines = []
    for _, start, text in blocks:
        lines += [""] * (start - 1 - len(lines))
        lines += text.splitlines()
    return "\n".join(lines) + "\n"


# -- C# ---------------------------------------------------------------------

CS_SCALARS = {"System.UInt32": "u32", "System.Int32": "i32", "System.UInt64": "u64",
              "System.UIntPtr": "uptr", "System.IntPtr": "uptr"}
CS_C_TYPES = {"System.Int32": "int", "System.UInt32": "unsigned int",
              "System.UInt64": "unsigned long long", "System.Int64": "long long"}
CS_CONVENTIONS = {"stdcall": ("StdCall", "Winapi"), "cdecl": ("Cdecl",)}


class CSharp:
    def __init__(self, lines):
        self.pointer = 8
        self.functions, self.delegates, self.structs, self.constants = {}, {}, {}, []
        for line in lines:
            parts = line.split("\t")
            if parts[0] == "pointer":
                self.pointer = int(parts[1])
            elif parts[0] == "function":
                self.functions.setdefault(parts[1], []).append(parts[2:])
            elif parts[0] == "delegate":
                self.delegates[parts[1]] = parts[2:]
            elif parts[0] == "struct":
                members = [m.rsplit(":", 2) for m in parts[4:]]
                members.sort(key=lambda m: int(m[2]))
                self.structs[parts[1]] = (parts[2], int(parts[3]), members)
            elif parts[0] == "const":
                self.constants.append(parts[1:])


def cs_matches(c, cs, charset, where, binding, returned=False):
    """Faults of a C# parameter, return or member type cs (as the reflector
    writes it: "out T", "ref T" or "T", with "@MarshalAs") for the header's
    type c."""
    passing, _, name = cs.rpartition(" ")
    name, _, marshal = name.partition("@")
    kind = c[0]
    if kind == "void":
        return [] if name == "System.Void" else ["%s: %s, not void" % (where, cs)]
    if kind == "scalar":
        if passing or CS_SCALARS.get(name) != c[1]:
            return ["%s: %s does not stand for %s" % (where, cs, describe(c))]
        return []
    if kind != "ptr":
        return ["%s: the checks do not know %s" % (where, describe(c))]
    pointee = c[1]
    if not passing and name == "System.IntPtr":
        return []  # any pointer may be passed as a plain IntPtr
    if pointee[0] == "wchar" and not passing and name == "System.String":
        if returned:
            return ["%s: a returned string is the kit's: declare IntPtr (the marshaller would "
                    "free a string)" % where]
        if marshal not in ("", "LPWStr") or (marshal == "" and charset != "Unicode"):
            return ["%s: a string passed as UTF-16 needs CharSet.Unicode or LPWStr" % where]
        return []
    if pointee[0] == "func" and not passing:
        delegate = binding.delegates.get(name)
        if delegate is None:
            return ["%s: %s is not a delegate the code declares" % (where, name)]
        return cs_function(pointee, delegate[0], delegate[1], delegate[2:], where, binding)
    if passing:
        faults = []
        if pointee[0] == "record" and pointee[2]:
            if name != pointee[1]:
                return ["%s: %s does not stand for %s" % (where, cs, describe(c))]
            # A struct the kit reads (a const one, or one that begins with
            # its size) is passed in: ref, not out.
            struct = binding.structs.get(name)
            sized = struct is not None and struct[2] and struct[2][0][0] == "size"
            if passing == "out" and (c[2] or sized):
                faults.append("%s: out does not pass %s in; the kit reads it (ref)" % (where, name))
            return faults
        if passing == "out" and c[2]:
            return ["%s: the kit reads %s: ref, not out" % (where, describe(c))]
        if pointee[0] == "ptr" or pointee[0] == "record":
            return [] if name == "System.IntPtr" else [
                "%s: %s does not stand for %s" % (where, cs, describe(c))]
        return cs_matches(pointee, name, charset, where, binding)
    return ["%s: %s does not stand for %s" % (where, cs, describe(c))]


def cs_function(c, convention, charset, signature, where, binding):
    _, ret, params, c_convention = c
    faults = []
    if convention not in CS_CONVENTIONS.get(c_convention or "stdcall", ()):
        faults.append("%s: CallingConvention.%s, where the header's is %s"
                      % (where, convention, c_convention))
    if len(signature) - 1 != len(params):
        return faults + ["%s: %d parameters, where the header has %d"
                         % (where, len(signature) - 1, len(params))]
    faults += cs_matches(ret, signature[0], charset, where + " returns", binding, returned=True)
    for i, (param, cs) in enumerate(zip(params, signature[1:])):
        faults += cs_matches(param, cs, charset, "%s parameter %d" % (where, i + 1), binding)
    return faults


def check_csharp(header, blocks, args):
    # Each block is a file of its own (each begins with its using
    # directives), its lines at the guide's line numbers.
    work = args.work
    sources = []
    for block in blocks:
        sources.append(os.path.join(work, "Guide%d.cs" % len(sources)))
        with open(sources[-1], "w", encoding="utf-8") as f:
            f.write(at_guide_lines([block]))
    assembly = os.path.join(work, "Guide.dll")
    reflector = os.path.join(work, "ReflectDeclarations.exe")
    for command in ([args.mcs, "-target:library", "-warnaserror+", "-nologo", "-out:" + assembly]
                    + sources,
                    [args.mcs, "-nologo", "-out:" + reflector, args.reflector]):
        code, out, err = kit_header.run(command)
        if code != 0:
            text = out + err
            for source in sources:
                text = text.replace(source, args.guide)
            return ["mcs: %s" % line for line in text.splitlines() if line.strip()]
    code, out, err = kit_header.run([args.mono, reflector, assembly])
    if code != 0:
        return ["the reflector failed: " + err]
    binding = CSharp(out.splitlines())
    faults = []

    for name in header.functions:
        declared = binding.functions.get(name)
        if not declared:
            faults.append("C#: %s is not declared" % name)
            continue
        ret, params, convention = header.function(name)
        for dll, cs_convention, charset, *signature in declared:
            if os.path.splitext(dll.lower())[0] != os.path.splitext(KIT_DLL)[0]:
                faults.append("C#: %s is imported from %s" % (name, dll))
            faults += cs_function(("func", ret, [p for _, p in params], convention),
                                  cs_convention, charset, signature, "C# " + name, binding)
    faults += ["C#: %s is imported, but the header declares no such function" % name
               for name in binding.functions if name not in header.functions]

    for name in header.callback_typedefs():
        delegate = binding.delegates.get(name)
        if delegate is None:
            faults.append("C#: no delegate %s" % name)
            continue
        faults += cs_function(header.callback(name), delegate[0], delegate[1], delegate[2:],
                              "C# delegate " + name, binding)

    layouts = []
    for name in header.complete_records():
        struct = binding.structs.get(name)
        if struct is None:
            faults.append("C#: no struct %s" % name)
            continue
        charset, size, members = struct
        c_members = header.members(name)
        if [m[0] for m in members] != [m[0] for m in c_members]:
            faults.append("C# struct %s: members %s, where the header has %s"
                          % (name, [m[0] for m in members], [m[0] for m in c_members]))
            continue
        for (member, cs, _), (_, c) in zip(members, c_members):
            faults += cs_matches(c, cs, charset, "C# %s.%s" % (name, member), binding)
        layouts.append((name, size, [(m[0], int(m[2])) for m in members]))
    if binding.pointer == 8:
        faults += ["C# (as marshalled): " + f for f in header.check_layouts(layouts)]

    claims = []
    for name, cs_type, value in binding.constants:
        if not name.startswith("RVKIT_"):
            continue
        if name not in header.constants:
            faults.append("C#: %s is not a constant of the header" % name)
        elif cs_type not in CS_C_TYPES:
            faults.append("C#: %s is a %s" % (name, cs_type))
        else:
            claims.append((name, CS_C_TYPES[cs_type], value))
    declared = {claim[0] for claim in claims}
    faults += ["C#: %s is not declared" % name for name in header.constants
               if name not in declared and name not in {c[0] for c in binding.constants}]
    faults += ["C#: " + f for f in header.check_constants(claims)]
    return faults


# -- Python -----------------------------------------------------------------

PY_SCALARS = {"c_uint32": "u32", "c_int32": "i32", "c_uint64": "u64", "c_size_t": "uptr"}


class Python:
    """The ctypes declarations of a module, read from its syntax tree in
    the order Python runs it."""

    def __init__(self, tree):
        self.types = {}  # name -> type, as py_type gives them
        self.constants = {}  # name -> int
        self.structs = {}  # name -> [(member, type)]
        self.signatures = {}  # function name -> (restype, [argtypes], line)
        self.names_used = set()
        self.faults = []
        for statement in tree.body:
            self._statement(statement)
        for node in ast.walk(tree):
            if isinstance(node, ast.Attribute) and node.attr.startswith(("RvKit", "RVKIT_")):
                self.names_used.add((node.attr, node.lineno))
            elif isinstance(node, ast.Name) and node.id.startswith(("RvKit", "RVKIT_")):
                self.names_used.add((node.id, node.lineno))

    def _statement(self, statement):
        if isinstance(statement, ast.ClassDef):
            bases = [self._name(b) for b in statement.bases]
            if "Structure" in bases:
                members = None
                for item in statement.body:
                    if (isinstance(item, ast.Assign) and len(item.targets) == 1 and
                            self._name(item.targets[0]) == "_fields_"):
                        members = [(m.elts[0].value, self.type_of(m.elts[1]))
                                   for m in item.value.elts]
                self.structs[statement.name] = members or []
                self.types[statement.name] = ("struct", statement.name)
            return
        if not isinstance(statement, ast.Assign):
            return
        # a = b = value, and a, b = value_a, value_b
        for target in statement.targets:
            if isinstance(target, ast.Name):
                self._assign(target.id, statement.value)
            elif (isinstance(target, ast.Tuple) and isinstance(statement.value, ast.Tuple) and
                  len(target.elts) == len(statement.value.elts)):
                for name, value in zip(target.elts, statement.value.elts):
                    if isinstance(name, ast.Name):
                        self._assign(name.id, value)

    def _assign(self, name, value):
        if name.startswith("RVKIT_"):
            number = self._number(value)
            if number is None:
                self.faults.append("Python: line %d: %s is not a number" % (value.lineno, name))
            else:
                self.constants[name] = number
        elif isinstance(value, ast.List) and value.elts and all(
                isinstance(e, ast.Tuple) and isinstance(e.elts[0], ast.Constant) and
                str(e.elts[0].value).startswith("RvKit") for e in value.elts):
            for entry in value.elts:
                function, restype, argtypes = entry.elts
                self.signatures[function.value] = (
                    self.type_of(restype), [self.type_of(a) for a in argtypes.elts],
                    entry.lineno)
        else:
            t = self.type_of(value, quiet=True)
            if t is not None:
                self.types[name] = t

    def _name(self, node):
        if isinstance(node, ast.Name):
            return node.id
        if isinstance(node, ast.Attribute):
            return node.attr
        return None

    def _number(self, node):
        if isinstance(node, ast.Constant) and isinstance(node.value, int):
            return node.value
        if isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.USub):
            inner = self._number(node.operand)
            return None if inner is None else -inner
        if isinstance(node, ast.Name):
            return self.constants.get(node.id)
        if isinstance(node, ast.BinOp) and isinstance(node.op, ast.BitOr):
            left, right = self._number(node.left), self._number(node.right)
            return None if left is None or right is None else left | right
        return None

    def type_of(self, node, quiet=False):
        """("scalar", kind), ("void",), ("wstr",), ("voidp",), ("ptr", t),
        ("struct", name) or ("func", ret, [params], convention)."""
        if isinstance(node, ast.Constant) and node.value is None:
            return ("void",)
        if isinstance(node, ast.Call):
            called = self._name(node.func)
            if called == "POINTER" and len(node.args) == 1:
                inner = self.type_of(node.args[0], quiet)
                return None if inner is None else ("ptr", inner)
            if called in ("WINFUNCTYPE", "CFUNCTYPE") and node.args:
                types = [self.type_of(a, quiet) for a in node.args]
                if None in types:
                    return None
                return ("func", types[0], types[1:],
                        "stdcall" if called == "WINFUNCTYPE" else "cdecl")
            return None if quiet else self._unknown(node)
        name = self._name(node)
        if name in PY_SCALARS:
            return ("scalar", PY_SCALARS[name])
        if name == "c_wchar_p":
            return ("wstr",)
        if name == "c_void_p":
            return ("voidp",)
        if name in self.types:
            return self.types[name]
        return None if quiet else self._unknown(node)

    def _unknown(self, node):
        self.faults.append("Python: line %d: %s is not a ctypes type the header's types map to"
                           " (or it is used before it is defined)"
                           % (node.lineno, ast.unparse(node)))
        return ("unknown",)


def py_describe(t):
    kind = t[0]
    if kind == "scalar":
        return {v: k for k, v in PY_SCALARS.items()}[t[1]]
    if kind in ("void", "wstr", "voidp"):
        return {"void": "None", "wstr": "c_wchar_p", "voidp": "c_void_p"}[kind]
    if kind == "ptr":
        return "POINTER(%s)" % py_describe(t[1])
    if kind == "struct":
        return t[1]
    if kind == "func":
        return "%s(%s)" % ("WINFUNCTYPE" if t[3] == "stdcall" else "CFUNCTYPE",
                           ", ".join(py_describe(x) for x in [t[1]] + t[2]))
    return "?"


def py_matches(c, py, where):
    """Faults of a ctypes type py for the header's type c."""
    wrong = ["%s: %s does not stand for %s" % (where, py_describe(py), describe(c))]
    if py[0] == "unknown":
        return []  # reported where it was read
    kind = c[0]
    if kind == "void":
        return [] if py[0] == "void" else wrong
    if kind == "scalar":
        return [] if py == ("scalar", c[1]) else wrong
    if kind != "ptr":
        return wrong
    pointee = c[1]
    if py[0] == "voidp":
        return []  # any pointer may be passed as c_void_p
    if pointee[0] == "wchar":
        return [] if py[0] == "wstr" else wrong
    if pointee[0] == "func":
        if py[0] != "func":
            return wrong
        return py_function(pointee, py, where)
    if py[0] != "ptr":
        return wrong
    inner = py[1]
    if pointee[0] == "record" and pointee[2]:
        return [] if inner == ("struct", pointee[1]) else wrong
    if pointee[0] in ("record", "void"):
        return wrong  # a pointer to an opaque object or to void: c_void_p
    return py_matches(pointee, inner, where)


def py_function(c, py, where):
    _, ret, params, convention = c
    faults = []
    if py[3] != (convention or "stdcall"):
        faults.append("%s: %s, where the header's convention is %s"
                      % (where, "WINFUNCTYPE" if py[3] == "stdcall" else "CFUNCTYPE", convention))
    if len(py[2]) != len(params):
        return faults + ["%s: %d parameters, where the header has %d"
                         % (where, len(py[2]), len(params))]
    faults += py_matches(ret, py[1], where + " returns")
    for i, (param, p) in enumerate(zip(params, py[2])):
        faults += py_matches(param, p, "%s parameter %d" % (where, i + 1))
    return faults


def check_python(header, blocks, args):
    source = at_guide_lines(blocks)
    try:
        tree = ast.parse(source, args.guide)
        compile(tree, args.guide, "exec")
    except SyntaxError as error:
        return ["Python: %s line %s: %s" % (args.guide, error.lineno, error.msg)]
    binding = Python(tree)
    faults = list(binding.faults)

    for name in header.functions:
        if name not in binding.signatures:
            faults.append("Python: %s has no restype and argtypes" % name)
            continue
        restype, argtypes, line = binding.signatures[name]
        ret, params, convention = header.function(name)
        faults += py_function(("func", ret, [p for _, p in params], convention),
                              ("func", restype, argtypes, "stdcall"),
                              "Python (line %d) %s" % (line, name))
    faults += ["Python: %s is declared, but the header declares no such function" % name
               for name in binding.signatures if name not in header.functions]

    for name in header.callback_typedefs():
        t = binding.types.get(name)
        if t is None or t[0] != "func":
            faults.append("Python: no callback type %s" % name)
        else:
            faults += py_function(header.callback(name), t, "Python " + name)

    for name in header.complete_records():
        members = binding.structs.get(name)
        if members is None:
            faults.append("Python: no Structure %s" % name)
            continue
        c_members = header.members(name)
        if [m[0] for m in members] != [m[0] for m in c_members]:
            faults.append("Python Structure %s: members %s, where the header has %s"
                          % (name, [m[0] for m in members], [m[0] for m in c_members]))
            continue
        for (member, py), (_, c) in zip(members, c_members):
            faults += py_matches(c, py, "Python %s.%s" % (name, member))

    faults += ["Python: %s is not a constant of the header" % name
               for name in binding.constants if name not in header.constants]
    faults += ["Python: %s is not defined" % name for name in header.constants
               if name not in binding.constants]
    claims = [(name, None, str(value)) for name, value in binding.constants.items()
              if name in header.constants]
    faults += ["Python: " + f for f in header.check_constants(claims)]

    declared = set(binding.types) | set(binding.structs) | set(binding.constants)
    for name, line in sorted(binding.names_used, key=lambda n: n[1]):
        if name not in declared and name not in binding.signatures:
            faults.append("Python: line %d uses %s, which the code does not declare" % (line, name))
    return faults


# -- excerpts and figures ----------------------------------------------------

def normalised(text):
    return [line.rstrip() for line in text.splitlines()]


def check_excerpts(blocks, sources, guide):
    faults = []
    for language, start, text in blocks:
        wanted = normalised(text)
        indent = min((len(l) - len(l.lstrip()) for l in wanted if l.strip()), default=0)
        wanted = [l[indent:] for l in wanted]
        found = False
        for path in sources:
            have = normalised(open(path, encoding="utf-8").read())
            for i in range(len(have) - len(wanted) + 1):
                window = have[i:i + len(wanted)]
                shift = len(window[0]) - len(window[0].lstrip()) if window else 0
                if [l[shift:] if l[:shift].strip() == "" else l for l in window] == wanted:
                    found = True
                    break
            if found:
                break
        if not found:
            faults.append("%s line %d: this %s block is not an excerpt of %s"
                          % (guide, start, language,
                             " or ".join(os.path.basename(p) for p in sources) or "any source"))
    return faults


def check_line_counts(guide, lines, sources):
    by_name = {os.path.basename(p): p for p in sources}
    text = "".join(line for _, line in lines)
    faults = []
    for match in re.finditer(r"`([\w.]+)`[^`\n]*?\b(\d+) lines", text):
        name, count = match.group(1), int(match.group(2))
        if name in by_name:
            actual = len(open(by_name[name], encoding="utf-8").read().splitlines())
            if actual != count:
                faults.append("%s: says %s has %d lines; it has %d" % (guide, name, count, actual))
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--guide", required=True)
    parser.add_argument("--section", default="The companion kit",
                        help="the guide's chapter (its ## heading) that holds the kit's code")
    parser.add_argument("--header", required=True)
    parser.add_argument("--clang", required=True)
    parser.add_argument("--mcs", required=True)
    parser.add_argument("--mono", required=True)
    parser.add_argument("--reflector", required=True)
    parser.add_argument("--sources", action="append", default=[])
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)

    header = kit_header.Header(args.header, args.clang)
    lines = section_lines(args.guide, args.section)
    if not lines:
        print("%s: no chapter \"## %s\"" % (args.guide, args.section))
        return 1
    blocks = fenced_blocks(lines)
    by_language = {}
    for block in blocks:
        by_language.setdefault(block[0], []).append(block)
    sources = {"c": [], "cpp": [], "go": []}
    for folder in args.sources:
        for name in sorted(os.listdir(folder)):
            extension = os.path.splitext(name)[1][1:]
            if extension in sources:
                sources[extension].append(os.path.join(folder, name))

    faults = []
    for language in ("csharp", "python"):
        if language not in by_language:
            faults.append("%s: no %s block" % (args.guide, language))
    if "csharp" in by_language:
        faults += check_csharp(header, by_language["csharp"], args)
    if "python" in by_language:
        faults += check_python(header, by_language["python"], args)
    for language in ("c", "cpp", "go"):
        faults += check_excerpts(by_language.get(language, []), sources[language], args.guide)
    faults += check_line_counts(args.guide, lines, [p for ps in sources.values() for p in ps])

    for fault in faults:
        print(fault)
    if faults:
        print("the guide's code does not match the kit")
        return 1
    print("the guide's C# and Python declarations match %s; its C, C++ and Go blocks are "
          "excerpts of the sources the tests build" % args.header)
    return 0


if __name__ == "__main__":
    sys.exit(main())
