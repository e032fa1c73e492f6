#include "command/CommandTree.h"

#include "handler/MenuBuilder.h"
#include "platform/IconBitmap.h"

#include <shlwapi.h>

#include <new>
#include <optional>
#include <utility>

HRESULT CommandLabel::CopyCaption(LPWSTR* out) const noexcept
{
    AcquireSRWLockShared(&lock);
    const HRESULT result = SHStrDupW(caption.c_str(), out);
    ReleaseSRWLockShared(&lock);
    return result;
}

std::wstring CommandLabel::Caption() const
{
    AcquireSRWLockShared(&lock);
    try
    {
        std::wstring copy = caption;
        ReleaseSRWLockShared(&lock);
        return copy;
    }
    catch (...)
    {
        ReleaseSRWLockShared(&lock);
        throw;
    }
}

bool CommandLabel::IsEnabled() const noexcept
{
    AcquireSRWLockShared(&lock);
    const bool value = enabled;
    ReleaseSRWLockShared(&lock);
    return value;
}

void CommandLabel::Set(std::wstring text, bool isEnabled) const noexcept
{
    AcquireSRWLockExclusive(&lock);
    caption.swap(text);
    enabled = isEnabled;
    ReleaseSRWLockExclusive(&lock);
    // The old caption is freed here, outside the lock.
}

HRESULT CommandIcon::CopyLocation(LPWSTR* out) const noexcept
{
    if (location.empty())
        return E_NOTIMPL;
    int known = loads.load();
    if (known == IconUnchecked)
    {
        // The host loads the icon itself; one it cannot load would leave
        // a gap beside the caption, where an entry without one has none.
        bool found = false;
        try
        {
            if (const std::optional<IconLocation> parsed = ParseIconLocation(location.c_str()))
                found = static_cast<bool>(LoadIconAt(*parsed, GetSystemMetrics(SM_CXSMICON),
                                                     GetSystemMetrics(SM_CYSMICON)));
        }
        catch (...)
        {
            return E_OUTOFMEMORY;
        }
        known = found ? IconLoads : IconMissing;
        loads.store(known);
    }
    if (known != IconLoads)
        return E_NOTIMPL;
    return SHStrDupW(location.c_str(), out);
}

namespace
{
// The entry at index of entries and its subtree.
CommandNode NodeOf(const std::vector<ReplyEntry>& entries, size_t index)
{
    const ReplyEntry& entry = entries[index];
    CommandNode node;
    node.label = CommandLabel(entry.caption.Text(), entry.enabled);
    node.separator = entry.name == EntryName::Separator;
    if (entry.icon)
        node.icon = CommandIcon(entry.icon.Text());
    node.offset = static_cast<unsigned>(index);
    node.parentOffset = entry.parent == NoParent ? 0u : static_cast<unsigned>(entry.parent);
    for (size_t child = index + 1; child < index + entry.subtreeSize;
         child += entries[child].subtreeSize)
        node.children.push_back(NodeOf(entries, child));
    return node;
}

void Index(const CommandNode& node, std::vector<const CommandNode*>& byOffset)
{
    byOffset[node.offset] = &node;
    for (const CommandNode& child : node.children)
        Index(child, byOffset);
}
} // namespace

void CompanionMenu::Apply(const std::vector<UpdateChange>& changes) const noexcept
{
    for (const UpdateChange& change : changes)
    {
        if (change.offset <= 0 || static_cast<size_t>(change.offset) >= byOffset.size())
            continue;
        const CommandNode& node = *byOffset[static_cast<size_t>(change.offset)];
        if (!node.children.empty() || change.parentOffset < 0 ||
            node.parentOffset != static_cast<unsigned long>(change.parentOffset))
            continue;
        try
        {
            node.label.Set(change.caption.Text(), change.enabled);
        }
        catch (...)
        {
            // Without memory for the caption the entry stays as it is.
        }
    }
}

std::shared_ptr<const CompanionMenu> ReadCompanionMenu(const wchar_t* replyText) noexcept
{
    try
    {
        const MenuReplyReading reply = ReadMenuReply(replyText);
        auto menu = std::make_shared<CompanionMenu>();
        menu->kind = reply.kind;
        switch (reply.kind)
        {
        case ReplyKind::Menu:
            menu->root = NodeOf(reply.entries, 0);
            menu->byOffset.resize(reply.entries.size());
            Index(menu->root, menu->byOffset);
            break;
        case ReplyKind::Busy:
            menu->root.label = CommandLabel(BusyCaption, false);
            break;
        case ReplyKind::StatusMessage:
            menu->root.label = CommandLabel(reply.status.Text(), false);
            break;
        case ReplyKind::NotAnAnswer:
            break;
        case ReplyKind::Update:
        case ReplyKind::IgnoredUpdate:
        case ReplyKind::Malformed:
            menu->kind = ReplyKind::Malformed;
            break;
        }
        return menu;
    }
    catch (...)
    {
        return nullptr;
    }
}
