#!/usr/bin/env python3
"""Checks what the Visual Studio branch of the build would hand to cl and
link, from a tree configured with clang-cl and lld-link in MSVC mode
(cmake/clang-cl-msvc-check.cmake) with compile_commands.json.

- Every compile command carries the static run-time option (-MT or /MT) and
  no option of the GCC driver; the DLL's own sources, its proxy and the
  layers below it (platform, link, handler) are among them.
- Every link command, run through lld-link as it stands, draws no "ignoring
  unknown argument" warning, and names no file that is neither an object, a
  library, a resource nor a module definition (lld-link on Linux takes an
  unknown /option for a file name). Without the SDK's libraries and the
  objects the link itself fails; only its reading of the command line counts.

Usage: check_msvc_configure.py BUILD_DIR
"""

import json
import os
import re
import shlex
import subprocess
import sys

# What CMake writes for cl and clang-cl besides /options: defines, include
# folders, the language, the run-time, the standard and clang-cl's target.
ALLOWED_DASH_OPTIONS = re.compile(r"^(-D|-I|-TP$|-TC$|-MTd?$|-std:|-c$|--$|--target=)")
RUNTIME_OPTIONS = {"-MT", "/MT", "-MTd", "/MTd"}
DLL_OBJECT_DIRS = (
    "server/CMakeFiles/RiVudezer.dir/",
    "server/CMakeFiles/rivudezer_proxy.dir/",
    "platform/CMakeFiles/rivudezer_platform.dir/",
    "link/CMakeFiles/rivudezer_link.dir/",
    "handler/CMakeFiles/rivudezer_handler.dir/",
)
LINK_INPUT = re.compile(r"\.(obj|lib|res|def)$", re.IGNORECASE)


def compile_problems(build_dir):
    with open(os.path.join(build_dir, "compile_commands.json")) as file:
        commands = json.load(file)
    problems = []
    seen_dirs = {d: 0 for d in DLL_OBJECT_DIRS}
    for entry in commands:
        if entry["file"].lower().endswith(".rc"):
            continue  # the resource compiler's preprocessing step
        arguments = shlex.split(entry["command"])[1:]
        output = entry.get("output") or next(
            (a[3:] for a in arguments if a.startswith(("/Fo", "-Fo"))), "")
        for d in DLL_OBJECT_DIRS:
            if output.startswith(d):
                seen_dirs[d] += 1
        source = os.path.relpath(entry["file"], entry["directory"])
        after_sources = arguments.index("--") if "--" in arguments else len(arguments)
        for argument in arguments[:after_sources]:
            if argument.startswith("-") and not ALLOWED_DASH_OPTIONS.match(argument):
                problems.append("%s: compiled with '%s', which cl does not take" % (source, argument))
        if not RUNTIME_OPTIONS.intersection(arguments):
            problems.append("%s: compiled without the static run-time option (/MT)" % source)
        if {"-MD", "/MD", "-MDd", "/MDd"}.intersection(arguments):
            problems.append("%s: compiled for the run-time DLL (/MD)" % source)
    for d, count in seen_dirs.items():
        if count == 0:
            problems.append("no compile command for %s: the DLL's sources are not all checked" % d)
    return problems, len(commands)


def link_problems(build_dir):
    listing = subprocess.run(["ninja", "-C", build_dir, "-t", "commands"], check=True,
                             stdout=subprocess.PIPE, text=True).stdout
    problems = []
    links = [line for line in listing.splitlines() if "vs_link_dll" in line or "vs_link_exe" in line]
    saw_dll = False
    for line in links:
        # What follows the linker is the post-build step.
        linker_command = line.split(" -- ", 1)[1].split(" && ", 1)[0]
        arguments = shlex.split(linker_command)
        output = next((a[5:] for a in arguments if a.lower().startswith("/out:")), "?")
        if output.endswith("RiVudezer.dll"):
            saw_dll = True
            for required in ("/DEF:", "/OPT:REF", "/OPT:ICF", "/dll"):
                if not any(a.startswith(required) for a in arguments):
                    problems.append("%s: linked without %s" % (output, required))
        run = subprocess.run(arguments, cwd=build_dir, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
        for message in run.stdout.splitlines():
            if "ignoring unknown argument" in message:
                problems.append("%s: %s" % (output, message))
            opened = re.search(r"could not open '([^']*)'", message)
            if opened and not LINK_INPUT.search(opened.group(1)):
                problems.append("%s: link takes '%s' for a file" % (output, opened.group(1)))
    if not saw_dll:
        problems.append("no link command for RiVudezer.dll")
    return problems, len(links)


def main():
    build_dir = sys.argv[1]
    compile_found, compiles = compile_problems(build_dir)
    link_found, links = link_problems(build_dir)
    for problem in compile_found + link_found:
        print("MSVC configure check: " + problem)
    if compile_found or link_found:
        return 1
    print("MSVC configure check: %d compile commands and %d link commands as cl and link take them"
          % (compiles, links))
    return 0


if __name__ == "__main__":
    sys.exit(main())
