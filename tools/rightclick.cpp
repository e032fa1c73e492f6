// rightclick: the Explorer stand-in. It does with the handler what Explorer
// does on a right-click and prints what the user would see.
//
//   rightclick [options] FILE...
//     --first N            first command identifier granted (default 28672)
//     --last N             last command identifier granted (default 32767)
//     --watch SECONDS      keep printing what live updates change (default 0)
//     --picture FILE.png   show the real popup on the display and save a picture
//     --invoke OFFSET      pick the entry with this offset (decimal, or 0x...)
//     --invoke-caption T   pick the companion's entry with this caption
//     --check              check every reply the companion writes during the run
//                          for this process's own menu (replies for another
//                          process's menu are listed, not checked)
//     --unload             ask COM to unload unused DLLs at the end, as Explorer
//                          does later on (the handler then sends "Unload")
//     --windows11          drive the packaged command of the Windows 11 menu
//                          instead of the classic handler (no --picture:
//                          Explorer draws that menu itself; --watch asks
//                          the held entries for their titles and states)
//     --help               print the usage and exit
//
// Each FILE must name an existing file or folder by a drive or network path
// shorter than MAX_PATH, and the files must lie in one folder; anything else
// ends the run with the reason before the handler is created, and so does a
// path the shell would take for another item: nothing else is ever
// right-clicked in its place. The handler is created through its
// registration (CoCreateInstance), gets the shell's own data object for the
// files, and QueryContextMenu runs with CMF_EXPLORE on a popup menu that
// already holds a few entries of the host's own. A message box the handler
// shows is answered with OK and its text printed. The stand-in prints the
// paths of the selection as the handler hands them on, which of them the
// companion was given with its request (as the sections show it), and below
// an entry with a bitmap (or, in the Windows 11 menu, an icon) what it
// shows. Exit code: 0 when the
// right-click went through, 1 when a step failed, 2 for a wrong command line,
// 3 when the handler or the selection cannot be had (a path it cannot take
// among them).
//
// With --windows11 the command's class is registered for this process alone
// from the DLL the classic handler is registered with
// (tools/ProcessCommandClass.h; Windows serves it from the package's COM
// surrogate), the command is created through that registration, gets the
// shell's item array for the files, and is asked as Explorer asks it: the
// quick state, the slow state when the quick call says E_PENDING, then the
// title, flags, state and subcommands of every entry all the way down. The
// tree is printed as for the classic menu, with the identifiers the classic
// menu would give the same entries; an entry is invoked with the same item
// array.

#include "handler/Selection.h"
#include "identifiers/Identifiers.h"
#include "platform/Raii.h"
#include "tools/CommandWalk.h"
#include "tools/GivenSelection.h"
#include "tools/MenuPicture.h"
#include "tools/MenuSnapshot.h"
#include "tools/MessageBoxWatcher.h"
#include "tools/ProcessCommandClass.h"
#include "tools/ReplyCheck.h"
#include "tools/ReplyRecorder.h"
#include "tools/SelectedPaths.h"
#include "tools/ShellItems.h"
#include "tools/ShellSelection.h"
#include "tools/ConsoleText.h"

#include <windows.h>
#include <shlobj.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

