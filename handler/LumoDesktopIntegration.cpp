#include "handler/LumoDesktopIntegration.h"

#include "handler/CommandNumbering.h"
#include "handler/ContentTypeFilter.h"
#include "handler/MenuBuilder.h"
#include "handler/MenuIcons.h"
#include "reply/MenuReply.h"
#include "handler/MenuUpdate.h"
#include "handler/Selection.h"
#include "link/CompanionLink.h"
#include "link/LinkLimits.h"
#include "link/MenuExchange.h"
#include "platform/HostMenu.h"
#include "platform/HresultBoundary.h"

#include <algorithm>
#include <cwchar>
#include <memory>
#include <utility>

namespace
{

HRESULT CommandsUsed(UINT count)
{
    return MAKE_HRESULT(SEVERITY_SUCCESS, FACILITY_NULL, count);
}

// The count as the host reads it from a QueryContextMenu result.
UINT CommandsIn(HRESULT result)
{
    return static_cast<UINT>(HRESULT_CODE(result));
}

// Releases the storage medium of a GetData call.
class StorageMedium
{
  public:
    StorageMedium() = default;
    StorageMedium(const StorageMedium&) = delete;
    StorageMedium& operator=(const StorageMedium&) = delete;
    ~StorageMedium()
    {
        if (medium.tymed != TYMED_NULL)
            ReleaseStgMedium(&medium);
    }

    STGMEDIUM medium = {};
};

// The grayed entry shown when the companion does not answer in time, saying
// whether it runs at all.
UINT InsertNoReplyPlaceholder(HMENU menu, UINT idCmdFirst, UINT idCmdLast)
{
    return InsertPlaceholder(menu, idCmdFirst, idCmdLast,
                             IsCompanionRunning() ? SilentCompanionCaption : NoCompanionCaption);
}

// The empty string in the width the request asks for (GCS_UNICODE: wide),
// when the buffer has room for its terminating zero.
bool WriteEmptyString(UINT uType, CHAR* buffer, UINT units)
{
    if (buffer == nullptr || units == 0)
        return false;
    if (uType & GCS_UNICODE)
        reinterpret_cast<WCHAR*>(buffer)[0] = L'\0';
    else
        buffer[0] = '\0';
    return true;
}

std::shared_ptr<MenuUpdateTarget> MakeMenuUpdates(const UpdateTarget& menu,
                                                  std::shared_ptr<const MenuIcons> icons) noexcept
{
    try
    {
        return std::make_shared<ClassicMenuUpdates>(menu, std::move(icons));
    }
    catch (...)
    {
        return nullptr;
    }
}

// A new menu's bitmaps; null without memory, and the menu shows no icons.
std::shared_ptr<MenuIcons> MakeMenuIcons() noexcept
{
    try
    {
        return std::make_shared<MenuIcons>();
    }
    catch (...)
    {
        return nullptr;
    }
}

// Takes out what a failed build put at the top of the host menu, so that the
// host is left with no identifier we did not report.
void RemoveEntriesAbove(HMENU menu, int countBefore)
{
    for (int added = HostMenu::ItemCount(menu) - countBefore; added > 0; --added)
        HostMenu::DeleteAt(menu, 0);
}
} // namespace

CLumoDesktopIntegration::~CLumoDesktopIntegration()
{
    // Ends the update thread that serves this object's menu. One that serves
    // another window's menu goes on: Explorer releases the handler of one
    // window while another window's menu is open. A release with no thread
    // of its own to stop waits for nobody's turn.
    if (!menuUpdates || !AreMenuUpdatesServing(menuUpdates.get()))
        return;
    const LinkTurn turn(DeadlineAfter(LinkTurnLimitMs));
    if (const HeldLinkTurn* held = turn.Held())
        StopMenuUpdates(*held, menuUpdates.get());
}

