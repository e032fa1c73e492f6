#pragma once

#include <string>

// Reads a text file as UTF-8 (with or without a byte-order mark) or as
// UTF-16 when it starts with the UTF-16 mark. False when it cannot be read.
bool ReadTextFile(const std::wstring& path, std::wstring& text);

// Writes text to the console (or to a redirected output as UTF-8).
void Print(const std::wstring& text);
