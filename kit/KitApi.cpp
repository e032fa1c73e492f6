// The C interface: every function catches what the C++ inside may throw
// (memory running out), so that no exception crosses into the program.

#include "kit/Kit.h"

#include <cstring>
#include <new>
#include <string>

int32_t HandleInstallerCommandLine(const wchar_t* commandLine, int32_t* exitCode);

namespace
{
bool IsParent(const ServedMenu& menu, RvKitEntry parent, int& index)
{
    if (parent == RVKIT_TOP)
    {
        index = 0;
        return true;
    }
    index = menu.IndexOf(parent);
    return index > 0;
}

RvKitEntry Add(RvKitMenu* building, RvKitEntry parent, ServedMenu::Kind kind,
               const wchar_t* caption, bool enabled)
{
    if (building == nullptr || caption == nullptr)
        return 0;
    try
    {
        const std::wstring text = caption;
        KitLock held(building->kit->lock);
        int parentIndex = 0;
        if (!IsParent(*building->menu, parent, parentIndex))
            return 0;
        const int index = building->menu->Add(parentIndex, kind, text, enabled);
        return index < 0 ? 0 : building->menu->HandleOf(static_cast<size_t>(index));
    }
    catch (...)
    {
        return 0;
    }
}
} // namespace

// The definitions take the C linkage of their declarations in the header.

uint32_t RVKIT_CALL RvKitVersion(void)
{
    return RVKIT_VERSION;
}

RvKitResult RVKIT_CALL RvKitCreate(RvKitMenuCallback menuCallback,
                                   RvKitCommandCallback commandCallback, void* context, RvKit** kit)
{
    if (kit == nullptr)
        return RVKIT_E_INVALID;
    *kit = nullptr;
    if (menuCallback == nullptr)
        return RVKIT_E_INVALID;
    *kit = new (std::nothrow) RvKit(menuCallback, commandCallback, context);
    return *kit != nullptr ? RVKIT_OK : RVKIT_E_RESOURCES;
}

RvKitResult RVKIT_CALL RvKitStart(RvKit* kit)
{
    if (kit == nullptr)
        return RVKIT_E_INVALID;
    if (kit->OnKitThread())
        return RVKIT_E_WRONG_THREAD;
    try
    {
        return kit->Start();
    }
    catch (...)
    {
        return RVKIT_E_RESOURCES;
    }
}

RvKitResult RVKIT_CALL RvKitStop(RvKit* kit, uint32_t timeoutMs)
{
    if (kit == nullptr)
        return RVKIT_E_INVALID;
    return kit->Stop(timeoutMs);
}

RvKitResult RVKIT_CALL RvKitDestroy(RvKit* kit)
{
    if (kit == nullptr)
        return RVKIT_OK;
    if (kit->OnKitThread())
        return RVKIT_E_WRONG_THREAD;
    delete kit;
    return RVKIT_OK;
}

RvKitResult RVKIT_CALL RvKitMenuSetTitle(RvKitMenu* menu, const wchar_t* caption)
{
    if (menu == nullptr || caption == nullptr)
        return RVKIT_E_INVALID;
    try
    {
        const std::wstring text = caption;
        KitLock held(menu->kit->lock);
        menu->menu->SetTitle(text);
        return RVKIT_OK;
    }
    catch (...)
    {
        return RVKIT_E_RESOURCES;
    }
}

RvKitEntry RVKIT_CALL RvKitMenuAddItem(RvKitMenu* menu, RvKitEntry parent, const wchar_t* caption,
                                       int32_t enabled)
{
    return Add(menu, parent, ServedMenu::Kind::Item, caption, enabled != 0);
}

RvKitEntry RVKIT_CALL RvKitMenuAddSubmenu(RvKitMenu* menu, RvKitEntry parent,
                                          const wchar_t* caption)
{
    return Add(menu, parent, ServedMenu::Kind::Submenu, caption, true);
}

RvKitEntry RVKIT_CALL RvKitMenuAddSeparator(RvKitMenu* menu, RvKitEntry parent)
{
    return Add(menu, parent, ServedMenu::Kind::Separator, L"", true);
}

RvKitResult RVKIT_CALL RvKitMenuAnswerBusy(RvKitMenu* menu)
{
    if (menu == nullptr)
        return RVKIT_E_INVALID;
    KitLock held(menu->kit->lock);
    menu->menu->AnswerBusy();
    return RVKIT_OK;
}

RvKitResult RVKIT_CALL RvKitMenuAnswerError(RvKitMenu* menu, const wchar_t* text)
{
    if (menu == nullptr || text == nullptr)
        return RVKIT_E_INVALID;
    try
    {
        const std::wstring copied = text;
        KitLock held(menu->kit->lock);
        menu->menu->AnswerError(copied);
        return RVKIT_OK;
    }
    catch (...)
    {
        return RVKIT_E_RESOURCES;
    }
}

RvKitResult RVKIT_CALL RvKitUpdateEntry(RvKit* kit, RvKitEntry entry, const wchar_t* caption,
                                        int32_t enabled)
{
    if (kit == nullptr)
        return RVKIT_E_INVALID;
    try
    {
        return kit->Update(entry, caption, enabled);
    }
    catch (...)
    {
        return RVKIT_E_RESOURCES;
    }
}

int32_t RVKIT_CALL RvKitHandleCommandLine(const wchar_t* commandLine, int32_t* exitCode)
{
    return HandleInstallerCommandLine(commandLine, exitCode);
}

RvKitResult RVKIT_CALL RvKitClaimInstance(RvKit* kit)
{
    if (kit == nullptr)
        return RVKIT_E_INVALID;
    return kit->ClaimInstance();
}

int32_t RVKIT_CALL RvKitWaitForStopRequest(RvKit* kit, uint32_t timeoutMs)
{
    if (kit == nullptr)
        return RVKIT_E_INVALID;
    if (!kit->stopRequest)
        return RVKIT_E_STATE;
    return WaitForSingleObject(kit->stopRequest.Get(), timeoutMs) == WAIT_OBJECT_0 ? 1 : 0;
}

void* RVKIT_CALL RvKitStopRequestHandle(RvKit* kit)
{
    if (kit == nullptr)
        return nullptr;
    return kit->stopRequest.Get();
}

RvKitResult RVKIT_CALL RvKitGetStatistics(RvKit* kit, RvKitStatistics* statistics)
{
    if (kit == nullptr || statistics == nullptr || statistics->size < sizeof(uint32_t))
        return RVKIT_E_INVALID;
    RvKitStatistics all{};
    all.size = statistics->size < sizeof(all) ? statistics->size : sizeof(all);
    const KitStatistics& counts = kit->statistics;
    all.looks = counts.looks.load();
    all.menuRequests = counts.menuRequests.load();
    all.menuReplies = counts.menuReplies.load();
    all.lateMenus = counts.lateMenus.load();
    all.updateReplies = counts.updateReplies.load();
    all.withdrawn = counts.withdrawn.load();
    all.commands = counts.commands.load();
    all.exactReads = counts.exactReads.load();
    all.doubleReads = counts.doubleReads.load();
    memcpy(statistics, &all, all.size);
    return RVKIT_OK;
}

RvKitResult RVKIT_CALL RvKitSetEventCallback(RvKit* kit, RvKitEventCallback callback)
{
    if (kit == nullptr)
        return RVKIT_E_INVALID;
    return kit->SetEventCallback(callback);
}
