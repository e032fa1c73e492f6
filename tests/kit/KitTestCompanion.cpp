// A companion on the kit for the tests that install it beside the real DLL:
// every menu request gets the top entry "Kit test" and one item, "Open NAME"
// (NAME the file name of the request's path, tag 1 unless --tag gives
// another); every menu, closing and command goes into RaVedozud.log beside
// it, one line each:
//
//   menu NAME origin ORIGIN left MILLISECONDS
//   closed NAME
//   command TAG NAME
//   event KIND NUMBER TEXT
//
//   kit_test_companion [--start-delay-ms N] [--slow NAME=N]... [--slow-command N]
//                      [--exact NAME=COUNT,LENGTH]... [--fill NAME] [--huge-update NAME]
//                      [--controls NAME] [--tag NAME=N]...
//
// --start-delay-ms N  sleeps N ms between claiming the instance and serving,
//                     as a companion slow to start (the handler's request
//                     waits meanwhile);
// --slow NAME=N       the menu callback takes N ms for a file named NAME;
// --slow-command N    the command callback takes N ms;
// --exact NAME=COUNT,LENGTH
//                     NAME's menu gets COUNT more items of 40 units and one
//                     of LENGTH ("exact last RESULT": that one's addition);
// --fill NAME         NAME's menu gets items of 40 units until the kit
//                     refuses one, then, still in the callback, an update
//                     from another thread and a title that would not fit
//                     ("fill COUNT update RESULT title RESULT");
// --huge-update NAME  after NAME's menu, an update of 4050 units ("huge
//                     update RESULT"), then "Opened" as its caption;
// --controls NAME     NAME's item carries U+007F, U+0085 and U+009F;
// --tag NAME=N        NAME's "Open" item carries the tag N, so that a command
//                     shows which menu's entry it came from.
//
// Started without arguments, as the handler starts it, it takes them from the
// file beside it named as it is with ".args" for ".exe", one argument a line.
// It keeps the installers' contract (--stop, --uninstall, one instance).

#include <rivudezer_kit.h>

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::wstring Beside(const wchar_t* extension)
{
    wchar_t module[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
    std::wstring path(module, length);
    const size_t dot = path.rfind(L'.');
    return (dot != std::wstring::npos ? path.substr(0, dot) : path) + extension;
}

std::wstring LogPath()
{
    std::wstring path = Beside(L"");
    const size_t slash = path.rfind(L'\\');
    return path.substr(0, slash + 1) + L"RaVedozud.log";
}

std::wstring FileName(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// One line, appended as UTF-8; callbacks come one at a time, the lock is for
// main's lines.
std::mutex logLock;
void Log(const std::wstring& line)
{
    std::lock_guard<std::mutex> held(logLock);
    FILE* file = _wfopen(LogPath().c_str(), L"ab");
    if (file == nullptr)
        return;
    const std::wstring text = line + L"\n";
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                          nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), bytes,
                        nullptr, nullptr);
    fwrite(utf8.data(), 1, utf8.size(), file);
    fclose(file);
}

struct Options
{
    DWORD startDelayMs = 0;
    std::map<std::wstring, DWORD> slow;
    DWORD slowCommandMs = 0;
    // NAME: COUNT, LENGTH.
    std::map<std::wstring, std::pair<int, int>> exact;
    std::wstring fill;
    std::wstring hugeUpdate;
    std::wstring controls;
    std::map<std::wstring, uintptr_t> tags;
};

std::vector<std::wstring> Arguments()
{
    std::vector<std::wstring> arguments;
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 1; argv != nullptr && i < argc; ++i)
        arguments.emplace_back(argv[i]);
    LocalFree(argv);
    if (!arguments.empty())
        return arguments;
    FILE* file = _wfopen(Beside(L".args").c_str(), L"r, ccs=UTF-8");
    if (file == nullptr)
        return arguments;
    wchar_t line[1024];
    while (fgetws(line, 1024, file) != nullptr)
    {
        std::wstring argument = line;
        while (!argument.empty() && (argument.back() == L'\n' || argument.back() == L'\r'))
            argument.pop_back();
        if (!argument.empty())
            arguments.push_back(argument);
    }
    fclose(file);
    return arguments;
}

Options Parse(const std::vector<std::wstring>& arguments)
{
    Options options;
    for (size_t i = 0; i + 1 < arguments.size(); i += 2)
    {
        const std::wstring& value = arguments[i + 1];
        if (arguments[i] == L"--start-delay-ms")
            options.startDelayMs = static_cast<DWORD>(_wtol(value.c_str()));
        else if (arguments[i] == L"--slow" && value.find(L'=') != std::wstring::npos)
            options.slow[value.substr(0, value.find(L'='))] =
                static_cast<DWORD>(_wtol(value.c_str() + value.find(L'=') + 1));
        else if (arguments[i] == L"--slow-command")
            options.slowCommandMs = static_cast<DWORD>(_wtol(value.c_str()));
        else if (arguments[i] == L"--exact" && value.find(L'=') != std::wstring::npos &&
                 value.find(L',') != std::wstring::npos)
        {
            options.exact[value.substr(0, value.find(L'='))] = {
                _wtoi(value.c_str() + value.find(L'=') + 1),
                _wtoi(value.c_str() + value.find(L',') + 1)};
        }
        else if (arguments[i] == L"--fill")
            options.fill = value;
        else if (arguments[i] == L"--huge-update")
            options.hugeUpdate = value;
        else if (arguments[i] == L"--controls")
            options.controls = value;
        else if (arguments[i] == L"--tag" && value.find(L'=') != std::wstring::npos)
            options.tags[value.substr(0, value.find(L'='))] =
                static_cast<uintptr_t>(_wtol(value.c_str() + value.find(L'=') + 1));
    }
    return options;
}

