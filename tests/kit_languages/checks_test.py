"""The checks of the kit's other languages catch what they are for: on a
small header and guide of their own (fixture/), which pass as they stand,
each kind of drift a binding can have is made in turn and must be reported
with its reason.

    checks_test.py --bindgen BINDGEN --clang CLANG --mcs MCS --mono MONO --work DIR
"""

import argparse
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "fixture")
TOOLS = None

# (what the guide says, what it says instead, what the check must report)
GUIDE_DRIFTS = [
    # C#: widths, passing, returned strings, conventions, names, layouts
    ("IntPtr kit, ulong entry, string caption", "IntPtr kit, uint entry, string caption",
     "C# RvKitSetCaption parameter 2: System.UInt32 does not stand for uint64_t"),
    ("public static extern IntPtr RvKitResultText", "public static extern string RvKitResultText",
     "a returned string is the kit's"),
    ("ref RvKitOptions options", "out RvKitOptions options", "out does not pass RvKitOptions in"),
    ("out IntPtr caption,\n                                               out uint flags",
     "out IntPtr caption,\n                                               out ulong flags",
     "C# RvKitEntryCaption parameter 4: System.UInt64 does not stand for uint32_t"),
    ("[UnmanagedFunctionPointer(CallingConvention.StdCall)]",
     "[UnmanagedFunctionPointer(CallingConvention.Cdecl)]",
     "C# delegate RvKitTextCallback: CallingConvention.Cdecl, where the header's is stdcall"),
    ("    [DllImport(Dll, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Unicode)]\n"
     "    public static extern int RvKitSetCaption",
     "    [DllImport(Dll, CallingConvention = CallingConvention.StdCall)]\n"
     "    public static extern int RvKitSetCaption",
     "a string passed as UTF-16 needs CharSet.Unicode"),
    ("public UIntPtr tag;", "public uint tag;",
     "C# RvKitOptions.tag: System.UInt32 does not stand for uintptr_t"),
    ("        public RvKitTextCallback onText;\n", "",
     "C# struct RvKitOptions: members ['size', 'tag', 'name']"),
    ("public const ulong RVKIT_TOP", "public const long RVKIT_TOP",
     "C#: RVKIT_TOP: the type is not long long"),
    ("RVKIT_E_INVALID = -1;", "RVKIT_E_INVALID = -2;", "C#: RVKIT_E_INVALID: the value is not -2"),
    ('const string Dll = "RiVudezerKit.dll";', 'const string Dll = "RiVudezer.dll";',
     "C#: RvKitSetCaption is imported from RiVudezer.dll"),
    ("    public static extern IntPtr RvKitResultText(int result);\n",
     "    public static extern IntPtr RvKitResultText(int result);\n"
     "    [DllImport(Dll)]\n    public static extern uint RvKitVersion();\n",
     "C#: RvKitVersion is imported, but the header declares no such function"),
    # Python: widths, conventions, members, values, names
    ('("RvKitSetCaption", RvKitResult, [c_void_p, c_uint64, c_wchar_p])',
     '("RvKitSetCaption", RvKitResult, [c_void_p, c_uint32, c_wchar_p])',
     "RvKitSetCaption parameter 2: c_uint32 does not stand for uint64_t"),
    ("ctypes.WINFUNCTYPE(None, c_void_p, c_wchar_p, c_void_p)",
     "ctypes.CFUNCTYPE(None, c_void_p, c_wchar_p, c_void_p)",
     "Python RvKitTextCallback: CFUNCTYPE, where the header's convention is stdcall"),
    ('("tag", c_size_t)', '("tag", c_uint64)',
     "Python RvKitOptions.tag: c_uint64 does not stand for uintptr_t"),
    ('    ("RvKitResultText", c_wchar_p, [RvKitResult]),\n', "",
     "Python: RvKitResultText has no restype and argtypes"),
    ("RVKIT_TOP = 0x7FFFFFFFFFFFFFFF\n", "RVKIT_TOP = 0xFFFFFFFF\n",
     "Python: RVKIT_TOP: the value is not 4294967295"),
    ("kit_dll.RvKitSetCaption(None", "kit_dll.RvKitSetTitle(None",
     "uses RvKitSetTitle, which the code does not declare"),
    ("RvKitResult = c_int32\n", "",
     "RvKitResult is not a ctypes type the header's types map to"),
    # Excerpts and figures
    ("\tprintln(caption)", "\tprint(caption)", "this go block is not an excerpt of fixture.go"),
    ("`fixture.go` of 6 lines", "`fixture.go` of 5 lines", "says fixture.go has 5 lines; it has 6"),
]

