#include "command/LumoExplorerCommand.h"

#include "command/CommandEntry.h"
#include "handler/ContentTypeFilter.h"
#include "handler/Selection.h"
#include "link/CompanionLink.h"
#include "link/LinkLimits.h"
#include "link/MenuExchange.h"
#include "platform/HresultBoundary.h"

#include <oleidl.h>

#include <cwchar>
#include <utility>

namespace
{
bool HasEntryToShow(const CompanionMenu* menu)
{
    return menu != nullptr && (menu->kind == ReplyKind::Menu || menu->kind == ReplyKind::Busy);
}

// What the link's update thread keeps current for the command: the tree of
// one answer, which every subcommand handed out shares.
class CommandMenuUpdates : public MenuUpdateTarget
{
  public:
    explicit CommandMenuUpdates(std::shared_ptr<const CompanionMenu> menuToUpdate)
        : menu(std::move(menuToUpdate))
    {
    }

    void ApplyUpdate(const wchar_t* replyText, Xml::ReusedDocument& document) noexcept override
    {
        // The changes read before a malformed item are applied all the same,
        // as the classic menu applies them.
        menu->Apply(ReadUpdateReply(replyText, &document).changes);
    }

  private:
    const std::shared_ptr<const CompanionMenu> menu;
};

// The companion's own icon, as a resource of its executable: the first icon
// in the file, "<path>,0", from the task allocator. None without a usable
// registration.
HRESULT CompanionIcon(LPWSTR* icon) noexcept
{
    const CoTaskString path = RegisteredCompanionPath();
    if (!path)
        return E_FAIL;
    constexpr wchar_t FirstIcon[] = L",0";
    const size_t pathUnits = wcslen(path.Get());
    const size_t units = pathUnits + sizeof(FirstIcon) / sizeof(FirstIcon[0]);
    auto* text = static_cast<wchar_t*>(CoTaskMemAlloc(units * sizeof(wchar_t)));
    if (text == nullptr)
        return E_OUTOFMEMORY;
    wmemcpy(text, path.Get(), pathUnits);
    wmemcpy(text + pathUnits, FirstIcon, sizeof(FirstIcon) / sizeof(FirstIcon[0]));
    *icon = text;
    return S_OK;
}

// Stops the update thread when it still serves target, waiting for the
// link's turn at most turnLimitMs and for the thread's stop at most
// UpdateThreadStopLimitMs. One that serves another menu goes on, and with no
// thread of its own to stop this waits for nobody.
void StopUpdatesOf(const MenuUpdateTarget* target, DWORD turnLimitMs) noexcept
{
    if (target == nullptr || !AreMenuUpdatesServing(target))
        return;
    const LinkTurn turn(DeadlineAfter(turnLimitMs));
    if (const HeldLinkTurn* held = turn.Held())
        StopMenuUpdates(*held, target);
}
} // namespace

CLumoExplorerCommand::~CLumoExplorerCommand()
{
    // The menu goes with the command, and so do its updates.
    StopUpdatesOf(Updates().get(), LinkTurnLimitMs);
}

std::shared_ptr<const CompanionMenu> CLumoExplorerCommand::Menu(
    MenuConversation* menuConversation) const noexcept
{
    AcquireSRWLockShared(&lock);
    std::shared_ptr<const CompanionMenu> current = menu;
    if (menuConversation != nullptr)
        *menuConversation = conversation;
    ReleaseSRWLockShared(&lock);
    return current;
}

std::shared_ptr<MenuUpdateTarget> CLumoExplorerCommand::Updates() const noexcept
{
    AcquireSRWLockShared(&lock);
    std::shared_ptr<MenuUpdateTarget> current = updates;
    ReleaseSRWLockShared(&lock);
    return current;
}

STDMETHODIMP CLumoExplorerCommand::GetTitle(IShellItemArray*, LPWSTR* ppszName)
{
    if (ppszName == nullptr)
        return E_POINTER;
    *ppszName = nullptr;
    const std::shared_ptr<const CompanionMenu> shown = Menu();
    if (!HasEntryToShow(shown.get()))
        return E_FAIL;
    return CommandEntry::Title(shown->root, ppszName);
}