Options options;
RvKit* served = nullptr;

RvKitResult AddItem(RvKitMenu* menu, const std::wstring& caption, RvKitEntry* entry = nullptr,
                    uintptr_t tag = 1)
{
    return RvKitMenuAddItem(menu, RVKIT_TOP, caption.c_str(), RVKIT_ENTRY_ENABLED, tag, entry);
}

// Fills the menu to the brim; then what no longer fits, from another thread
// and the callback's own.
void Fill(RvKitMenu* menu, RvKitEntry open)
{
    int added = 0;
    while (added < 200 && AddItem(menu, std::wstring(40, L'x')) == RVKIT_OK)
        ++added;
    RvKitResult update = RVKIT_OK;
    std::thread poster(
        [&] { update = RvKitUpdateEntry(served, open, std::wstring(120, L'u').c_str(), 0, 0); });
    poster.join();
    const RvKitResult title = RvKitMenuSetTitle(menu, std::wstring(120, L't').c_str());
    Log(L"fill " + std::to_wstring(added) + L" update " + std::to_wstring(update) + L" title " +
        std::to_wstring(title));
}

std::wstring RequestedName(const RvKitRequest* request)
{
    const wchar_t* path = L"";
    RvKitRequestGetPath(request, &path);
    return FileName(path);
}

void RVKIT_CALL OnMenu(RvKitMenu* menu, const RvKitRequest* request, void*)
{
    const std::wstring name = RequestedName(request);
    uint32_t origin = 0;
    uint32_t left = 0;
    RvKitRequestGetOrigin(request, &origin);
    RvKitRequestGetTimeLeft(request, &left);
    Log(L"menu " + name + L" origin " + std::to_wstring(origin) + L" left " +
        std::to_wstring(left));
    const auto slow = options.slow.find(name);
    if (slow != options.slow.end())
        Sleep(slow->second);
    RvKitMenuSetTitle(menu, L"Kit test");
    const std::wstring caption =
        name == options.controls ? L"Open\x7F\x85\x9F " + name : L"Open " + name;
    RvKitEntry open = 0;
    const auto tag = options.tags.find(name);
    AddItem(menu, caption, &open, tag != options.tags.end() ? tag->second : 1);
    const auto exact = options.exact.find(name);
    if (exact != options.exact.end())
    {
        for (int i = 0; i < exact->second.first; ++i)
            AddItem(menu, std::wstring(40, L'x'));
        Log(L"exact last " +
            std::to_wstring(AddItem(menu, std::wstring(exact->second.second, L'y'))));
    }
    if (name == options.fill)
        Fill(menu, open);
    if (name == options.hugeUpdate)
        std::thread([open] {
            Sleep(300);
            Log(L"huge update " + std::to_wstring(RvKitUpdateEntry(
                                      served, open, std::wstring(4050, L'c').c_str(), 0, 0)));
            RvKitUpdateEntry(served, open, L"Opened", 0, 0);
        }).detach();
}

void RVKIT_CALL OnClosed(const RvKitRequest* request, void*)
{
    Log(L"closed " + RequestedName(request));
}

void RVKIT_CALL OnCommand(const RvKitCommand* command, void*)
{
    uintptr_t tag = 0;
    const RvKitRequest* request = nullptr;
    RvKitCommandGetTag(command, &tag);
    RvKitCommandGetRequest(command, &request);
    Log(L"command " + std::to_wstring(tag) + L" " + RequestedName(request));
    Sleep(options.slowCommandMs);
}

void RVKIT_CALL OnEvent(const RvKitEvent* event, void*)
{
    Log(L"event " + std::to_wstring(event->kind) + L" " + std::to_wstring(event->number) + L" " +
        event->text);
}
} // namespace

int wmain()
{
    uint32_t installer = RVKIT_INSTALLER_NONE;
    uint32_t code = RVKIT_EXIT_STOPPED;
    if (RvKitHandleCommandLine(nullptr, &installer, &code) != RVKIT_OK)
        return 3;
    if (installer != RVKIT_INSTALLER_NONE)
        return static_cast<int>(code);
    options = Parse(Arguments());
    RvKitOptions settings{};
    settings.size = sizeof(settings);
    settings.onMenu = OnMenu;
    settings.onCommand = OnCommand;
    settings.onMenuClosed = OnClosed;
    settings.onEvent = OnEvent;
    settings.programName = L"Kit test";
    if (RvKitCreate(&settings, &served) != RVKIT_OK)
        return 3;
    RvKit* kit = served;
    if (RvKitClaimInstance(kit) == RVKIT_OK)
    {
        Sleep(options.startDelayMs);
        if (RvKitStart(kit) == RVKIT_OK)
        {
            Log(L"serving");
            RvKitWaitForStopRequest(kit, RVKIT_INFINITE);
        }
    }
    RvKitDestroy(kit);
    return 0;
}
