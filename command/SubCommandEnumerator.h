#pragma once

// The subcommands of one entry, in the reply's order: a new subcommand object
// for each child each time one is handed out.

#include "command/CommandTree.h"
#include "link/MenuConversation.h"
#include "com/ComObject.h"

#include <shobjidl.h>

#include <memory>

class CLumoSubCommandEnumerator : public IEnumExplorerCommand,
                                  public rvcom::CComObjectRootEx<rvcom::CComMultiThreadModel>
{
  public:
    RVCOM_BEGIN_COM_MAP(CLumoSubCommandEnumerator)
    RVCOM_COM_INTERFACE_ENTRY(IEnumExplorerCommand)
    RVCOM_END_COM_MAP()

    // An enumerator over parent's children, from the first; it shares the
    // ownership of parent's tree, and the children send their commands for
    // conversation.
    static HRESULT Create(std::shared_ptr<const CommandNode> parent,
                          const MenuConversation& conversation, IEnumExplorerCommand** out,
                          size_t position = 0) noexcept;

    // IEnumExplorerCommand
    STDMETHODIMP Next(ULONG celt, IExplorerCommand** pUICommand, ULONG* pceltFetched) override;
    STDMETHODIMP Skip(ULONG celt) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumExplorerCommand** ppenum) override;

  private:
    std::shared_ptr<const CommandNode> parent;
    MenuConversation conversation;
    size_t position = 0;
};
