#pragma once

// What the companion works out about a file in the background for its live
// entries. Both read the file through their own handle and give up when the
// stop flag is raised.

#include <atomic>
#include <string>

struct FileFact
{
    bool ok = false;
    std::wstring value;  // shown in the entry's caption
    std::wstring detail; // written to the log when the entry is picked
};

// "12,345 bytes"
FileFact FileSizeFact(const std::wstring& path);

// The SHA-256 digest: caption with its first 16 hexadecimal digits, detail
// with all 64. Reads in chunks and stops early when stop becomes true.
FileFact Sha256Fact(const std::wstring& path, const std::atomic<bool>& stop);

// Thousands separated by commas: 1234567 -> "1,234,567".
std::wstring GroupDigits(unsigned long long value);
