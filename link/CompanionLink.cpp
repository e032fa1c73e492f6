#include "link/CompanionLink.h"

#include "link/LinkLimits.h"
#include "link/LinkState.h"
#include "link/Messages.h"
#include "platform/Raii.h"
#include "identifiers/Identifiers.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <memory>
#include <new>
#include <utility>

namespace
{
// The registered module path is read into 2048 bytes: at most 1024 units.
// One more unit holds the zero behind a value stored without one.
constexpr DWORD ModulePathBytes = 2048;
using ModulePathBuffer = wchar_t[ModulePathBytes / sizeof(wchar_t) + 1];

void InitializeComOnThisThread(LinkState& link)
{
    // S_FALSE (already initialised here) needs balancing as well; a thread
    // of the other concurrency model refuses and holds nothing of ours.
    if (SUCCEEDED(CoInitialize(nullptr)))
        link.comThreadId = GetCurrentThreadId();
}

// Balances the set-up's initialisation when called on its thread; another
// thread's initialisation stays with that thread, which may still use COM.
void ReleaseComInitialization(LinkState& link)
{
    const DWORD thread = link.comThreadId.exchange(0);
    if (thread != 0 && thread == GetCurrentThreadId())
        CoUninitialize();
}

// The default value of the handler's InprocServer32 key: the full path of the
// handler's module as registration wrote it. Writes at most 1024 units plus a
// terminating zero into modulePath; false when there is no usable text.
bool ReadRegisteredModulePath(ModulePathBuffer& modulePath)
{
    CoTaskString clsidText;
    if (FAILED(StringFromCLSID(CLSID_LumoDesktopIntegration, clsidText.Put())) || !clsidText)
        return false;

    wchar_t keyPath[96];
    if (swprintf(keyPath, sizeof(keyPath) / sizeof(keyPath[0]), L"CLSID\\%ls\\InprocServer32",
                 clsidText.Get()) < 0)
        return false;

    UniqueKey key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, keyPath, 0, KEY_READ, key.Put()) != ERROR_SUCCESS)
        return false;

    DWORD type = 0;
    DWORD bytes = ModulePathBytes;
    if (RegQueryValueExW(key.Get(), L"", nullptr, &type, reinterpret_cast<BYTE*>(modulePath),
                         &bytes) != ERROR_SUCCESS)
        return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return false;
    // A value stored without its terminating zero ends where its data ends.
    modulePath[bytes <= ModulePathBytes ? bytes / sizeof(wchar_t) : 0] = L'\0';
    return true;
}

bool IsDriveLetter(wchar_t unit)
{
    return (unit >= L'A' && unit <= L'Z') || (unit >= L'a' && unit <= L'z');
}

// Whether the first folderUnits of path (ending in a backslash) name a folder
// by its full path: a drive's root ("C:\...") or a share
// ("\\server\share\..."). Anything less is completed by the shell from the
// host's current folder, the search path and its registered application
// paths, and would start whatever program of the companion's name it finds
// there. The "\\?\" and "\\.\" forms reach devices and the object
// namespace without the checks ordinary paths get; registration never writes
// them.
bool IsFullFolder(const wchar_t* path, size_t folderUnits)
{
    if (folderUnits >= 3 && IsDriveLetter(path[0]) && path[1] == L':' && path[2] == L'\\')
        return true;
    if (folderUnits < 2 || path[0] != L'\\' || path[1] != L'\\')
        return false;
    // No server name begins with either.
    if (path[2] == L'?' || path[2] == L'.')
        return false;
    // A server and a share, neither empty, each followed by a backslash.
    size_t position = 2;
    for (int component = 0; component < 2; ++component)
    {
        const size_t start = position;
        while (position < folderUnits && path[position] != L'\\')
            ++position;
        if (position == start || position == folderUnits)
            return false;
        ++position;
    }
    return true;
}