STDMETHODIMP CLumoDesktopIntegration::Initialize(PCIDLIST_ABSOLUTE, IDataObject* pdtobj, HKEY)
{
    if (pdtobj == nullptr)
        return S_OK;

    FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    StorageMedium storage;
    if (FAILED(pdtobj->GetData(&format, &storage.medium)) || storage.medium.tymed != TYMED_HGLOBAL)
        return S_OK;

    // Every selected item, in the host's order; the request itself names the
    // first.
    SelectedItems items = SelectionOfDrop(static_cast<HDROP>(storage.medium.hGlobal));
    if (items.Empty())
        return S_OK;
    const std::wstring& first = items.paths.front();
    CoTaskString buffer(
        static_cast<wchar_t*>(CoTaskMemAlloc((first.size() + 1) * sizeof(wchar_t))));
    if (!buffer)
        return S_OK;
    wmemcpy(buffer.Get(), first.c_str(), first.size() + 1);
    selectedPath = std::move(buffer);
    selection = std::move(items);
    return S_OK;
}

STDMETHODIMP CLumoDesktopIntegration::QueryContextMenu(HMENU hmenu, UINT, UINT idCmdFirst,
                                                       UINT idCmdLast, UINT uFlags)
{
    commandsReported = 0;
    conversation = MenuConversation();
    // A host looking only for the default action (a double-click) gets
    // nothing: this handler never changes the default item, and asking the
    // companion would hold the double-click up for seconds.
    if (uFlags & (CMF_VERBSONLY | CMF_DEFAULTONLY))
        return CommandsUsed(0);
    if ((uFlags & (CMF_EXPLORE | CMF_CANRENAME)) == 0)
        return CommandsUsed(0);
    if (commandInvoked)
        return CommandsUsed(0);
    if (!IsEligibleContentType())
        return CommandsUsed(0);
    // Without a path there is nothing to ask the companion about, and with no
    // identifier granted there is nowhere to put an entry.
    if (!selectedPath || CommandNumbering(idCmdFirst, idCmdLast).RangeSize() == 0)
        return CommandsUsed(0);

    return HresultBoundary([&] {
        std::optional<std::wstring> statusToShow;
        const HRESULT result = AddCompanionMenu(hmenu, idCmdFirst, idCmdLast, statusToShow);
        if (SUCCEEDED(result))
            commandsReported = CommandsIn(result);
        // The companion's own words about why there is no menu, shown only
        // now that its reply is acknowledged and the link is free: the box's
        // message loop may bring the host back into this handler.
        if (statusToShow)
            MessageBoxW(nullptr, statusToShow->c_str(), nullptr, MB_OK);
        return result;
    });
}

HRESULT CLumoDesktopIntegration::AddCompanionMenu(HMENU hmenu, UINT idCmdFirst, UINT idCmdLast,
                                                  std::optional<std::wstring>& statusToShow)
{
    // One exchange with the companion at a time in the logon: a right-click
    // in another window or another process waits its turn, within the
    // bound of what comes before the request; the companion's 3 seconds
    // count from the request.
    const RightClick rightClick{hmenu, idCmdFirst, idCmdLast, &statusToShow};
    UINT used = 0;
    const ExchangeOutcome outcome = ExchangeMenuRequest(
        selectedPath.Get(),
        MenuRequestDetails{RequestOriginContextMenu, selection.paths, selection.omitted},
        ExchangeLimits(),
        [&](const wchar_t* replyText) {
            ReplyUse use;
            const std::optional<UINT> built = BuildMenuFromReply(rightClick, replyText);
            if (!built)
            {
                use.answersRequest = false;
                return use;
            }
            used = *built;
            if (used != 0)
            {
                // Without memory for it the menu stays as built.
                menuUpdates = MakeMenuUpdates(UpdateTarget{hmenu, idCmdFirst}, menuIcons);
                use.updates = menuUpdates;
            }
            return use;
        },
        &conversation);
    if (outcome != ExchangeOutcome::Replied)
    {
        return CommandsUsed(InsertNoReplyPlaceholder(hmenu, idCmdFirst, idCmdLast));
    }
    return CommandsUsed(CommandNumbering(idCmdFirst, idCmdLast).CountWithin(used));
}

