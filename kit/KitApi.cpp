// The C interface: every function looks its objects up (never trusting a
// pointer the program gives), catches what the C++ inside may throw (memory
// running out), so that no exception crosses into the program, and records
// a failure for the calling thread.

#include "kit/Kit.h"
#include "kit/KitObjects.h"
#include "kit/KitText.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

namespace rvkit
{
namespace
{
struct LastError
{
    RvKitResult result = RVKIT_OK;
    uint32_t systemError = 0;
};
thread_local LastError lastError;

RvKitResult Done(RvKitResult result, DWORD systemError = 0)
{
    if (result != RVKIT_OK)
    {
        lastError.result = result;
        lastError.systemError = systemError;
    }
    return result;
}

// The objects handed out, by the values the program holds.
struct Registry
{
    std::mutex lock;
    uintptr_t next = 1;
    std::map<uintptr_t, CallbackTarget> objects;
    std::map<uintptr_t, Kit*> kits;

    // Values never reused, and never an address the program could reach:
    // the kind in the low bits, a count above.
    uintptr_t NewValue(uintptr_t kind) { return (next++ << 3) | kind; }
};

Registry& Objects()
{
    static Registry registry;
    return registry;
}

// The menu callback's objects, with the kit's lock held for the call.
class Building
{
  public:
    Building(RvKitMenu* handle, RvKitResult& result)
    {
        CallbackTarget target;
        result = FindCallbackObject(handle, ObjectKind::Menu, target);
        if (result != RVKIT_OK)
            return;
        kit = target.kit;
        menu = target.menu;
        AcquireSRWLockExclusive(&kit->lock);
    }
    ~Building()
    {
        if (kit != nullptr)
            ReleaseSRWLockExclusive(&kit->lock);
    }
    Building(const Building&) = delete;
    Building& operator=(const Building&) = delete;

    // Tells a refusal as too large once a menu.
    RvKitResult Told(RvKitResult result)
    {
        if (result == RVKIT_E_TOO_LARGE)
            kit->MenuGrewTooLarge(*menu);
        return result;
    }

    Kit* kit = nullptr;
    ServedMenu* menu = nullptr;
};

// parent as an index of menu: RVKIT_TOP is the top entry.
int ParentIndex(const ServedMenu& menu, RvKitEntry parent)
{
    if (parent == RVKIT_TOP)
        return 0;
    const int index = menu.IndexOf(parent);
    return index > 0 ? index : -1;
}

RvKitResult Add(RvKitMenu* handle, RvKitEntry parent, ServedMenu::Kind kind, const wchar_t* caption,
                uint32_t flags, uintptr_t tag, RvKitEntry* entry)
{
    if (caption == nullptr || (flags & ~RVKIT_ENTRY_ALL_FLAGS) != 0)
        return Done(RVKIT_E_INVALID);
    try
    {
        const std::wstring text = caption;
        RvKitResult found = RVKIT_OK;
        Building building(handle, found);
        if (found != RVKIT_OK)
            return Done(found);
        const int parentIndex = ParentIndex(*building.menu, parent);
        if (parentIndex < 0)
            return Done(RVKIT_E_INVALID);
        int index = -1;
        const RvKitResult result = building.Told(building.menu->Add(
            parentIndex, kind, text, (flags & RVKIT_ENTRY_ENABLED) != 0, tag, &index));
        if (result == RVKIT_OK && entry != nullptr)
            *entry = building.menu->HandleOf(static_cast<size_t>(index));
        return Done(result);
    }
    catch (...)
    {
        return Done(RVKIT_E_RESOURCES);
    }
}

// The request of a callback's object (a menu's or a command's).
RvKitResult FindRequest(const RvKitRequest* handle, CallbackTarget& target)
{
    return FindCallbackObject(handle, ObjectKind::Request, target);
}
} // namespace

CallbackScope::~CallbackScope()
{
    Registry& registry = Objects();
    std::lock_guard<std::mutex> held(registry.lock);
    for (size_t i = 0; i < count; ++i)
        registry.objects.erase(added[i]);
}

uintptr_t CallbackScope::Add(ObjectKind kind, const CallbackTarget& target)
{
    Registry& registry = Objects();
    std::lock_guard<std::mutex> held(registry.lock);
    const uintptr_t value = registry.NewValue(static_cast<uintptr_t>(kind));
    registry.objects.emplace(value, target);
    added[count++] = value;
    return value;
}

int32_t FindCallbackObject(const void* object, ObjectKind kind, CallbackTarget& target)
{
    if (object == nullptr)
        return RVKIT_E_INVALID;
    const uintptr_t value = reinterpret_cast<uintptr_t>(object);
    if ((value & 7) != static_cast<uintptr_t>(kind))
        return RVKIT_E_INVALID;
    Registry& registry = Objects();
    std::lock_guard<std::mutex> held(registry.lock);
    const auto found = registry.objects.find(value);
    if (found == registry.objects.end())
        return RVKIT_E_STALE;
    if (found->second.thread != GetCurrentThreadId())
        return RVKIT_E_WRONG_THREAD;
    target = found->second;
    return RVKIT_OK;
}

KitCall::KitCall(const RvKit* handle)
{
    Registry& registry = Objects();
    std::lock_guard<std::mutex> held(registry.lock);
    const auto found = registry.kits.find(reinterpret_cast<uintptr_t>(handle));
    if (found == registry.kits.end())
        return;
    kit = found->second;
    kit->EnterCall();
}

KitCall::~KitCall()
{
    if (kit != nullptr)
        kit->LeaveCall();
}

RvKit* RegisterKit(std::unique_ptr<Kit> kit)
{
    Registry& registry = Objects();
    std::lock_guard<std::mutex> held(registry.lock);
    const uintptr_t value = registry.NewValue(4);
    registry.kits.emplace(value, kit.release());
    return reinterpret_cast<RvKit*>(value);
}

std::unique_ptr<Kit> UnregisterKit(const RvKit* handle)
{
    Registry& registry = Objects();
    std::lock_guard<std::mutex> held(registry.lock);
    const auto found = registry.kits.find(reinterpret_cast<uintptr_t>(handle));
    if (found == registry.kits.end())
        return nullptr;
    std::unique_ptr<Kit> kit(found->second);
    registry.kits.erase(found);
    return kit;
}
} // namespace rvkit