// The registered module's folder (up to and including its last backslash)
// plus the companion's file name. Null when there is no usable registration,
// and when the value does not name its folder by a full path (it has no
// backslash, or the folder is relative, rooted without a drive or a device
// path): the companion is then not started at all.
CoTaskString CompanionPathFromRegistration()
{
    ModulePathBuffer modulePath = {};
    if (!ReadRegisteredModulePath(modulePath))
        return {};

    const wchar_t* lastBackslash = wcsrchr(modulePath, L'\\');
    if (lastBackslash == nullptr)
        return {};
    const size_t folderUnits = lastBackslash - modulePath + 1;
    if (!IsFullFolder(modulePath, folderUnits))
        return {};
    const size_t nameUnits = wcslen(CompanionFileName);
    CoTaskString path(
        static_cast<wchar_t*>(CoTaskMemAlloc((folderUnits + nameUnits + 1) * sizeof(wchar_t))));
    if (!path)
        return {};
    wmemcpy(path.Get(), modulePath, folderUnits);
    wmemcpy(path.Get() + folderUnits, CompanionFileName, nameUnits + 1);
    return path;
}

// A program path of MAX_PATH units or more cannot be started through the
// shell, and handing one to ShellExecuteW has been seen to overrun the
// shell's own path buffers inside the host process.
bool CanStartFrom(const CoTaskString& path)
{
    return path && wcslen(path.Get()) < MAX_PATH;
}

// Creates the channel and finds the companion; the link counts as set up only
// once it has a channel.
void SetUpLink(LinkState& link)
{
    InitializeComOnThisThread(link);
    // A menu that still holds the turn section from an earlier set-up keeps
    // the named section, and with it the conversation and the tokens drawn
    // so far, alive: this mapping opens that same section.
    try
    {
        link.logonTurns = std::make_shared<LogonTurnSection>();
    }
    catch (...)
    {
    }
    if (link.logonTurns)
        link.channel.reset(new (std::nothrow) DesktopChannel(link.logonTurns->Extension()));
    if (!link.channel)
    {
        link.logonTurns.reset();
        ReleaseComInitialization(link);
        return;
    }
    link.companionPath = CompanionPathFromRegistration();
    link.linkOpen.store(true);
}

bool StopUpdates(LinkState& link, const MenuUpdateTarget* target,
                 ULONGLONG deadline = DeadlineAfter(UpdateThreadStopLimitMs))
{
    return link.updates.Stop(link.channel.get(),
                             std::min(deadline, DeadlineAfter(UpdateThreadStopLimitMs)), target);
}

// The companion's process, opened to be watched; null when it cannot be.
std::shared_ptr<const CompanionProcess> OpenCompanionProcess(DWORD processId)
{
    if (processId == 0)
        return nullptr;
    return CompanionProcess::Of(UniqueHandle(
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId)));
}

// Starts the companion and returns its process when the shell gives one.
std::shared_ptr<const CompanionProcess> StartCompanion(const wchar_t* path)
{
    SHELLEXECUTEINFOW start = {};
    start.cbSize = sizeof(start);
    start.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    start.lpFile = path;
    start.nShow = SW_SHOWDEFAULT;
    if (!ShellExecuteExW(&start))
        return nullptr;
    return CompanionProcess::Of(UniqueHandle(start.hProcess));
}

// The unload request, when the companion's latest menu request is this
// process's own and no other process's exchange is under way.
void SayUnload(LinkState& link)
{
    DesktopChannel* channel = link.channel.get();
    if (channel == nullptr || !link.logonTurns || !*link.logonTurns)
        return;
    const LogonTurn logonTurn(*link.logonTurns, DeadlineAfter(UnloadTurnLimitMs));
    const LONG own = link.ownConversation.load();
    if (logonTurn && own != 0 && link.logonTurns->Conversation() == own)
        channel->SendToStand(UnloadRequest, own);
}
} // namespace

LinkTurn::LinkTurn(ULONGLONG deadline, TurnWanted stillWanted, const void* context) noexcept
{
    std::atomic<DWORD>& holder = TheLinkState().turnHolder;
    const DWORD self = GetCurrentThreadId();
    if (holder.load() == self)
    {
        state = State::Reentered;
        return;
    }
    for (;;)
    {
        DWORD free = 0;
        if (holder.compare_exchange_strong(free, self))
        {
            state = State::Held;
            return;
        }
        if (HasPassed(deadline) || (stillWanted != nullptr && !stillWanted(context)))
            return;
        Sleep(TurnPollMs);
    }
}

LinkTurn::~LinkTurn()
{
    if (state == State::Held)
        TheLinkState().turnHolder.store(0);
}

