#pragma once

// The companion's reply to a menu request, read once (reply/ReplyReader.h)
// into a small tree for the packaged command and its subcommands, and kept
// current while Explorer holds it: the companion's updates change the
// captions and states of its entries, by the classic menu's rules, so that
// an entry of either menu shows the same and sends the companion the same
// command offset.

#include "reply/ReplyReader.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// What an update changes in an entry: its caption and state. Explorer's
// threads read them while the update thread writes them, so they are read
// and written under a lock of their own.
class CommandLabel
{
  public:
    CommandLabel() = default;
    CommandLabel(std::wstring text, bool isEnabled) : caption(std::move(text)), enabled(isEnabled)
    {
    }
    // Moves happen only while the tree is built, before it is shared.
    CommandLabel(CommandLabel&& other) noexcept
        : caption(std::move(other.caption)), enabled(other.enabled)
    {
    }
    CommandLabel& operator=(CommandLabel&& other) noexcept
    {
        caption = std::move(other.caption);
        enabled = other.enabled;
        return *this;
    }
    CommandLabel(const CommandLabel&) = delete;
    CommandLabel& operator=(const CommandLabel&) = delete;

    // A copy of the caption from the COM task allocator, which the host
    // frees.
    HRESULT CopyCaption(LPWSTR* out) const noexcept;
    std::wstring Caption() const;
    bool IsEnabled() const noexcept;
    // Takes caption and state; the caption's storage is swapped in under
    // the lock, nothing is allocated there.
    void Set(std::wstring text, bool isEnabled) const noexcept;

  private:
    mutable SRWLOCK lock = SRWLOCK_INIT;
    mutable std::wstring caption;
    mutable bool enabled = false;
};

// An entry's icon location, as the reply names it, and whether it names an
// icon that can be read, found out once, when Explorer first asks for it.
// Explorer's threads may ask at once: the answer is kept atomically.
class CommandIcon
{
  public:
    CommandIcon() = default;
    explicit CommandIcon(std::wstring iconLocation) : location(std::move(iconLocation)) {}
    // Moves happen only while the tree is built, before it is shared.
    CommandIcon(CommandIcon&& other) noexcept
        : location(std::move(other.location)), loads(other.loads.load())
    {
    }
    CommandIcon& operator=(CommandIcon&& other) noexcept
    {
        location = std::move(other.location);
        loads.store(other.loads.load());
        return *this;
    }
    CommandIcon(const CommandIcon&) = delete;
    CommandIcon& operator=(const CommandIcon&) = delete;

    // A copy of the location from the COM task allocator, which the host
    // frees, when it names an icon that can be read; E_NOTIMPL for an entry
    // without one, or with one that names no icon that can be read.
    HRESULT CopyLocation(LPWSTR* out) const noexcept;

  private:
    enum : int
    {
        IconUnchecked,
        IconLoads,
        IconMissing,
    };
    std::wstring location;
    mutable std::atomic<int> loads{IconUnchecked};
};

struct CommandNode
{
    // As the entry shows: an entry with children always shows enabled, as in
    // the classic menu, where it owns a submenu.
    CommandLabel label;
    bool separator = false;
    // The entry's icon, when the reply names one.
    CommandIcon icon;
    // The pre-order offset: 0 for the menubar.
    unsigned offset = 0;
    // The offset of the entry whose children hold this one; 0 for the
    // menubar, which stands in no submenu.
    unsigned parentOffset = 0;
    std::vector<CommandNode> children;
};

class CompanionMenu
{
  public:
    CompanionMenu() = default;
    CompanionMenu(const CompanionMenu&) = delete;
    CompanionMenu& operator=(const CompanionMenu&) = delete;

    // Menu, Busy (one disabled entry with the busy caption, no children),
    // StatusMessage (the status in the root's caption), NotAnAnswer or
    // Malformed.
    ReplyKind kind = ReplyKind::Malformed;
    CommandNode root;

    // Applies an update's changes as the classic menu does: an entry at an
    // offset takes the caption and state when it stands among the children
    // of the entry the change names as its parent and has no children of
    // its own; the menubar, and offsets of no entry, change nothing. May be
    // called on any thread, beside any reader of the tree.
    void Apply(const std::vector<UpdateChange>& changes) const noexcept;

  private:
    friend std::shared_ptr<const CompanionMenu> ReadCompanionMenu(const wchar_t*) noexcept;
    // Each node by its offset, made once the tree is complete.
    std::vector<const CommandNode*> byOffset;
};

// Reads replyText with the MSXML 3 DOM; COM must be initialised on the calling
// thread. Never throws: a failing DOM call reads as a malformed reply, and
// null comes back only when there is no memory for the result.
std::shared_ptr<const CompanionMenu> ReadCompanionMenu(const wchar_t* replyText) noexcept;