namespace
{
const wchar_t* const Usage =
    L"usage: rightclick [--first N] [--last N] [--watch SECONDS] [--picture FILE.png]\n"
    L"                  [--invoke OFFSET | --invoke-caption TEXT] [--check] [--unload]\n"
    L"                  [--windows11] FILE...\n"
    L"       rightclick --help\n";

// The options, for --help.
const wchar_t* const OptionsText =
    L"Right-clicks the files (in one folder) with the registered handler, as Explorer does,\n"
    L"and prints the menu the user would see.\n"
    L"  --first N            first command identifier granted (default 28672)\n"
    L"  --last N             last command identifier granted (default 32767)\n"
    L"  --watch SECONDS      keep printing what live updates change\n"
    L"  --picture FILE.png   show the real popup and save a picture of it\n"
    L"  --invoke OFFSET      pick the entry with this offset (decimal, or 0x...)\n"
    L"  --invoke-caption T   pick the companion's entry with this caption\n"
    L"  --check              check every reply the companion writes for this menu\n"
    L"  --unload             ask COM to unload unused DLLs at the end (the handler then\n"
    L"                       sends \"Unload\")\n"
    L"  --windows11          drive the Windows 11 menu's command instead, its class\n"
    L"                       registered for this process from the classic handler's DLL\n"
    L"  --help               print this and exit\n"
    L"Exit code: 0 the right-click went through, 1 a step failed, 2 a wrong command line,\n"
    L"3 the handler or the selection cannot be had.\n";

struct Options
{
    MenuRange range{0x7000, 0x7FFF};
    double watchSeconds = 0;
    std::wstring picture;
    bool invokeByOffset = false;
    UINT invokeOffset = 0;
    std::wstring invokeCaption;
    bool check = false;
    bool unload = false;
    bool windows11 = false;
    bool help = false;
    std::vector<std::wstring> files;
};

bool ParseOptions(int argc, wchar_t** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::wstring option = argv[i];
        const wchar_t* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (option == L"--help")
        {
            options.help = true;
            return true;
        }
        if (option == L"--check")
            options.check = true;
        else if (option == L"--unload")
            options.unload = true;
        else if (option == L"--windows11")
            options.windows11 = true;
        else if (option == L"--first" && value != nullptr && ReadNumber(value, options.range.first))
            ++i;
        else if (option == L"--last" && value != nullptr && ReadNumber(value, options.range.last))
            ++i;
        else if (option == L"--watch" && value != nullptr)
        {
            options.watchSeconds = _wtof(value);
            ++i;
        }
        else if (option == L"--picture" && value != nullptr)
        {
            options.picture = value;
            ++i;
        }
        else if (option == L"--invoke" && value != nullptr &&
                 ReadNumber(value, options.invokeOffset))
        {
            options.invokeByOffset = true;
            ++i;
        }
        else if (option == L"--invoke-caption" && value != nullptr)
        {
            options.invokeCaption = value;
            ++i;
        }
        else if (option.compare(0, 2, L"--") == 0)
        {
            Print(L"unknown or incomplete option " + option + L"\n" + Usage);
            return false;
        }
        else
            options.files.push_back(argv[i]);
    }
    if (options.files.empty())
    {
        Print(Usage);
        return false;
    }
    if (options.windows11 && !options.picture.empty())
    {
        Print(L"--picture is for the classic menu: Explorer draws the Windows 11 menu itself\n" +
              std::wstring(Usage));
        return false;
    }
    return true;
}

// Each argument as the full path of the file or folder it names; false, with
// the reason printed, for the first one the stand-in cannot take.
bool TakeFilePaths(std::vector<std::wstring>& files)
{
    for (std::wstring& file : files)
    {
        std::wstring path;
        std::wstring problem;
        if (!TakeFilePath(file, path, problem))
        {
            Print(L"cannot right-click " + QuotedArgument(file) + L": " + problem + L"\n");
            return false;
        }
        file = std::move(path);
    }
    return true;
}

// A few entries of the host's own, as Explorer's menu has them, so that the
// picture and the positions look as they do in Explorer.
void AddHostEntries(HMENU menu)
{
    AppendMenuW(menu, MF_STRING, 1, L"&Open");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, 2, L"Cu&t");
    AppendMenuW(menu, MF_STRING, 3, L"&Copy");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, 4, L"P&roperties");
}

void PumpMessages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void Watch(HMENU menu, const Options& options)
{
    wchar_t seconds[32];
    swprintf(seconds, 32, L"%g", options.watchSeconds);
    Print(L"Watching for live updates for " + std::wstring(seconds) + L" s:\n");
    std::vector<SnapshotEntry> before = TakeSettledSnapshot(menu);
    const ULONGLONG start = GetTickCount64();
    const ULONGLONG end = start + static_cast<ULONGLONG>(options.watchSeconds * 1000);
    bool any = false;
    while (GetTickCount64() < end)
    {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        PumpMessages();
        std::vector<SnapshotEntry> after = TakeSettledSnapshot(menu);
        std::vector<std::wstring> changes = DescribeChanges(before, after, options.range);
        if (changes.empty())
            continue;
        wchar_t stamp[32];
        swprintf(stamp, 32, L"  +%.2f s  ", (GetTickCount64() - start) / 1000.0);
        for (const std::wstring& change : changes)
            Print(stamp + change + L"\n");
        before = std::move(after);
        any = true;
    }
    if (!any)
        Print(L"  (no changes)\n");
}

