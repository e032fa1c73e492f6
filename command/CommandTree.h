#pragma once

// The companion's reply to a menu request, read once into a small tree for the
// packaged command and its subcommands. It is read with the same rules as the
// classic menu's build (handler/MenuReply.h): the same status texts, the same
// elements and attributes, and the same pre-order numbering, so that an entry
// of either menu sends the companion the same command offset.

#include <memory>
#include <string>
#include <vector>

struct CommandNode
{
    std::wstring caption;
    // As the entry shows: an entry with children always shows enabled, as in
    // the classic menu, where it owns a submenu.
    bool enabled = false;
    bool separator = false;
    // The pre-order offset: 0 for the menubar.
    unsigned offset = 0;
    std::vector<CommandNode> children;
};

enum class ReplyKind
{
    // "Success" with a menubar: the tree is the menubar's.
    Menu,
    // "Busy": one disabled entry with the busy caption, no children.
    Busy,
    // Any other status; the text is in the root's caption.
    ErrorStatus,
    // "Success" without a menubar: an update reply, not an answer to a menu
    // request.
    NotFirstReply,
    // Not well-formed, no status, or a menu tree that breaks the vocabulary.
    Invalid,
};

struct CompanionMenu
{
    ReplyKind kind = ReplyKind::Invalid;
    CommandNode root;
};

// Reads replyText with the MSXML 3 DOM; COM must be initialised on the calling
// thread. Never throws: a failing DOM call reads as an invalid reply, and null
// comes back only when there is no memory for the result.
std::shared_ptr<const CompanionMenu> ReadCompanionMenu(const wchar_t* replyText) noexcept;