STDMETHODIMP CLumoExplorerCommand::GetIcon(IShellItemArray*, LPWSTR* ppszIcon)
{
    if (ppszIcon == nullptr)
        return E_POINTER;
    *ppszIcon = nullptr;
    // The menubar's own icon, when the reply names one that can be read;
    // otherwise the companion's.
    const std::shared_ptr<const CompanionMenu> shown = Menu();
    if (HasEntryToShow(shown.get()) && CommandEntry::Icon(shown->root, ppszIcon) == S_OK)
        return S_OK;
    return CompanionIcon(ppszIcon);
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

        const std::shared_ptr<const CompanionMenu> answer = AskCompanion(psiItemArray);
        *pCmdState = ECS_HIDDEN;
        if (HasEntryToShow(answer.get()))
            *pCmdState = CommandEntry::State(answer->root);
        return S_OK;
    });
}

std::shared_ptr<const CompanionMenu> CLumoExplorerCommand::AskCompanion(IShellItemArray* items)
{
    // Every selected item's file-system path, as the classic handler takes
    // its data object's; the request names the first, and there is none for
    // a first item without one (a library, a printer, a search result's
    // virtual folder).
    SelectedItems selection = SelectionOfItems(items);
    std::shared_ptr<const CompanionMenu> answer;
    std::shared_ptr<MenuUpdateTarget> answerUpdates;
    MenuConversation started;
    if (!selection.Empty() && IsEligibleContentType(selection.paths.front().c_str()))
    {
        const std::wstring path = selection.paths.front();
        const ExchangeOutcome outcome = ExchangeMenuRequest(
            path.c_str(),
            MenuRequestDetails{RequestOriginExplorerCommand, std::move(selection.paths),
                               selection.omitted},
            ExchangeLimits{CommandMenuRequestLimitMs, CommandMenuReplyLimitMs},
            [&](const wchar_t* replyText) {
                ReplyUse use;
                answer = ReadCompanionMenu(replyText);
                use.answersRequest = !answer || answer->kind != ReplyKind::NotAnAnswer;
                // Only a menu has entries an update may change.
                if (answer && answer->kind == ReplyKind::Menu)
                {
                    try
                    {
                        answerUpdates = std::make_shared<CommandMenuUpdates>(answer);
                    }
                    catch (...)
                    {
                        // Without memory for it the menu stays as read.
                    }
                    use.updates = answerUpdates;
                }
                return use;
            },
            &started);
        // A status other than "Success" or "Busy" shows no message box here:
        // the new menu waits for this call, and a modal box would hold it up
        // until the user closed it. The classic menu still shows the
        // companion's words.
        if (outcome != ExchangeOutcome::Replied)
        {
            answer.reset();
            answerUpdates.reset();
        }
    }
    if (!HasEntryToShow(answer.get()))
    {
        answer.reset();
        started = MenuConversation();
    }
    AcquireSRWLockExclusive(&lock);
    menu.swap(answer);
    updates.swap(answerUpdates);
    conversation = started;
    ReleaseSRWLockExclusive(&lock);
    // Updates of the earlier menu that still run (no exchange went out for
    // this selection) end with it, within the new menu's budget; the
    // earlier menu is let go here, outside the lock.
    StopUpdatesOf(answerUpdates.get(), CommandMenuReplyLimitMs);
    return Menu();
}

STDMETHODIMP CLumoExplorerCommand::Invoke(IShellItemArray*, IBindCtx*)
{
    MenuConversation shownFor;
    const std::shared_ptr<const CompanionMenu> shown = Menu(&shownFor);
    if (!HasEntryToShow(shown.get()))
        return E_UNEXPECTED;
    return CommandEntry::Invoke(shown->root, shownFor);
}

STDMETHODIMP CLumoExplorerCommand::GetFlags(EXPCMDFLAGS* pFlags)
{
    if (pFlags == nullptr)
        return E_POINTER;
    *pFlags = ECF_DEFAULT;
    const std::shared_ptr<const CompanionMenu> shown = Menu();
    if (HasEntryToShow(shown.get()))
        *pFlags = CommandEntry::Flags(shown->root);
    return S_OK;
}

STDMETHODIMP CLumoExplorerCommand::EnumSubCommands(IEnumExplorerCommand** ppEnum)
{
    if (ppEnum == nullptr)
        return E_POINTER;
    *ppEnum = nullptr;
    MenuConversation shownFor;
    const std::shared_ptr<const CompanionMenu> shown = Menu(&shownFor);
    if (!HasEntryToShow(shown.get()))
        return E_NOTIMPL;
    // The subcommands share the ownership of the whole answer.
    return CommandEntry::EnumerateChildren(std::shared_ptr<const CommandNode>(shown, &shown->root),
                                           shownFor, ppEnum);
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