using namespace rvkit;

// The definitions take the C linkage of their declarations in the header.

uint32_t RVKIT_CALL RvKitVersion(void)
{
    return RVKIT_VERSION;
}

const wchar_t* RVKIT_CALL RvKitResultText(RvKitResult result)
{
    switch (result)
    {
    case RVKIT_OK:
        return L"success";
    case RVKIT_E_INVALID:
        return L"an argument is null, out of range, or names nothing the kit knows";
    case RVKIT_E_RESOURCES:
        return L"out of memory, or a system resource could not be had";
    case RVKIT_E_STATE:
        return L"the kit is not in the state the call needs";
    case RVKIT_E_SECTIONS:
        return L"the shared sections could not be created or mapped";
    case RVKIT_E_WRONG_THREAD:
        return L"the call is not allowed on this thread";
    case RVKIT_E_TIMEOUT:
        return L"the time given ran out";
    case RVKIT_E_STALE:
        return L"the menu is no longer shown, or the object's callback has returned";
    case RVKIT_E_ALREADY_RUNNING:
        return L"another instance of the program runs in this logon";
    case RVKIT_E_VERSION:
        return L"the library is older than the header the program was built with";
    case RVKIT_E_TOO_LARGE:
        return L"the reply would not fit the 4095 units the handler reads";
    default:
        return L"a result this version of the kit does not know";
    }
}

RvKitResult RVKIT_CALL RvKitGetLastError(RvKitResult* result, uint32_t* systemError)
{
    if (result != nullptr)
        *result = lastError.result;
    if (systemError != nullptr)
        *systemError = lastError.systemError;
    return RVKIT_OK;
}

RvKitResult RVKIT_CALL RvKitCreateVersioned(uint32_t headerVersion, const RvKitOptions* options,
                                            RvKit** kit)
{
    // The first version's struct ends with programName.
    constexpr uint32_t FirstSize =
        static_cast<uint32_t>(offsetof(RvKitOptions, programName) + sizeof(const wchar_t*));
    if (kit == nullptr)
        return Done(RVKIT_E_INVALID);
    *kit = nullptr;
    if ((headerVersion >> 16) != (RVKIT_VERSION >> 16) ||
        (headerVersion & 0xFFFF00u) > (RVKIT_VERSION & 0xFFFF00u))
        return Done(RVKIT_E_VERSION);
    if (options == nullptr || options->size < FirstSize || options->onMenu == nullptr)
        return Done(RVKIT_E_INVALID);
    try
    {
        // Members past the program's size keep their defaults.
        RvKitOptions taken{};
        memcpy(&taken, options, options->size < sizeof(taken) ? options->size : sizeof(taken));
        *kit = RegisterKit(std::make_unique<Kit>(taken));
        return RVKIT_OK;
    }
    catch (...)
    {
        return Done(RVKIT_E_RESOURCES);
    }
}

