// A scriptable stand-in for the companion process, for tests that need a real
// second process on the channel.
//
//   test_companion [--log FILE] [--reply FILE] [--lifetime-ms N] [--ready FILE]
//
// It opens the two sections by name, appends every new request it sees to the
// log (one line each, UTF-8), answers each menu request with the reply file's
// text once the handler's previous acknowledgement is through, and exits on
// the unload request or when its lifetime ends. Without --reply it never
// answers. --ready names a file it creates once the sections are open.

#include "link/DesktopChannel.h"
#include "platform/Raii.h"

#include <windows.h>

#include <string>
#include <vector>

namespace
{
std::wstring ReadUtf8(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::vector<char> bytes(GetFileSize(file, nullptr));
    DWORD read = 0;
    if (!bytes.empty())
        ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    int units = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(read), nullptr, 0);
    std::wstring text(units > 0 ? units : 0, L'\0');
    if (units > 0)
        MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(read), text.data(), units);
    return text;
}

void AppendLine(const std::wstring& path, const std::wstring& line)
{
    if (path.empty())
        return;
    std::wstring text = line + L"\n";
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
    std::vector<char> utf8(bytes);
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), bytes,
                        nullptr, nullptr);
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    CloseHandle(file);
}

void OpenSection(const wchar_t* name, DWORD bytes, UniqueHandle& section, MappedView& view)
{
    section.Reset(
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes, name));
    if (section)
        view.Reset(MapViewOfFile(section.Get(), FILE_MAP_ALL_ACCESS, 0, 0, bytes));
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    std::wstring logPath, replyPath, readyPath;
    DWORD lifetimeMs = 60000;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        std::wstring option = argv[i];
        if (option == L"--log")
            logPath = argv[i + 1];
        else if (option == L"--reply")
            replyPath = argv[i + 1];
        else if (option == L"--ready")
            readyPath = argv[i + 1];
        else if (option == L"--lifetime-ms")
            lifetimeMs = static_cast<DWORD>(_wtoi(argv[i + 1]));
    }
    const std::wstring reply = replyPath.empty() ? std::wstring() : ReadUtf8(replyPath);

    UniqueHandle sendSection, receiveSection;
    MappedView sendView, receiveView;
    OpenSection(DesktopChannel::SendSectionName, DesktopChannel::SendSectionBytes, sendSection,
                sendView);
    OpenSection(DesktopChannel::ReceiveSectionName, DesktopChannel::ReceiveSectionBytes,
                receiveSection, receiveView);
    if (!sendView || !receiveView)
        return 2;
    if (!readyPath.empty())
        AppendLine(readyPath, L"ready");

    const wchar_t* request = sendView.As<wchar_t>();
    wchar_t* answer = receiveView.As<wchar_t>();
    std::wstring last;
    bool replyPending = false;
    const ULONGLONG deadline = GetTickCount64() + lifetimeMs;
    while (GetTickCount64() < deadline)
    {
        size_t length = 0;
        while (length < DesktopChannel::SendUnits && request[length] != L'\0')
            ++length;
        std::wstring text(request, length);
        if (text != last)
        {
            last = text;
            if (text != L"ACK")
                AppendLine(logPath, text);
            if (text.find(L"<Command>Unload</Command>") != std::wstring::npos)
                return 0;
            if (text.find(L"<Command>GetMenu</Command>") != std::wstring::npos && !reply.empty())
                replyPending = true;
        }
        // The receive section is ours to write only while it is clear.
        if (replyPending && answer[0] == L'\0')
        {
            size_t i = 0;
            for (; i < reply.size() && i < DesktopChannel::ReceiveUnits; ++i)
                answer[i] = reply[i];
            if (i < DesktopChannel::ReceiveUnits)
                answer[i] = L'\0';
            replyPending = false;
        }
        Sleep(5);
    }
    return 1;
}
