#pragma once

// Starting a configured program with the selected path as one argument,
// without a shell: the command line is built with the quoting rules that the
// C runtime (and CommandLineToArgvW) use to split it again, so every argument
// arrives exactly as given, whatever blanks, quotes, backslashes or
// ampersands it holds.

#include <windows.h>

#include <string>
#include <vector>

// One argument quoted for a command line. Left bare when it has no blank,
// tab, newline or double quote; otherwise enclosed in double quotes, with
// every double quote escaped by a backslash and the backslashes before a
// double quote (or before the closing quote) doubled.
std::wstring QuoteArgument(const std::wstring& argument);

// The program's own name quoted for the start of a command line: the first
// word is split without backslash escapes, so it only needs enclosing quotes.
std::wstring QuoteProgramName(const std::wstring& program);

std::wstring BuildCommandLine(const std::wstring& program,
                              const std::vector<std::wstring>& arguments);

struct StartedProgram
{
    bool started = false;
    DWORD processId = 0;
    DWORD error = 0;          // GetLastError when not started
    std::wstring application; // the full path that was started
    std::wstring commandLine;
};

// Finds the program (a full path, or a name looked up on the search path),
// starts it with CreateProcessW in the given working folder and lets it run
// on its own.
StartedProgram StartProgram(const std::wstring& program, const std::vector<std::wstring>& arguments,
                            const std::wstring& workingFolder);
