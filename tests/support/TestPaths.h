#pragma once

#include "RiVudezerVersion.h"

#include <string>

// The file name of the DLL this build makes: RiVudezer.dll, or
// RiVudezer32.dll from a 32-bit build.
inline constexpr const wchar_t* ServerDllFileName = L"" RIVUDEZER_DLL_FILE_NAME;

// Folder of the running test program (the build's bin folder), with a
// trailing backslash.
std::wstring BinDir();

// A fresh, empty folder under the prefix's temporary folder, with a trailing
// backslash.
std::wstring MakeScratchDir(const wchar_t* name);

// Writes text to a file as UTF-8.
void WriteTextFile(const std::wstring& path, const std::wstring& text);

// Reads a text file as the platform layer's ReadTextFile does; empty when it
// cannot be read.
std::wstring ReadTextFile(const std::wstring& path);