std::optional<UINT> CLumoDesktopIntegration::BuildMenuFromReply(const RightClick& rightClick,
                                                                const wchar_t* replyText)
{
    const MenuReplyReading reply = ReadMenuReply(
        replyText,
        CommandNumbering(rightClick.firstCommandId, rightClick.lastCommandId).RangeSize());
    // An update reply is no answer at all: the wait for the real one goes
    // on.
    if (reply.kind == ReplyKind::NotAnAnswer)
        return std::nullopt;
    const int countBefore = HostMenu::ItemCount(rightClick.hostMenu);
    // The bitmaps of the menu built before go with it: this object serves
    // its latest menu alone.
    menuIcons = MakeMenuIcons();
    try
    {
        return BuildMenu(reply, rightClick.hostMenu, rightClick.firstCommandId,
                         rightClick.lastCommandId, rightClick.statusToShow, menuIcons.get());
    }
    catch (...)
    {
    }
    // A reply the handler cannot use shows nothing, and says nothing; it
    // goes back to the companion with the acknowledgement.
    RemoveEntriesAbove(rightClick.hostMenu, countBefore);
    if (rightClick.statusToShow != nullptr)
        rightClick.statusToShow->reset();
    return 0u;
}

UINT CLumoDesktopIntegration::BuildMenuFromReply(HMENU hostMenu, UINT firstCommandId)
{
    // On its own, the build takes the link's turn for the read and inserts
    // the whole tree; an error status is shown here.
    UniqueBstr reply;
    {
        const LinkTurn turn(DeadlineAfter(LinkTurnLimitMs));
        DesktopChannel* channel = turn ? CompanionChannel(*turn.Held()) : nullptr;
        reply.Reset(channel != nullptr ? channel->ReadReply() : nullptr);
    }
    menuIcons = MakeMenuIcons();
    return BuildMenuFromReplyText(reply.Text(), hostMenu, firstCommandId, ~0u, nullptr,
                                  menuIcons.get());
}

STDMETHODIMP CLumoDesktopIntegration::InvokeCommand(CMINVOKECOMMANDINFO* pici)
{
    commandInvoked = true;
    if (pici == nullptr || !IS_INTRESOURCE(pici->lpVerb))
        return E_INVALIDARG;
    const unsigned offset = LOWORD(reinterpret_cast<ULONG_PTR>(pici->lpVerb));
    // Only this object's menu, as the companion served it, gives an offset
    // its meaning.
    if (!conversation)
        return MenuNotServedError;
    if (offset >= commandsReported)
        return E_INVALIDARG;
    return SendCommandRequest(offset, conversation, DeadlineAfter(CommandTurnLimitMs));
}

STDMETHODIMP CLumoDesktopIntegration::GetCommandString(UINT_PTR idCmd, UINT uType, UINT*,
                                                       CHAR* pszName, UINT cchMax)
{
    switch (uType)
    {
    case GCS_VALIDATEA:
    case GCS_VALIDATEW:
        // The host asks whether an offset stands for an entry of ours before
        // it asks for that entry's strings or invokes it. The answer is the
        // code; a buffer given all the same is left holding no text.
        WriteEmptyString(uType, pszName, cchMax);
        return idCmd < commandsReported ? S_OK : S_FALSE;
    case GCS_VERBA:
    case GCS_HELPTEXTA:
    case GCS_VERBW:
    case GCS_HELPTEXTW:
        // The companion's entries have neither canonical verbs nor help
        // texts. The host reads the buffer after a success, so the answer is
        // the empty string; with no room even for that there is none.
        return WriteEmptyString(uType, pszName, cchMax) ? S_OK : E_INVALIDARG;
    default:
        // Strings of other kinds (an icon for a verb, say) are not ours to
        // give.
        return E_NOTIMPL;
    }
}

bool CLumoDesktopIntegration::IsEligibleContentType() const
{
    return ::IsEligibleContentType(selectedPath.Get());
}
