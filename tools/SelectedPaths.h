#pragma once

// The paths the stand-in right-clicks. An argument is taken only when it
// names one existing file or folder by a file-system path the shell can hold
// (drive or UNC, shorter than MAX_PATH); and an item the shell parses is used
// only when it is that very path, so that a path the stand-in cannot take
// ends the run with a reason instead of selecting something else (an empty
// path parses as the desktop).

#include "platform/Raii.h"

#include <shlobj.h>

#include <string>

// The full, long form of argument, or false with the reason in problem.
bool TakeFilePath(const std::wstring& argument, std::wstring& path, std::wstring& problem);

// The shell's item for a path TakeFilePath gave, or null with the reason in
// problem, also when the shell's item stands for another path.
UniquePidl ParseFilePath(const std::wstring& path, std::wstring& problem);

// The argument as a message shows it: a long one cut short, with its length.
std::wstring QuotedArgument(const std::wstring& argument);
