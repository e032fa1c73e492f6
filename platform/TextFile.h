#pragma once

#include <string>

// The largest file ReadTextFile reads. The files read this way are small
// (the companion's menu definition, replies saved for the checker, logs and
// fixtures of the tests, all a few kilobytes at most); the cap only keeps a
// wrong path, such as a disk image or a large data file, from being loaded
// whole into memory. It is far above anything a user writes by hand.
inline constexpr long long MaxTextFileBytes = 16LL << 20;

// Reads a text file as UTF-8 (with or without a byte-order mark) or as
// UTF-16 when it starts with the UTF-16 mark; the mark is not part of the
// text. False when the file cannot be opened or read, or is larger than
// MaxTextFileBytes. The file may be open for writing elsewhere, as a log
// that is still being written is.
bool ReadTextFile(const std::wstring& path, std::wstring& text);