// The same for the Windows 11 menu: the entries of the walk, held as
// Explorer holds them while its menu is open, asked again for their titles
// and states.
void WatchCommand(CommandWalk& walk, IShellItemArray* items, const Options& options)
{
    wchar_t seconds[32];
    swprintf(seconds, 32, L"%g", options.watchSeconds);
    Print(L"Watching for live updates for " + std::wstring(seconds) + L" s:\n");
    std::vector<SnapshotEntry> before = SnapshotOf(walk, options.range.first);
    const ULONGLONG start = GetTickCount64();
    const ULONGLONG end = start + static_cast<ULONGLONG>(options.watchSeconds * 1000);
    bool any = false;
    while (GetTickCount64() < end)
    {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        PumpMessages();
        RefreshTitlesAndStates(walk, items);
        std::vector<SnapshotEntry> after = SnapshotOf(walk, options.range.first);
        std::vector<std::wstring> changes = DescribeChanges(before, after, options.range);
        if (changes.empty())
            continue;
        wchar_t stamp[32];
        swprintf(stamp, 32, L"  +%.2f s  ", (GetTickCount64() - start) / 1000.0);
        for (const std::wstring& change : changes)
            Print(stamp + change + L"\n");
        before = std::move(after);
        any = true;
    }
    if (!any)
        Print(L"  (no changes)\n");
}

bool FindOffsetByCaption(HMENU menu, const Options& options, UINT& offset)
{
    // The exact caption first; then the caption as shown (no access-key
    // markers, any letter case); then the start of one, since a live entry
    // adds its value to its caption.
    const std::vector<SnapshotEntry> entries = TakeSettledSnapshot(menu);
    const std::wstring wanted = PlainCaption(options.invokeCaption);
    for (int pass = 0; pass < 3; ++pass)
        for (const SnapshotEntry& entry : entries)
        {
            if (!options.range.Holds(entry.id) || (entry.type & MFT_SEPARATOR))
                continue;
            const std::wstring shown = PlainCaption(entry.caption);
            const bool match = pass == 0 ? entry.caption == options.invokeCaption
                               : pass == 1
                                   ? _wcsicmp(shown.c_str(), wanted.c_str()) == 0
                                   : _wcsnicmp(shown.c_str(), wanted.c_str(), wanted.size()) == 0;
            if (match)
            {
                offset = entry.id - options.range.first;
                return true;
            }
        }
    return false;
}

// The replies to this process's own requests are checked: the first as the
// answer to its menu request, the rest as updates of that menu. A reply for
// another process's menu (another host right-clicked meanwhile) is listed
// and not checked: it says nothing about this menu.
void PrintCheckedReplies(const std::vector<RecordedReply>& replies, const Options& options)
{
    Print(L"Replies the companion wrote (" + std::to_wstring(replies.size()) + L"):\n");
    ReplyCheckOptions checkOptions;
    checkOptions.firstCommandId = options.range.first;
    checkOptions.lastCommandId = options.range.last;
    bool answered = false;
    for (size_t i = 0; i < replies.size(); ++i)
    {
        const std::wstring number = L"reply " + std::to_wstring(i + 1);
        if (!replies[i].ours)
        {
            Print(number + L" (for another process's menu): not checked\n");
            continue;
        }
        checkOptions.kind = answered ? CheckedReply::Update : CheckedReply::First;
        Print(number + (answered ? L" (an update): " : L" (the answer to the menu request): ") +
              FormatReport(CheckReply(replies[i].text, checkOptions)));
        if (!answered)
            checkOptions.menuReply = replies[i].text;
        answered = true;
    }
}

