/*
 * Each call to Write turns one text into a time-stamped UTF-8 line and appends it through a handle
 * kept for the object's lifetime.
 */
#include "companion/CompanionLog.h"

#include <cwchar>
#include <vector>

// Append access alone makes every write land at the current end of the file, even when another
// process has appended in between.
CompanionLog::CompanionLog(const std::wstring& path)
    : file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr))
{
}

void CompanionLog::Write(const std::wstring& text)
{
    if (!file)
        return;
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t stamp[40];
    swprintf(stamp, 40, L"%04u-%02u-%02u %02u:%02u:%02u.%03u  ", now.wYear, now.wMonth, now.wDay,
             now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    std::wstring line = stamp + text + L"\r\n";
    // This first call only measures. The length is passed explicitly, so no terminating zero is
    // counted or written.
    int bytes = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr,
                                    0, nullptr, nullptr);
    if (bytes <= 0)
        return;
    std::vector<char> utf8(bytes);
    WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), utf8.data(), bytes,
                        nullptr, nullptr);
    DWORD written = 0;
    WriteFile(file.Get(), utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}
