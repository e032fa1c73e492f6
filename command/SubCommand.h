#pragma once

// One entry below the top command: an item, a separator or an item with its
// own subcommands. It answers from the tree the top command read; it never
// talks to the companion except to send its own command request when picked.

#include "command/CommandTree.h"
#include "link/MenuConversation.h"
#include "com/ComObject.h"

#include <shobjidl.h>

#include <memory>

class CLumoSubCommand : public IExplorerCommand,
                        public rvcom::CComObjectRootEx<rvcom::CComMultiThreadModel>
{
  public:
    RVCOM_BEGIN_COM_MAP(CLumoSubCommand)
    RVCOM_COM_INTERFACE_ENTRY(IExplorerCommand)
    RVCOM_END_COM_MAP()

    // A new subcommand for node, which shares the ownership of its tree and
    // sends its command for conversation.
    static HRESULT Create(std::shared_ptr<const CommandNode> node,
                          const MenuConversation& conversation, IExplorerCommand** out) noexcept;

    // IExplorerCommand
    STDMETHODIMP GetTitle(IShellItemArray* psiItemArray, LPWSTR* ppszName) override;
    STDMETHODIMP GetIcon(IShellItemArray* psiItemArray, LPWSTR* ppszIcon) override;
    STDMETHODIMP GetToolTip(IShellItemArray* psiItemArray, LPWSTR* ppszInfotip) override;
    STDMETHODIMP GetCanonicalName(GUID* pguidCommandName) override;
    STDMETHODIMP GetState(IShellItemArray* psiItemArray, BOOL fOkToBeSlow,
                          EXPCMDSTATE* pCmdState) override;
    STDMETHODIMP Invoke(IShellItemArray* psiItemArray, IBindCtx* pbc) override;
    STDMETHODIMP GetFlags(EXPCMDFLAGS* pFlags) override;
    STDMETHODIMP EnumSubCommands(IEnumExplorerCommand** ppEnum) override;

  private:
    std::shared_ptr<const CommandNode> node;
    MenuConversation conversation;
};