std::wstring PathList(const std::vector<std::wstring>& paths, LONG omitted)
{
    std::wstring text;
    for (const std::wstring& path : paths)
        text += L"  " + path + L"\n";
    if (omitted > 0)
        text += L"  and " + std::to_wstring(omitted) +
                L" more item(s) left out, beyond the limits of what a companion is given\n";
    return text;
}

std::wstring PathCount(size_t count)
{
    return std::to_wstring(count) + (count == 1 ? L" path" : L" paths");
}

// The paths the handler hands on with the request, as it takes them from
// what the host gave it: every selected item's, in the host's order, up to
// the selection section's limits. The request names the first alone.
void PrintSelection(const SelectedItems& selection)
{
    Print(L"Selection (" + PathCount(selection.paths.size()) +
          L", in the host's order; the request names the first):\n" +
          PathList(selection.paths, selection.omitted));
}

// What the handler gave the companion with the request: the whole
// selection beside it (for a companion that has said it reads it, and for
// one started for this right-click, which has not had the time to say so;
// a companion that does not read it never opens the section), or the
// request's path alone.
void PrintGivenSelection()
{
    const GivenSelection given = ReadGivenSelection();
    if (!given.given)
    {
        Print(L"The companion was given the request's path alone (it has not said it reads "
              L"the whole selection)\n");
        return;
    }
    Print(L"The whole selection was written beside the request, for a companion that reads it (" +
          PathCount(given.paths.size()) + L"):\n" + PathList(given.paths, given.omitted));
}

// The selection as the classic handler reads the data object's drop list.
SelectedItems SelectionOfDataObject(IDataObject* data)
{
    FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium = {};
    if (data == nullptr || FAILED(data->GetData(&format, &medium)))
        return SelectedItems();
    SelectedItems selection;
    if (medium.tymed == TYMED_HGLOBAL)
        selection = SelectionOfDrop(static_cast<HDROP>(medium.hGlobal));
    ReleaseStgMedium(&medium);
    return selection;
}

std::wstring StateText(EXPCMDSTATE state)
{
    if (state & ECS_HIDDEN)
        return L"hidden";
    return (state & ECS_DISABLED) ? L"disabled" : L"enabled";
}

// The replies the companion wrote, checked, when --check asked for them.
void FinishRecording(std::unique_ptr<ReplyRecorder>& recorder, const Options& options)
{
    if (!recorder)
        return;
    Sleep(200); // a reply written just now
    const std::vector<RecordedReply> replies = recorder->Replies();
    recorder.reset();
    PrintCheckedReplies(replies, options);
}

void UnloadIfAsked(const Options& options)
{
    if (!options.unload)
        return;
    CoFreeUnusedLibrariesEx(0, 0);
    Print(L"Asked COM to unload unused DLLs\n");
}

// Whether the class has a registration for the current user: Windows merges
// it into HKEY_CLASSES_ROOT, Wine does not (its classes root shows the
// machine's alone).
bool RegisteredForTheUser(const wchar_t* clsidText)
{
    UniqueKey key;
    return RegOpenKeyExW(HKEY_CURRENT_USER,
                         (std::wstring(L"Software\\Classes\\CLSID\\") + clsidText).c_str(), 0,
                         KEY_READ, key.Put()) == ERROR_SUCCESS;
}

// Creates the class through its registration, as the shell does; says why
// not when it cannot be had.
bool CreateThroughRegistration(REFCLSID clsid, const wchar_t* clsidText, const wchar_t* what,
                               REFIID iid, void** out)
{
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out);
    if (SUCCEEDED(hr))
        return true;
    Print(L"cannot create " + std::wstring(what) +
          L" through its registration: CoCreateInstance of " + clsidText + L" gives " +
          HresultText(hr) + (hr == REGDB_E_CLASSNOTREG ? L" (class not registered)" : L"") + L"\n");
    if (hr == REGDB_E_CLASSNOTREG && RegisteredForTheUser(clsidText))
        Print(L"It is registered for the user alone, which this system's HKEY_CLASSES_ROOT "
              L"does not show (Wine shows the machine's classes only): install it for the "
              L"machine (install.cmd /machine, or the machine MSI)\n");
    return false;
}

