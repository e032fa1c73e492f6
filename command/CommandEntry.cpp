#include "command/CommandEntry.h"

#include "command/SubCommandEnumerator.h"
#include "link/MenuExchange.h"
#include "link/LinkLimits.h"

namespace CommandEntry
{
HRESULT Title(const CommandNode& node, LPWSTR* title) noexcept
{
    if (title == nullptr)
        return E_POINTER;
    *title = nullptr;
    return node.label.CopyCaption(title);
}

HRESULT Icon(const CommandNode& node, LPWSTR* icon) noexcept
{
    if (icon == nullptr)
        return E_POINTER;
    *icon = nullptr;
    return node.icon.CopyLocation(icon);
}

EXPCMDFLAGS Flags(const CommandNode& node) noexcept
{
    if (node.separator)
        return ECF_ISSEPARATOR;
    return node.children.empty() ? ECF_DEFAULT : ECF_HASSUBCOMMANDS;
}

EXPCMDSTATE State(const CommandNode& node) noexcept
{
    return node.label.IsEnabled() ? ECS_ENABLED : ECS_DISABLED;
}

HRESULT EnumerateChildren(const std::shared_ptr<const CommandNode>& node,
                          const MenuConversation& conversation, IEnumExplorerCommand** out) noexcept
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (!node || node->separator || node->children.empty())
        return E_NOTIMPL;
    return CLumoSubCommandEnumerator::Create(node, conversation, out);
}

HRESULT Invoke(const CommandNode& node, const MenuConversation& conversation) noexcept
{
    if (node.separator || !node.label.IsEnabled() || !node.children.empty())
        return E_UNEXPECTED;
    // The same wait for the link's turn as the classic menu's command: bounded,
    // and on the calling thread, so that nothing of this DLL runs on once the
    // host lets the surrogate go.
    return SendCommandRequest(node.offset, conversation, DeadlineAfter(CommandTurnLimitMs));
}
} // namespace CommandEntry