RvKitResult RVKIT_CALL RvKitStart(RvKit* handle)
{
    KitCall kit(handle);
    if (!kit)
        return Done(RVKIT_E_INVALID);
    if (kit.Get()->OnCallbackThread())
        return Done(RVKIT_E_WRONG_THREAD);
    try
    {
        DWORD systemError = 0;
        const RvKitResult result = kit.Get()->Start(systemError);
        return Done(result, systemError);
    }
    catch (...)
    {
        return Done(RVKIT_E_RESOURCES);
    }
}

RvKitResult RVKIT_CALL RvKitStop(RvKit* handle, uint32_t timeoutMs)
{
    KitCall kit(handle);
    if (!kit)
        return Done(RVKIT_E_INVALID);
    return Done(kit.Get()->Stop(timeoutMs));
}

RvKitResult RVKIT_CALL RvKitDestroy(RvKit* handle)
{
    if (handle == nullptr)
        return RVKIT_OK;
    {
        KitCall kit(handle);
        if (!kit)
            return Done(RVKIT_E_INVALID);
        if (kit.Get()->OnCallbackThread())
            return Done(RVKIT_E_WRONG_THREAD);
    }
    std::unique_ptr<Kit> kit = UnregisterKit(handle);
    if (!kit)
        return Done(RVKIT_E_INVALID);
    kit->BeginDestroy();
    kit->Stop(INFINITE);
    kit->WaitForCalls();
    kit->ReleaseInstance();
    kit.reset();
    return RVKIT_OK;
}

RvKitResult RVKIT_CALL RvKitRequestGetPath(const RvKitRequest* request, const wchar_t** path)
{
    CallbackTarget target;
    if (path == nullptr)
        return Done(RVKIT_E_INVALID);
    const RvKitResult found = FindRequest(request, target);
    if (found != RVKIT_OK)
        return Done(found);
    *path = target.menu->Request().path.c_str();
    return RVKIT_OK;
}

RvKitResult RVKIT_CALL RvKitRequestGetOrigin(const RvKitRequest* request, uint32_t* origin)
{
    CallbackTarget target;
    if (origin == nullptr)
        return Done(RVKIT_E_INVALID);
    const RvKitResult found = FindRequest(request, target);
    if (found != RVKIT_OK)
        return Done(found);
    *origin = target.menu->Request().origin;
    return RVKIT_OK;
}

RvKitResult RVKIT_CALL RvKitRequestGetTimeLeft(const RvKitRequest* request, uint32_t* milliseconds)
{
    CallbackTarget target;
    if (milliseconds == nullptr)
        return Done(RVKIT_E_INVALID);
    const RvKitResult found = FindRequest(request, target);
    if (found != RVKIT_OK)
        return Done(found);
    const ULONGLONG now = GetTickCount64();
    const ULONGLONG deadline = target.menu->Request().deadline;
    *milliseconds = target.building && deadline > now ? static_cast<uint32_t>(deadline - now) : 0;
    return RVKIT_OK;
}

RvKitResult RVKIT_CALL RvKitRequestGetSelectionCount(const RvKitRequest* request, uint32_t* count,
                                                     uint32_t* omitted)
{
    CallbackTarget target;
    if (count == nullptr || omitted == nullptr)
        return Done(RVKIT_E_INVALID);
    const RvKitResult found = FindRequest(request, target);
    if (found != RVKIT_OK)
        return Done(found);
    *count = static_cast<uint32_t>(target.menu->Request().selection.size());
    *omitted = target.menu->Request().omitted;
    return RVKIT_OK;
}

RvKitResult RVKIT_CALL RvKitRequestGetSelectedPath(const RvKitRequest* request, uint32_t index,
                                                   const wchar_t** path)
{
    CallbackTarget target;
    if (path == nullptr)
        return Done(RVKIT_E_INVALID);
    const RvKitResult found = FindRequest(request, target);
    if (found != RVKIT_OK)
        return Done(found);
    const std::vector<std::wstring>& selection = target.menu->Request().selection;
    if (index >= selection.size())
        return Done(RVKIT_E_INVALID);
    *path = selection[index].c_str();
    return RVKIT_OK;
}