int RightClickWindows11(const Options& options)
{
    std::unique_ptr<ReplyRecorder> recorder;
    if (options.check)
        recorder = std::make_unique<ReplyRecorder>();

    std::wstring error;
    for (const std::wstring& file : options.files)
        if (!ParseFilePath(file, error))
        {
            Print(L"cannot select the files: " + error + L"\n");
            return 3;
        }
    ComPtr<IShellItemArray> items = ShellItems(options.files, error);
    if (!items)
    {
        Print(L"cannot select the files: " + error + L"\n");
        return 3;
    }
    auto commandClass = std::make_unique<ProcessCommandClass>();
    if (!commandClass->Registered())
    {
        Print(L"cannot register the Windows 11 command's class for this process: " +
              commandClass->Problem() + L"\n");
        return 3;
    }
    Print(L"The command's class is registered for this process from " + commandClass->Dll() +
          L"\n");
    ComPtr<IExplorerCommand> command;
    if (!CreateThroughRegistration(CLSID_LumoExplorerCommand, LumoExplorerCommandClsidText,
                                   L"the command", IID_IExplorerCommand, command.PutVoid()))
        return 3;
    Print(L"Right-click in the Windows 11 menu on " + options.files.front() +
          (options.files.size() > 1
               ? L" and " + std::to_wstring(options.files.size() - 1) + L" more item(s)"
               : L"") +
          L"\n");
    PrintSelection(SelectionOfItems(items.Get()));

    CommandWalk walk = WalkCommand(command.Get(), items.Get());
    Print(L"GetState(fOkToBeSlow FALSE) = " + HresultText(walk.quickResult) +
          (SUCCEEDED(walk.quickResult) ? L": " + StateText(walk.quickState) : L"") + L"\n");
    if (walk.askedSlowly)
    {
        wchar_t took[32];
        swprintf(took, 32, L" after %.2f s", walk.slowMs / 1000.0);
        Print(L"GetState(fOkToBeSlow TRUE) = " + HresultText(walk.slowResult) + took +
              (SUCCEEDED(walk.slowResult) ? L": " + StateText(walk.slowState) : L"") + L"\n");
        if (!walk.entries.empty())
            PrintGivenSelection();
    }

    int result = 0;
    if (walk.entries.empty())
        Print(L"The command is not shown\n");
    else
        Print(L"Menu:\n" + FormatTree(SnapshotOf(walk, options.range.first), options.range));
    if (!walk.entries.empty() && options.watchSeconds > 0)
        WatchCommand(walk, items.Get(), options);

    if (options.invokeByOffset || !options.invokeCaption.empty())
    {
        const int index = options.invokeByOffset ? static_cast<int>(options.invokeOffset)
                                                 : FindByCaption(walk, options.invokeCaption);
        if (index < 0 || static_cast<size_t>(index) >= walk.entries.size())
        {
            Print(options.invokeByOffset ? L"no entry of the command has the offset " +
                                               std::to_wstring(options.invokeOffset) + L"\n"
                                         : L"no entry of the command has the caption '" +
                                               options.invokeCaption + L"'\n");
            result = 1;
        }
        else
        {
            const WalkedCommand& entry = walk.entries[static_cast<size_t>(index)];
            const HRESULT hr = entry.command->Invoke(items.Get(), nullptr);
            Print(L"Invoke(offset " + std::to_wstring(index) + L", '" + entry.title + L"') = " +
                  HresultText(hr) + L"\n");
            if (FAILED(hr))
                result = 1;
        }
    }

    // Explorer lets go of the commands once the menu has closed.
    walk.entries.clear();
    command.Reset();
    items.Reset();
    commandClass.reset();
    FinishRecording(recorder, options);
    UnloadIfAsked(options);
    return result;
}

