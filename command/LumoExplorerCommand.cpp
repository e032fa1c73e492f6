#include "command/LumoExplorerCommand.h"

#include "command/CommandEntry.h"
#include "handler/ContentTypeFilter.h"
#include "link/MenuExchange.h"
#include "link/LinkLimits.h"
#include "platform/HresultBoundary.h"

#include <oleidl.h>

namespace
{
// The file-system path of the selection's first item, as the classic handler
// takes the first file of its data object; none for an item without one (a
// library, a printer, a search result's virtual folder).
CoTaskString FirstItemPath(IShellItemArray* items)
{
    DWORD count = 0;
    if (items == nullptr || FAILED(items->GetCount(&count)) || count == 0)
        return CoTaskString();
    ComPtr<IShellItem> first;
    if (FAILED(items->GetItemAt(0, first.Put())) || !first)
        return CoTaskString();
    CoTaskString path;
    if (FAILED(first->GetDisplayName(SIGDN_FILESYSPATH, path.Put())))
        path.Reset();
    return path;
}

bool HasEntryToShow(const CompanionMenu* menu)
{
    return menu != nullptr && (menu->kind == ReplyKind::Menu || menu->kind == ReplyKind::Busy);
}
} // namespace

STDMETHODIMP CLumoExplorerCommand::GetTitle(IShellItemArray*, LPWSTR* ppszName)
{
    if (ppszName == nullptr)
        return E_POINTER;
    *ppszName = nullptr;
    if (!HasEntryToShow(menu.get()))
        return E_FAIL;
    return CommandEntry::Title(menu->root, ppszName);
}

STDMETHODIMP CLumoExplorerCommand::GetIcon(IShellItemArray*, LPWSTR* ppszIcon)
{
    if (ppszIcon == nullptr)
        return E_POINTER;
    *ppszIcon = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CLumoExplorerCommand::GetToolTip(IShellItemArray*, LPWSTR* ppszInfotip)
{
    if (ppszInfotip == nullptr)
        return E_POINTER;
    *ppszInfotip = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CLumoExplorerCommand::GetCanonicalName(GUID* pguidCommandName)
{
    if (pguidCommandName == nullptr)
        return E_POINTER;
    *pguidCommandName = CLSID_LumoExplorerCommand;
    return S_OK;
}

STDMETHODIMP CLumoExplorerCommand::GetState(IShellItemArray* psiItemArray, BOOL fOkToBeSlow,
                                            EXPCMDSTATE* pCmdState)
{
    if (pCmdState == nullptr)
        return E_POINTER;
    *pCmdState = ECS_ENABLED;
    return HresultBoundary([&] {
        // Windows puts packaged commands into the classic menu too, right
        // beside the classic handler's own entry: one is enough there.
        if (IsInClassicMenu())
        {
            *pCmdState = ECS_HIDDEN;
            return S_OK;
        }
        // The quick call may not ask the companion, and any state given now
        // would be a guess the host might keep.
        if (!fOkToBeSlow)
            return E_PENDING;

        menu = AskCompanion(psiItemArray, conversation);
        if (!HasEntryToShow(menu.get()))
        {
            menu.reset();
            conversation = MenuConversation();
            *pCmdState = ECS_HIDDEN;
        }
        else
        {
            *pCmdState = CommandEntry::State(menu->root);
        }
        return S_OK;
    });
}

std::shared_ptr<const CompanionMenu> CLumoExplorerCommand::AskCompanion(
    IShellItemArray* items, MenuConversation& started) const
{
    started = MenuConversation();
    const CoTaskString path = FirstItemPath(items);
    if (!path || !IsEligibleContentType(path.Get()))
        return nullptr;

    std::shared_ptr<const CompanionMenu> answer;
    const ExchangeOutcome outcome = ExchangeMenuRequest(
        path.Get(), ExchangeLimits{CommandMenuRequestLimitMs, CommandMenuReplyLimitMs},
        [&](const wchar_t* replyText) {
            answer = ReadCompanionMenu(replyText);
            ReplyUse use;
            use.firstReply = !answer || answer->kind != ReplyKind::NotFirstReply;
            return use;
        },
        &started);
    // A status other than "Success" or "Busy" shows no message box here: the
    // new menu waits for this call, and a modal box would hold it up until the
    // user closed it. The classic menu still shows the companion's words.
    if (outcome != ExchangeOutcome::Replied)
        return nullptr;
    return answer;
}

STDMETHODIMP CLumoExplorerCommand::Invoke(IShellItemArray*, IBindCtx*)
{
    if (!HasEntryToShow(menu.get()))
        return E_UNEXPECTED;
    return CommandEntry::Invoke(menu->root, conversation);
}

STDMETHODIMP CLumoExplorerCommand::GetFlags(EXPCMDFLAGS* pFlags)
{
    if (pFlags == nullptr)
        return E_POINTER;
    *pFlags = ECF_DEFAULT;
    if (HasEntryToShow(menu.get()))
        *pFlags = CommandEntry::Flags(menu->root);
    return S_OK;
}

STDMETHODIMP CLumoExplorerCommand::EnumSubCommands(IEnumExplorerCommand** ppEnum)
{
    if (ppEnum == nullptr)
        return E_POINTER;
    *ppEnum = nullptr;
    if (!HasEntryToShow(menu.get()))
        return E_NOTIMPL;
    // The subcommands share the ownership of the whole answer.
    return CommandEntry::EnumerateChildren(std::shared_ptr<const CommandNode>(menu, &menu->root),
                                           conversation, ppEnum);
}

STDMETHODIMP CLumoExplorerCommand::SetSite(IUnknown* pUnkSite)
{
    site = ComPtr<IUnknown>::Share(pUnkSite);
    return S_OK;
}

STDMETHODIMP CLumoExplorerCommand::GetSite(REFIID riid, void** ppvSite)
{
    if (ppvSite == nullptr)
        return E_POINTER;
    *ppvSite = nullptr;
    if (!site)
        return E_FAIL;
    return site->QueryInterface(riid, ppvSite);
}

bool CLumoExplorerCommand::IsInClassicMenu() const
{
    // The classic menu hosts packaged commands through a context-menu
    // wrapper whose site is the window the menu belongs to; the first menu of
    // Windows 11 gives its commands no window.
    ComPtr<IOleWindow> window;
    if (FAILED(site.As(IID_IOleWindow, window)) || !window)
        return false;
    HWND handle = nullptr;
    return SUCCEEDED(window->GetWindow(&handle)) && handle != nullptr;
}