RvKitResult RVKIT_CALL RvKitRequestGetMenuTag(const RvKitRequest* request, uintptr_t* tag)
{
    CallbackTarget target;
    if (tag == nullptr)
        return Done(RVKIT_E_INVALID);
    const RvKitResult found = FindRequest(request, target);
    if (found != RVKIT_OK)
        return Done(found);
    AcquireSRWLockShared(&target.kit->lock);
    *tag = target.menu->Tag();
    ReleaseSRWLockShared(&target.kit->lock);
    return RVKIT_OK;
}

RvKitResult RVKIT_CALL RvKitMenuSetTag(RvKitMenu* menu, uintptr_t tag)
{
    RvKitResult found = RVKIT_OK;
    Building building(menu, found);
    if (found != RVKIT_OK)
        return Done(found);
    building.menu->SetTag(tag);
    return RVKIT_OK;
}

RvKitResult RVKIT_CALL RvKitMenuSetTitle(RvKitMenu* menu, const wchar_t* caption)
{
    if (caption == nullptr)
        return Done(RVKIT_E_INVALID);
    try
    {
        const std::wstring text = caption;
        RvKitResult found = RVKIT_OK;
        Building building(menu, found);
        if (found != RVKIT_OK)
            return Done(found);
        return Done(building.Told(building.menu->SetTitle(text)));
    }
    catch (...)
    {
        return Done(RVKIT_E_RESOURCES);
    }
}

RvKitResult RVKIT_CALL RvKitMenuAddItem(RvKitMenu* menu, RvKitEntry parent, const wchar_t* caption,
                                        uint32_t flags, uintptr_t tag, RvKitEntry* entry)
{
    return Add(menu, parent, ServedMenu::Kind::Item, caption, flags, tag, entry);
}

RvKitResult RVKIT_CALL RvKitMenuAddSubmenu(RvKitMenu* menu, RvKitEntry parent,
                                           const wchar_t* caption, uint32_t flags, uintptr_t tag,
                                           RvKitEntry* entry)
{
    return Add(menu, parent, ServedMenu::Kind::Submenu, caption, flags, tag, entry);
}

RvKitResult RVKIT_CALL RvKitMenuAddSeparator(RvKitMenu* menu, RvKitEntry parent)
{
    return Add(menu, parent, ServedMenu::Kind::Separator, L"", RVKIT_ENTRY_ENABLED, 0, nullptr);
}

RvKitResult RVKIT_CALL RvKitMenuSetIcon(RvKitMenu* menu, RvKitEntry entry, const wchar_t* file,
                                        int32_t index)
{
    if (entry == 0)
        return Done(RVKIT_E_INVALID);
    try
    {
        const std::wstring location = file != nullptr ? file : L"";
        RvKitResult found = RVKIT_OK;
        Building building(menu, found);
        if (found != RVKIT_OK)
            return Done(found);
        const int at = entry == RVKIT_TOP ? 0 : building.menu->IndexOf(entry);
        if (at < 0)
            return Done(RVKIT_E_INVALID);
        return Done(building.Told(building.menu->SetIcon(at, location, index)));
    }
    catch (...)
    {
        return Done(RVKIT_E_RESOURCES);
    }
}

RvKitResult RVKIT_CALL RvKitMenuAnswerBusy(RvKitMenu* menu)
{
    RvKitResult found = RVKIT_OK;
    Building building(menu, found);
    if (found != RVKIT_OK)
        return Done(found);
    building.menu->AnswerBusy();
    return RVKIT_OK;
}

RvKitResult RVKIT_CALL RvKitMenuAnswerError(RvKitMenu* menu, const wchar_t* text)
{
    if (text == nullptr)
        return Done(RVKIT_E_INVALID);
    try
    {
        const std::wstring copied = text;
        RvKitResult found = RVKIT_OK;
        Building building(menu, found);
        if (found != RVKIT_OK)
            return Done(found);
        building.menu->AnswerError(copied);
        return RVKIT_OK;
    }
    catch (...)
    {
        return Done(RVKIT_E_RESOURCES);
    }
}

