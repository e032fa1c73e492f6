/*
 * Converts between command-line or console text and values for the tools, and picks the output
 * encoding by where standard output leads.
 */
#include "tools/ConsoleText.h"

#include <cstdlib>
#include <cwchar>
#include <vector>

bool ReadNumber(const wchar_t* text, UINT& value)
{
    wchar_t* end = nullptr;
    unsigned long parsed = wcstoul(text, &end, 0);
    // The first test rejects text with no digits, such as an empty argument; the second rejects
    // leftovers, as in 12x.
    if (end == text || *end != L'\0')
        return false;
    value = static_cast<UINT>(parsed);
    return true;
}

std::wstring HresultText(HRESULT hr)
{
    wchar_t text[16];
    swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

void Print(const std::wstring& text)
{
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails for a file or pipe, which is how redirected output is told from a
    // console.
    if (GetConsoleMode(output, &mode))
    {
        DWORD written = 0;
        WriteConsoleW(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
    if (bytes <= 0)
        return;
    std::vector<char> utf8(bytes);
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), bytes,
                        nullptr, nullptr);
    DWORD written = 0;
    WriteFile(output, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}