void OpenCompanionLink(const HeldLinkTurn& turn) noexcept
{
    OpenCompanionLink(turn, DeadlineAfter(UpdateThreadStopLimitMs));
}

void OpenCompanionLink(const HeldLinkTurn&, ULONGLONG stopDeadline) noexcept
{
    LinkState& link = TheLinkState();
    if (link.linkOpen.load())
        StopUpdates(link, nullptr, stopDeadline);
    else
        SetUpLink(link);
}

std::shared_ptr<const CompanionProcess> EnsureCompanionRuns(const HeldLinkTurn&, const LogonTurn&,
                                                            bool* startedNow) noexcept
{
    if (startedNow != nullptr)
        *startedNow = false;
    LinkState& link = TheLinkState();
    if (!link.linkOpen.load() || !CanStartFrom(link.companionPath))
        return nullptr;
    if (IsCompanionRunning())
        return OpenCompanionProcess(link.lastCompanionProcessId.load());
    // Nothing waits for the new process: the menu request that follows is in
    // the send section when the companion comes up.
    if (startedNow != nullptr)
        *startedNow = true;
    return StartCompanion(link.companionPath.Get());
}

std::shared_ptr<const CompanionProcess> RunningCompanionProcess(const HeldLinkTurn&) noexcept
{
    if (!IsCompanionRunning())
        return nullptr;
    return OpenCompanionProcess(TheLinkState().lastCompanionProcessId.load());
}

const LogonTurnSection* LogonTurns(const HeldLinkTurn&) noexcept
{
    LinkState& link = TheLinkState();
    if (!link.linkOpen.load() || !link.logonTurns || !*link.logonTurns)
        return nullptr;
    return &*link.logonTurns;
}

MenuConversation StartConversation(const HeldLinkTurn&, LogonTurn& logonTurn) noexcept
{
    LinkState& link = TheLinkState();
    logonTurn.StartConversation();
    link.ownConversation.store(logonTurn.Token());
    return MenuConversation(link.logonTurns, logonTurn.Token());
}

bool IsLinkOpen() noexcept
{
    return TheLinkState().linkOpen.load();
}

DesktopChannel* CompanionChannel(const HeldLinkTurn&) noexcept
{
    return TheLinkState().channel.get();
}

bool StartMenuUpdates(const HeldLinkTurn& turn, const LogonTurn& logonTurn,
                      std::shared_ptr<MenuUpdateTarget> target) noexcept
{
    LinkState& link = TheLinkState();
    const LogonTurnSection* turns = LogonTurns(turn);
    if (!link.linkOpen.load() || !link.channel || turns == nullptr || !logonTurn)
        return false;
    return link.updates.Start(
        UpdateThread::Session{link.channel.get(), turns, logonTurn.Token(), std::move(target)});
}

bool StopMenuUpdates(const HeldLinkTurn&, const MenuUpdateTarget* target) noexcept
{
    return StopUpdates(TheLinkState(), target);
}

bool AreMenuUpdatesServing(const MenuUpdateTarget* target) noexcept
{
    return TheLinkState().updates.Serves(target);
}

bool AreMenuUpdatesRunning() noexcept
{
    return TheLinkState().updates.IsRunning();
}

bool CloseCompanionLink() noexcept
{
    // A right-click, a command or a release, on another thread or further up
    // this one, is using the link: it stays for the next unload query.
    const LinkTurn turn(GetTickCount64());
    if (!turn)
        return false;
    LinkState& link = TheLinkState();
    if (link.linkOpen.load())
    {
        // A thread still between a reply and its acknowledgement may touch
        // the channel and the menu: both stay for the next unload query.
        if (!StopUpdates(link, nullptr))
            return false;
        SayUnload(link);
        link.updates.ReleaseEndedThread();
        link.linkOpen.store(false);
        if (DesktopChannel* channel = link.channel.get())
            channel->Close();
        link.channel.reset();
        link.logonTurns.reset();
        link.ownConversation.store(0);
        link.companionPath.Reset();
        ReleaseComInitialization(link);
    }
    return true;
}

CoTaskString RegisteredCompanionPath() noexcept
{
    return CompanionPathFromRegistration();
}
