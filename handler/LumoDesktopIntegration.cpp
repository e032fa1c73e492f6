#include "handler/LumoDesktopIntegration.h"

#include "handler/ContentTypeFilter.h"
#include "handler/MenuBuilder.h"
#include "handler/MenuUpdateThread.h"
#include "link/CompanionLink.h"
#include "link/LinkState.h"
#include "link/Messages.h"

#include <algorithm>
#include <new>

namespace
{
constexpr double MenuReplyLimitSeconds = 3;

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

void InsertSeparator(HMENU menu, UINT position)
{
    InsertMenuW(menu, position, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
}

// The grayed entry shown when the companion does not answer in time: "(*)"
// when it runs but is silent, "(X)" when it does not run at all.
void InsertPlaceholder(HMENU menu, UINT commandId)
{
    const wchar_t* caption = IsCompanionRunning() ? L"Corvane (*)" : L"Corvane (X)";
    InsertSeparator(menu, 0);
    InsertMenuEntry(menu, nullptr, 1, commandId, caption, false, L"menubar");
    InsertSeparator(menu, 2);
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

// Takes out what a failed build put at the top of the host menu, so that the
// host is left with no identifier we did not report.
void RemoveEntriesAbove(HMENU menu, int countBefore)
{
    int added = GetMenuItemCount(menu) - countBefore;
    for (; added > 0; --added)
        DeleteMenu(menu, 0, MF_BYPOSITION);
}
} // namespace

CLumoDesktopIntegration::~CLumoDesktopIntegration()
{
    const LinkUse use;
    if (linkState.linkOpen.load())
        EndMenuUpdateThread();
}

STDMETHODIMP CLumoDesktopIntegration::Initialize(PCIDLIST_ABSOLUTE, IDataObject* pdtobj, HKEY)
{
    if (pdtobj == nullptr)
        return S_OK;

    FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    StorageMedium storage;
    if (FAILED(pdtobj->GetData(&format, &storage.medium)) || storage.medium.tymed != TYMED_HGLOBAL)
        return S_OK;

    HDROP drop = static_cast<HDROP>(storage.medium.hGlobal);
    const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
    CoTaskString buffer(
        static_cast<wchar_t*>(CoTaskMemAlloc((static_cast<size_t>(length) + 1) * sizeof(wchar_t))));
    if (!buffer)
        return S_OK;
    buffer.Get()[0] = L'\0';
    if (DragQueryFileW(drop, 0, buffer.Get(), length + 1) != 0)
        selectedPath = std::move(buffer);
    return S_OK;
}

STDMETHODIMP CLumoDesktopIntegration::QueryContextMenu(HMENU hmenu, UINT, UINT idCmdFirst,
                                                       UINT idCmdLast, UINT uFlags)
{
    commandsReported = 0;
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
    if (!selectedPath || idCmdLast < idCmdFirst)
        return CommandsUsed(0);

    // The unload query may come on another thread while we wait for the
    // reply; it leaves the link open until we are done.
    const LinkUse use;
    try
    {
        const HRESULT hr = AddCompanionMenu(hmenu, idCmdFirst, idCmdLast);
        if (SUCCEEDED(hr))
            commandsReported = CommandsIn(hr);
        return hr;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
    catch (...)
    {
        return E_UNEXPECTED;
    }
}

HRESULT CLumoDesktopIntegration::AddCompanionMenu(HMENU hmenu, UINT idCmdFirst, UINT idCmdLast)
{
    OpenCompanionLink();
    DesktopChannel* channel = linkState.channel.get();
    // An earlier update thread that could not be stopped still owns the
    // channel's one wait; asking now would let both take the same reply.
    if (channel == nullptr || linkState.updateThreadRunning.load())
    {
        InsertPlaceholder(hmenu, idCmdFirst);
        return CommandsUsed(1);
    }

    linkState.hostMenu.store(hmenu);
    linkState.firstCommandId.store(idCmdFirst);

    channel->Send(MenuRequest(selectedPath.Get()).c_str());
    if (channel->WaitForReply(ReplyClosingTag, MenuReplyLimitSeconds) != 0)
    {
        InsertPlaceholder(hmenu, idCmdFirst);
        return CommandsUsed(1);
    }

    lastCommandId = idCmdLast;
    const int countBefore = GetMenuItemCount(hmenu);
    UINT used = 0;
    try
    {
        used = BuildMenuFromReply(hmenu, idCmdFirst);
    }
    catch (...)
    {
        // A reply the handler cannot use shows nothing; the turn still goes
        // back to the companion.
        RemoveEntriesAbove(hmenu, countBefore);
        used = 0;
    }
    channel->Acknowledge();

    if (used != 0)
        StartMenuUpdateThread();
    // Counted without wrapping: the whole identifier space is 2^32 wide.
    const unsigned long long range = static_cast<unsigned long long>(idCmdLast) - idCmdFirst + 1;
    return CommandsUsed(static_cast<UINT>(std::min<unsigned long long>(used, range)));
}

UINT CLumoDesktopIntegration::BuildMenuFromReply(HMENU hostMenu, UINT firstCommandId)
{
    DesktopChannel* channel = linkState.channel.get();
    UniqueBstr reply(channel != nullptr ? channel->ReadReply() : nullptr);
    return BuildMenuFromReplyText(reply.Text(), hostMenu, firstCommandId, lastCommandId);
}

STDMETHODIMP CLumoDesktopIntegration::InvokeCommand(CMINVOKECOMMANDINFO* pici)
{
    commandInvoked = true;
    if (pici == nullptr || !IS_INTRESOURCE(pici->lpVerb))
        return E_INVALIDARG;
    const unsigned offset = LOWORD(reinterpret_cast<ULONG_PTR>(pici->lpVerb));

    const LinkUse use;
    try
    {
        // The module's unload query may have closed the link while the menu
        // was open; the user's choice still reaches the companion.
        if (!linkState.linkOpen.load())
            OpenCompanionLink();
        if (DesktopChannel* channel = linkState.channel.get())
            channel->Send(CommandRequest(offset).c_str());
    }
    catch (...)
    {
        return E_OUTOFMEMORY;
    }
    return S_OK;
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
