#include "command/SubCommandEnumerator.h"

#include "command/SubCommand.h"

#include <utility>

HRESULT CLumoSubCommandEnumerator::Create(std::shared_ptr<const CommandNode> parent,
                                          const MenuConversation& conversation,
                                          IEnumExplorerCommand** out, size_t position) noexcept
{
    return rvcom::CreateComObject<CLumoSubCommandEnumerator>(
        IID_IEnumExplorerCommand, reinterpret_cast<void**>(out),
        [&](CLumoSubCommandEnumerator& enumerator) noexcept {
            enumerator.parent = std::move(parent);
            enumerator.conversation = conversation;
            enumerator.position = position;
        });
}

STDMETHODIMP CLumoSubCommandEnumerator::Next(ULONG celt, IExplorerCommand** pUICommand,
                                             ULONG* pceltFetched)
{
    if (pceltFetched != nullptr)
        *pceltFetched = 0;
    if (pUICommand == nullptr)
        return E_POINTER;
    // Without a count the caller could not tell how many it got.
    if (celt > 1 && pceltFetched == nullptr)
        return E_INVALIDARG;

    const std::vector<CommandNode>& children = parent->children;
    ULONG fetched = 0;
    while (fetched < celt && position < children.size())
    {
        // Each subcommand holds the whole tree through the parent's owner.
        std::shared_ptr<const CommandNode> child(parent, &children[position]);
        const HRESULT hr =
            CLumoSubCommand::Create(std::move(child), conversation, &pUICommand[fetched]);
        if (FAILED(hr))
        {
            // All or nothing: what was handed out so far is taken back.
            while (fetched > 0)
            {
                --fetched;
                pUICommand[fetched]->Release();
                pUICommand[fetched] = nullptr;
                --position;
            }
            return hr;
        }
        ++fetched;
        ++position;
    }
    if (pceltFetched != nullptr)
        *pceltFetched = fetched;
    return fetched == celt ? S_OK : S_FALSE;
}

STDMETHODIMP CLumoSubCommandEnumerator::Skip(ULONG celt)
{
    // Needs position to be at most the number of children, or the subtraction would wrap. At 3 of
    // 5, Skip(3) stops at 5 with S_FALSE, while Skip(2) reaches 5 with S_OK.
    const size_t left = parent->children.size() - position;
    if (celt > left)
    {
        position = parent->children.size();
        return S_FALSE;
    }
    position += celt;
    return S_OK;
}

STDMETHODIMP CLumoSubCommandEnumerator::Reset()
{
    position = 0;
    return S_OK;
}

STDMETHODIMP CLumoSubCommandEnumerator::Clone(IEnumExplorerCommand** ppenum)
{
    return Create(parent, conversation, ppenum, position);
}
