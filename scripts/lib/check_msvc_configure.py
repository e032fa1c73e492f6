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

- Where the outputs land (BUILD_DIR, and MULTI_CONFIG_DIR when given: the
  same tree configured with a multi-configuration generator, Ninja
  Multi-Config, with the tests): for each configuration, every test program
  lies in one folder, and every file the tests look for relative to that
  folder (the DLL, the companion, the tools, the install scripts, the
  Windows 11 folder, the installer's staging and the MSIs) is made there by
  that configuration's build or written there by the configure step. Without
  the tests (BUILD_DIR) the folder is the DLL's.

Usage: check_msvc_configure.py BUILD_DIR [MULTI_CONFIG_DIR]
"""

import fnmatch
import glob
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


# What the tests look for, relative to the folder they run in (tests/support's
# BinDir()): the programs and scripts beside them, the Windows 11 folder in
# it, the installer's staging and the packages one level up.
PRODUCT_FILES = (
    "RiVudezer.dll", "RaVedozud.exe", "RaVedozud.menu", "rightclick.exe", "replycheck.exe",
    "replacefile.exe", "install.cmd", "uninstall.cmd",
    "Windows11/RiVudezer.msix", "Windows11/RiVudezer-folders.msix",
    "Windows11/RiVudezer.dll", "Windows11/RaVedozud.exe",
    "../installer/payload/companion-files.txt",
    "../installer/windows11/files/AppxManifest.xml",
    "../installer/windows11/folders/AppxManifest.xml",
    "../msi/RiVudezer-*-x64-machine.msi", "../msi/RiVudezer-*-x64-user.msi",
)
TEST_FILES = PRODUCT_FILES + (
    "test_companion.exe", "test_host.exe", "hold_dll.exe", "argv_echo.exe",
    "../msi-test/RiVudezer-*-x64-machine.msi", "../msi-test/RiVudezer-*-x64-user.msi",
    "../msi-test/RiVudezer-*-x64-machine-rebuilt.msi", "../msi-test/RiVudezer-*-x64-user-rebuilt.msi",
    "../msi-test/example-machine.msi", "../msi-test/example-user.msi",
    "../msi-test/answering-*-machine.msi",
)


def made_files(build_dir, ninja_file):
    """The files one configuration's build makes (its outputs, and what its
    commands copy beside them, which post-build steps do), as absolute paths."""
    def ninja(*tool):
        return subprocess.run(["ninja", "-C", build_dir, "-f", ninja_file, "-t"] + list(tool),
                              check=True, stdout=subprocess.PIPE, text=True).stdout
    made = set()
    for line in ninja("targets", "all").splitlines():
        target, rule = line.rsplit(": ", 1)
        if rule != "phony":  # the targets' short names
            made.add(os.path.normpath(os.path.join(build_dir, target)))
    commands = ninja("commands")
    return made, commands


def present(pattern, made, commands):
    if glob.glob(pattern):
        return True  # written by the configure step
    if fnmatch.filter(made, pattern):
        return True
    return "*" not in pattern and pattern in commands


def layout_problems(build_dir, ninja_file, config, with_tests):
    made, commands = made_files(build_dir, ninja_file)
    problems = []
    if with_tests:
        listing = subprocess.run(["ctest", "--show-only=json-v1", "-C", config], cwd=build_dir,
                                 check=True, stdout=subprocess.PIPE, text=True).stdout
        programs = []
        for test in json.loads(listing)["tests"]:
            program = next((a for a in test.get("command") or [] if a.lower().endswith(".exe")), None)
            if program is not None:
                programs.append(os.path.normpath(program))
            elif not test.get("command"):
                problems.append("%s: test %s has no command" % (config, test["name"]))
        folders = sorted({os.path.dirname(p) for p in programs})
        if len(folders) != 1:
            problems.append("%s: the test programs lie in %d folders: %s"
                            % (config, len(folders), ", ".join(folders) or "none"))
            return problems, None
        folder = folders[0]
        for program in programs:
            if program not in made:
                problems.append("%s: no rule makes the test program %s" % (config, program))
        expected = TEST_FILES
    else:
        dlls = [m for m in made if os.path.basename(m) == "RiVudezer.dll"
                and os.path.basename(os.path.dirname(m)) != "Windows11"
                and "payload" not in m.split(os.sep)]
        if len(dlls) != 1:
            return ["%s: %d rules make RiVudezer.dll outside the staging: %s"
                    % (config, len(dlls), ", ".join(dlls))], None
        folder = os.path.dirname(dlls[0])
        expected = PRODUCT_FILES
    for name in expected:
        path = os.path.normpath(os.path.join(folder, name))
        if not present(path, made, commands):
            problems.append("%s: %s is not made where the tests look for it (%s)"
                            % (config, name, path))
    return problems, folder


def main():
    build_dir = sys.argv[1]
    multi_dir = sys.argv[2] if len(sys.argv) > 2 else None
    compile_found, compiles = compile_problems(build_dir)
    link_found, links = link_problems(build_dir)
    found = compile_found + link_found
    layouts = []
    single_found, folder = layout_problems(build_dir, "build.ninja", "single", False)
    found += single_found
    layouts.append(folder)
    if multi_dir is not None:
        configs = sorted(os.path.basename(f)[len("build-"):-len(".ninja")]
                         for f in glob.glob(os.path.join(multi_dir, "build-*.ninja")))
        if len(configs) < 2:
            found.append("%s: fewer than two configurations (%s)" % (multi_dir, configs))
        folders = []
        for config in configs:
            config_found, folder = layout_problems(multi_dir, "build-%s.ninja" % config, config, True)
            found += config_found
            folders.append(folder)
        if len(set(folders)) != len(folders):
            found.append("%s: configurations share a folder: %s" % (multi_dir, folders))
        layouts += folders
    for problem in found:
        print("MSVC configure check: " + problem)
    if found:
        return 1
    print("MSVC configure check: %d compile commands and %d link commands as cl and link take them"
          % (compiles, links))
    print("MSVC configure check: every file the tests look for is made beside them in %s"
          % ", ".join(os.path.relpath(f, os.path.dirname(build_dir)) for f in layouts))
    return 0


if __name__ == "__main__":
    sys.exit(main())
