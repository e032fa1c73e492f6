#include "command/SubCommand.h"

#include "command/CommandEntry.h"

#include <utility>

HRESULT CLumoSubCommand::Create(std::shared_ptr<const CommandNode> node,
                                const MenuConversation& conversation,
                                IExplorerCommand** out) noexcept
{
    return rvcom::CreateComObject<CLumoSubCommand>(IID_IExplorerCommand,
                                                   reinterpret_cast<void**>(out),
                                                   [&](CLumoSubCommand& command) noexcept {
                                                       command.node = std::move(node);
                                                       command.conversation = conversation;
                                                   });
}

STDMETHODIMP CLumoSubCommand::GetTitle(IShellItemArray*, LPWSTR* ppszName)
{
    return CommandEntry::Title(*node, ppszName);
}

STDMETHODIMP CLumoSubCommand::GetIcon(IShellItemArray*, LPWSTR* ppszIcon)
{
    return CommandEntry::Icon(*node, ppszIcon);
}

STDMETHODIMP CLumoSubCommand::GetToolTip(IShellItemArray*, LPWSTR* ppszInfotip)
{
    if (ppszInfotip == nullptr)
        return E_POINTER;
    *ppszInfotip = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CLumoSubCommand::GetCanonicalName(GUID* pguidCommandName)
{
    // The companion's entries have no fixed identities: what an offset stands
    // for changes with every reply.
    if (pguidCommandName == nullptr)
        return E_POINTER;
    *pguidCommandName = GUID_NULL;
    return E_NOTIMPL;
}

STDMETHODIMP CLumoSubCommand::GetState(IShellItemArray*, BOOL, EXPCMDSTATE* pCmdState)
{
    // Known from the reply already, so never pending.
    if (pCmdState == nullptr)
        return E_POINTER;
    *pCmdState = CommandEntry::State(*node);
    return S_OK;
}

STDMETHODIMP CLumoSubCommand::Invoke(IShellItemArray*, IBindCtx*)
{
    return CommandEntry::Invoke(*node, conversation);
}

STDMETHODIMP CLumoSubCommand::GetFlags(EXPCMDFLAGS* pFlags)
{
    if (pFlags == nullptr)
        return E_POINTER;
    *pFlags = CommandEntry::Flags(*node);
    return S_OK;
}

STDMETHODIMP CLumoSubCommand::EnumSubCommands(IEnumExplorerCommand** ppEnum)
{
    return CommandEntry::EnumerateChildren(node, conversation, ppEnum);
}
