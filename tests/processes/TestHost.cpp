// A host process of its own, as a file dialog or the newer menu's surrogate
// is one beside Explorer: it creates the handler through its registration,
// right-clicks one file, keeps the menu open while updates come in, and
// reports every host call with its duration, one line each, into a file:
//
//   query <ms> <entries> <shown caption>
//   update <caption of the entry at position 1 of the companion's submenu>
//   invoke <ms> <hresult in hex>
//   release <ms>
//   unload <ms>
//   done
//
//   test_host --out FILE --file PATH [--start-at TICK] [--hold-ms N]
//             [--invoke OFFSET] [--invoke-at TICK] [--invoke-when FILE]
//             [--keep-handler 1] [--unload-at TICK]
//
// --start-at waits until GetTickCount64 reaches TICK before the right-click,
// so that several hosts can right-click at one moment. With --invoke, the
// menu stays open until GetTickCount64 reaches --invoke-at's TICK, or until
// --invoke-when's FILE exists (at most 30 s), before the command is picked,
// after --hold-ms. --keep-handler keeps
// the handler of the closed menu until the end, as some hosts do.
// --unload-at asks COM to unload unused DLLs (and so the handler's
// DllCanUnloadNow) at TICK, after the menu has been released. Exit code 0
// when every step ran.

#include "identifiers/Identifiers.h"
#include "platform/Raii.h"
#include "support/MenuReader.h"
#include "support/ShellSelection.h"

#include <windows.h>
#include <shlobj.h>

#include <cwchar>
#include <string>

namespace
{
struct Options
{
    std::wstring out;
    std::wstring file;
    ULONGLONG startAt = 0;
    DWORD holdMs = 0;
    long invokeOffset = -1;
    ULONGLONG invokeAt = 0;
    std::wstring invokeWhen;
    bool keepHandler = false;
    ULONGLONG unloadAt = 0;
};

Options Parse(int argc, wchar_t** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::wstring name = argv[i];
        const wchar_t* value = argv[i + 1];
        if (name == L"--out")
            options.out = value;
        else if (name == L"--file")
            options.file = value;
        else if (name == L"--start-at")
            options.startAt = _wcstoui64(value, nullptr, 10);
        else if (name == L"--hold-ms")
            options.holdMs = static_cast<DWORD>(_wtol(value));
        else if (name == L"--invoke")
            options.invokeOffset = _wtol(value);
        else if (name == L"--invoke-at")
            options.invokeAt = _wcstoui64(value, nullptr, 10);
        else if (name == L"--invoke-when")
            options.invokeWhen = value;
        else if (name == L"--keep-handler")
            options.keepHandler = std::wstring(value) == L"1";
        else if (name == L"--unload-at")
            options.unloadAt = _wcstoui64(value, nullptr, 10);
    }
    return options;
}

class Report
{
  public:
    explicit Report(const std::wstring& path)
        : file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, 0, nullptr))
    {
    }

    void Line(const std::wstring& text) const
    {
        const std::wstring line = text + L"\n";
        const int bytes = WideCharToMultiByte(
            CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<size_t>(bytes), '\0');
        WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), utf8.data(),
                            bytes, nullptr, nullptr);
        DWORD written = 0;
        WriteFile(file.Get(), utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    }

  private:
    UniqueHandle file;
};

void WaitForTick(ULONGLONG tick)
{
    while (GetTickCount64() < tick)
        Sleep(1);
}

std::wstring Elapsed(ULONGLONG start)
{
    return std::to_wstring(GetTickCount64() - start);
}

// The caption the updates change: the second entry of the companion's
// submenu, empty while there is none.
std::wstring UpdatedCaption(HMENU menu)
{
    const MenuEntry top = EntryAt(menu, 1);
    if (!top.found || top.submenu == nullptr)
        return {};
    return EntryAt(top.submenu, 1).caption;
}

// Keeps a window's message loop going while the menu is open, as a host's
// thread does, and reports each change the update thread makes.
// Until the tick until, and with untilFile, no longer than until that file
// exists.
void Hold(const Report& report, HMENU menu, ULONGLONG until, const std::wstring& untilFile = {})
{
    std::wstring shown = UpdatedCaption(menu);
    while (GetTickCount64() < until &&
           (untilFile.empty() || GetFileAttributesW(untilFile.c_str()) == INVALID_FILE_ATTRIBUTES))
    {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
        const std::wstring now = UpdatedCaption(menu);
        if (now != shown)
        {
            shown = now;
            report.Line(L"update " + now);
        }
        Sleep(10);
    }
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    const Options options = Parse(argc, argv);
    if (options.out.empty() || options.file.empty())
        return 2;
    const Report report(options.out);
    const ComApartment apartment;

    ComPtr<IContextMenu> handler;
    if (FAILED(CoCreateInstance(CLSID_LumoDesktopIntegration, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IContextMenu, reinterpret_cast<void**>(handler.Put()))))
        return 3;
    ComPtr<IShellExtInit> init;
    ComPtr<IDataObject> selection = ShellSelection({options.file});
    if (!selection ||
        FAILED(handler->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(init.Put()))) ||
        FAILED(init->Initialize(nullptr, selection.Get(), nullptr)))
        return 3;

    UniqueMenu menu = MakeHostMenu();
    WaitForTick(options.startAt);
    ULONGLONG start = GetTickCount64();
    const HRESULT queried = handler->QueryContextMenu(menu.Get(), 0, 100, 0x7FFF, CMF_EXPLORE);
    const unsigned entries = SUCCEEDED(queried) ? HRESULT_CODE(queried) : 0;
    report.Line(L"query " + Elapsed(start) + L" " + std::to_wstring(entries) + L" " +
                (entries != 0 ? ShownCaption(menu.Get()) : std::wstring(L"nothing")));

    Hold(report, menu.Get(), GetTickCount64() + options.holdMs);

    if (options.invokeOffset >= 0)
    {
        Hold(report, menu.Get(), options.invokeAt);
        if (!options.invokeWhen.empty())
            Hold(report, menu.Get(), GetTickCount64() + 30000, options.invokeWhen);
        CMINVOKECOMMANDINFO info = {};
        info.cbSize = sizeof(info);
        info.lpVerb = MAKEINTRESOURCEA(options.invokeOffset);
        info.nShow = SW_SHOWNORMAL;
        start = GetTickCount64();
        const HRESULT invoked = handler->InvokeCommand(&info);
        wchar_t code[16];
        swprintf(code, 16, L"%08lx", static_cast<unsigned long>(invoked));
        report.Line(L"invoke " + Elapsed(start) + L" " + code);
    }

    init.Reset();
    if (!options.keepHandler)
    {
        start = GetTickCount64();
        handler.Reset();
        report.Line(L"release " + Elapsed(start));
    }
    if (options.unloadAt != 0)
    {
        WaitForTick(options.unloadAt);
        start = GetTickCount64();
        CoFreeUnusedLibrariesEx(0, 0);
        report.Line(L"unload " + Elapsed(start));
    }
    if (options.keepHandler)
        Hold(report, menu.Get(), GetTickCount64() + options.holdMs);
    handler.Reset();
    report.Line(L"done");
    return 0;
}
