// A scriptable stand-in for the companion process, for tests that need a real
// second process on the channel.
//
//   test_companion [--log FILE] [--reply FILE] [--lifetime-ms N] [--ready FILE]
//                  [--pid FILE] [--ignore-unload 1]
//
// It opens the two sections by name, appends every new request it sees to the
// log (one line each, UTF-8), answers each menu request with the reply file's
// text once the handler's previous acknowledgement is through, and exits on
// the unload request or when its lifetime ends. Without --reply it never
// answers. --ready names a file it creates once the sections are open.
// --pid names a file it writes its process identifier into (in decimal), so
// that a test that did not start it itself can still end it by its handle.
// --ignore-unload 1 keeps it running after the unload request (it is still
// logged), for tests that need a companion to outlive several links.
//
// Started without arguments (as ShellExecuteW starts the companion), it takes
// its options from a file beside its own executable, named like it with
// ".args" appended (RaVedozud.exe.args for a copy named RaVedozud.exe): one
// option per line, the option's name, one space, then its value up to the end
// of the line (so values may hold spaces). Blank lines are ignored.

#include "link/DesktopChannel.h"
#include "platform/Raii.h"

#include <windows.h>

#include <string>
#include <utility>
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
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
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

// The options of the ".args" file beside the executable, as name-value pairs.
std::vector<std::pair<std::wstring, std::wstring>> OptionsFromArgsFile()
{
    std::vector<std::pair<std::wstring, std::wstring>> options;
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    const std::wstring text = ReadUtf8(std::wstring(exe) + L".args");
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring line = text.substr(start, end - start);
        if (!line.empty() && line.back() == L'\r')
            line.pop_back();
        const size_t space = line.find(L' ');
        if (space != std::wstring::npos)
            options.emplace_back(line.substr(0, space), line.substr(space + 1));
        start = end + 1;
    }
    return options;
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
    std::vector<std::pair<std::wstring, std::wstring>> options;
    for (int i = 1; i + 1 < argc; i += 2)
        options.emplace_back(argv[i], argv[i + 1]);
    if (argc <= 1)
        options = OptionsFromArgsFile();

    std::wstring logPath, replyPath, readyPath, pidPath;
    DWORD lifetimeMs = 60000;
    bool ignoreUnload = false;
    for (const auto& [option, value] : options)
    {
        if (option == L"--log")
            logPath = value;
        else if (option == L"--reply")
            replyPath = value;
        else if (option == L"--ready")
            readyPath = value;
        else if (option == L"--pid")
            pidPath = value;
        else if (option == L"--ignore-unload")
            ignoreUnload = value == L"1";
        else if (option == L"--lifetime-ms")
            lifetimeMs = static_cast<DWORD>(_wtoi(value.c_str()));
    }
    if (!pidPath.empty())
        AppendLine(pidPath, std::to_wstring(GetCurrentProcessId()));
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
            if (text.find(L"<Command>Unload</Command>") != std::wstring::npos && !ignoreUnload)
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