int RightClick(const Options& options)
{
    std::unique_ptr<ReplyRecorder> recorder;
    if (options.check)
        recorder = std::make_unique<ReplyRecorder>();

    ShellSelection selection(options.files);
    if (selection.Data() == nullptr)
    {
        Print(L"cannot select the files: " + selection.Error() + L"\n");
        return 3;
    }
    ComPtr<IShellExtInit> init;
    if (!CreateThroughRegistration(CLSID_LumoDesktopIntegration, LumoDesktopIntegrationClsidText,
                                   L"the handler", IID_IShellExtInit, init.PutVoid()))
        return 3;
    Print(L"Right-click on " + options.files.front() +
          (options.files.size() > 1
               ? L" and " + std::to_wstring(options.files.size() - 1) + L" more file(s)"
               : L"") +
          L"\n");
    HRESULT hr = init->Initialize(selection.Folder(), selection.Data(), nullptr);
    Print(L"Initialize = " + HresultText(hr) + L"\n");
    PrintSelection(SelectionOfDataObject(selection.Data()));
    ComPtr<IContextMenu> contextMenu;
    hr = init.As(IID_IContextMenu, contextMenu);
    if (FAILED(hr))
    {
        Print(L"the handler gives no IContextMenu: " + HresultText(hr) + L"\n");
        return 1;
    }

    UniqueMenu menu(CreatePopupMenu());
    AddHostEntries(menu.Get());
    std::vector<std::wstring> boxes;
    {
        MessageBoxWatcher watcher;
        const ULONGLONG start = GetTickCount64();
        hr = contextMenu->QueryContextMenu(menu.Get(), 0, options.range.first, options.range.last,
                                           CMF_EXPLORE);
        wchar_t took[32];
        swprintf(took, 32, L" after %.2f s", (GetTickCount64() - start) / 1000.0);
        Print(L"QueryContextMenu(idCmdFirst " + std::to_wstring(options.range.first) +
              L", idCmdLast " + std::to_wstring(options.range.last) + L", CMF_EXPLORE) = " +
              HresultText(hr) + took +
              (SUCCEEDED(hr) ? L": " + std::to_wstring(HRESULT_CODE(hr)) + L" identifiers used"
                             : L"") +
              L"\n");
        boxes = watcher.Answered();
    }
    for (const std::wstring& box : boxes)
        Print(L"The handler showed a message box, answered with OK: " + box + L"\n");
    if (SUCCEEDED(hr) && HRESULT_CODE(hr) > 0)
        PrintGivenSelection();
    if (FAILED(hr))
        return 1;

    Print(L"Menu:\n" + FormatTree(TakeSettledSnapshot(menu.Get()), options.range));
    if (options.watchSeconds > 0)
        Watch(menu.Get(), options);

    int result = 0;
    if (!options.picture.empty())
    {
        std::wstring error;
        if (SaveMenuPicture(menu.Get(), options.picture, error))
            Print(L"Picture of the menu saved to " + options.picture + L"\n");
        else
        {
            Print(L"no picture: " + error + L"\n");
            result = 1;
        }
    }

    if (options.invokeByOffset || !options.invokeCaption.empty())
    {
        UINT offset = options.invokeOffset;
        if (!options.invokeByOffset && !FindOffsetByCaption(menu.Get(), options, offset))
        {
            Print(L"no entry of the handler has the caption '" + options.invokeCaption + L"'\n");
            result = 1;
        }
        else
        {
            CMINVOKECOMMANDINFO invoke{};
            invoke.cbSize = sizeof(invoke);
            invoke.lpVerb = MAKEINTRESOURCEA(offset);
            invoke.nShow = SW_SHOWNORMAL;
            hr = contextMenu->InvokeCommand(&invoke);
            Print(L"InvokeCommand(offset " + std::to_wstring(offset) + L") = " + HresultText(hr) +
                  L"\n");
            if (FAILED(hr))
                result = 1;
        }
    }

    // Explorer lets go of the handler once the menu has closed.
    contextMenu.Reset();
    init.Reset();
    menu.Reset();
    FinishRecording(recorder, options);
    UnloadIfAsked(options);
    return result;
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options))
        return 2;
    if (options.help)
    {
        Print(std::wstring(Usage) + OptionsText);
        return 0;
    }
    const ComApartment apartment;
    if (!TakeFilePaths(options.files))
        return 3;
    return options.windows11 ? RightClickWindows11(options) : RightClick(options);
}