RvKitResult RVKIT_CALL RvKitCommandGetTag(const RvKitCommand* command, uintptr_t* tag)
{
    CallbackTarget target;
    if (tag == nullptr)
        return Done(RVKIT_E_INVALID);
    const RvKitResult found = FindCallbackObject(command, ObjectKind::Command, target);
    if (found != RVKIT_OK)
        return Done(found);
    *tag = target.command->tag;
    return RVKIT_OK;
}

RvKitResult RVKIT_CALL RvKitCommandGetEntry(const RvKitCommand* command, RvKitEntry* entry)
{
    CallbackTarget target;
    if (entry == nullptr)
        return Done(RVKIT_E_INVALID);
    const RvKitResult found = FindCallbackObject(command, ObjectKind::Command, target);
    if (found != RVKIT_OK)
        return Done(found);
    *entry = target.command->entry;
    return RVKIT_OK;
}

RvKitResult RVKIT_CALL RvKitCommandGetRequest(const RvKitCommand* command,
                                              const RvKitRequest** request)
{
    CallbackTarget target;
    if (request == nullptr)
        return Done(RVKIT_E_INVALID);
    const RvKitResult found = FindCallbackObject(command, ObjectKind::Command, target);
    if (found != RVKIT_OK)
        return Done(found);
    *request = reinterpret_cast<const RvKitRequest*>(target.command->request);
    return RVKIT_OK;
}

RvKitResult RVKIT_CALL RvKitUpdateEntry(RvKit* handle, RvKitEntry entry, const wchar_t* caption,
                                        uint32_t flags, uint32_t mask)
{
    KitCall kit(handle);
    if (!kit)
        return Done(RVKIT_E_INVALID);
    try
    {
        return Done(kit.Get()->Update(entry, caption, flags, mask));
    }
    catch (...)
    {
        return Done(RVKIT_E_RESOURCES);
    }
}

RvKitResult RVKIT_CALL RvKitHandleCommandLine(const wchar_t* commandLine, uint32_t* installer,
                                              uint32_t* exitCode)
{
    if (installer == nullptr || exitCode == nullptr)
        return Done(RVKIT_E_INVALID);
    return Done(HandleInstallerCommandLine(commandLine, installer, exitCode));
}

RvKitResult RVKIT_CALL RvKitClaimInstance(RvKit* handle)
{
    KitCall kit(handle);
    if (!kit)
        return Done(RVKIT_E_INVALID);
    DWORD systemError = 0;
    const RvKitResult result = kit.Get()->ClaimInstance(systemError);
    return Done(result, systemError);
}

RvKitResult RVKIT_CALL RvKitWaitForStopRequest(RvKit* handle, uint32_t timeoutMs)
{
    KitCall kit(handle);
    if (!kit)
        return Done(RVKIT_E_INVALID);
    return Done(kit.Get()->WaitForStopRequest(timeoutMs));
}

RvKitResult RVKIT_CALL RvKitGetStopRequestHandle(RvKit* handle, void** event)
{
    KitCall kit(handle);
    if (!kit || event == nullptr)
        return Done(RVKIT_E_INVALID);
    HANDLE request = kit.Get()->StopRequestHandle();
    if (request == nullptr)
        return Done(RVKIT_E_STATE);
    *event = request;
    return RVKIT_OK;
}

RvKitResult RVKIT_CALL RvKitGetStatistics(RvKit* handle, RvKitStatistics* statistics)
{
    KitCall kit(handle);
    if (!kit || statistics == nullptr || statistics->size < sizeof(uint32_t))
        return Done(RVKIT_E_INVALID);
    RvKitStatistics all{};
    all.size = statistics->size < sizeof(all) ? statistics->size : sizeof(all);
    const KitStatistics& counts = kit.Get()->statistics;
    all.looks = counts.looks.load();
    all.wakeups = counts.wakeups.load();
    all.fastLooks = counts.fastLooks.load();
    all.menuRequests = counts.menuRequests.load();
    all.menuReplies = counts.menuReplies.load();
    all.lateMenus = counts.lateMenus.load();
    all.supersededMenus = counts.supersededMenus.load();
    all.updateReplies = counts.updateReplies.load();
    all.withdrawn = counts.withdrawn.load();
    all.commands = counts.commands.load();
    all.exactReads = counts.exactReads.load();
    all.standingReads = counts.standingReads.load();
    memcpy(statistics, &all, all.size);
    return RVKIT_OK;
}