# (a line of the header, what it says instead, what the bindgen check must report)
HEADER_DRIFTS = [
    ("#define RVKIT_VERSION 0x00010000u", "#define RVKIT_VERSION ((uint32_t)0x00010000u)",
     "RVKIT_VERSION: not in bindgen's output"),
    ("#define RVKIT_ENTRY_ENABLED 0x1u", "#define RVKIT_ENTRY_ENABLED 1",
     "bindgen's RVKIT_ENTRY_ENABLED: the type is not unsigned int"),
    ("#define RVKIT_TOP 0x7FFFFFFFFFFFFFFFu", "#define RVKIT_TOP 9223372036854775807",
     "bindgen's RVKIT_TOP: the type is not unsigned long long"),
]


def run_check(script, *arguments):
    result = subprocess.run([sys.executable, os.path.join(HERE, script)] + list(arguments),
                            capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


class Checks(unittest.TestCase):
    def guide_check(self, guide):
        return run_check("check_guide_bindings.py", "--guide", guide,
                         "--header", os.path.join(FIXTURE, "fixture_kit.h"),
                         "--clang", TOOLS.clang, "--mcs", TOOLS.mcs, "--mono", TOOLS.mono,
                         "--reflector", os.path.join(HERE, "ReflectDeclarations.cs"),
                         "--sources", FIXTURE, "--work", os.path.join(TOOLS.work, "guide"))

    def bindgen_check(self, header):
        return run_check("check_bindgen.py", header, "--bindgen", TOOLS.bindgen,
                         "--clang", TOOLS.clang)

    def drifted(self, original, old, new):
        with open(original, encoding="utf-8") as f:
            text = f.read()
        self.assertEqual(text.count(old), 1, "the fixture no longer holds %r" % old)
        path = os.path.join(TOOLS.work, os.path.basename(original))
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace(old, new))
        return path

    def test_the_guide_check_passes_the_fixture_and_reports_each_drift(self):
        guide = os.path.join(FIXTURE, "fixture_guide.md")
        code, output = self.guide_check(guide)
        self.assertEqual(code, 0, output)
        for old, new, fault in GUIDE_DRIFTS:
            with self.subTest(drift=new):
                code, output = self.guide_check(self.drifted(guide, old, new))
                self.assertNotEqual(code, 0, output)
                self.assertIn(fault, output)

    def test_the_bindgen_check_passes_the_fixture_and_reports_each_drift(self):
        header = os.path.join(FIXTURE, "fixture_kit.h")
        code, output = self.bindgen_check(header)
        self.assertEqual(code, 0, output)
        for old, new, fault in HEADER_DRIFTS:
            with self.subTest(drift=new):
                code, output = self.bindgen_check(self.drifted(header, old, new))
                self.assertNotEqual(code, 0, output)
                self.assertIn(fault, output)


def main():
    global TOOLS
    parser = argparse.ArgumentParser()
    for tool in ("bindgen", "clang", "mcs", "mono", "work"):
        parser.add_argument("--" + tool, required=True)
    TOOLS = parser.parse_args()
    shutil.rmtree(TOOLS.work, ignore_errors=True)
    os.makedirs(TOOLS.work)
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
