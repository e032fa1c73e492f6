#pragma once

// What one entry of the companion's tree answers Explorer, the same for the
// top command and every subcommand: its caption, flags, state, subcommands
// and, when picked, the command request with its offset.

#include "command/CommandTree.h"
#include "link/MenuConversation.h"

#include <windows.h>
#include <shobjidl.h>

#include <memory>

namespace CommandEntry
{
// A copy of the caption as it stands now, from the COM task allocator,
// which the host frees.
HRESULT Title(const CommandNode& node, LPWSTR* title) noexcept;

// A separator; an entry with children has subcommands; any other is plain.
EXPCMDFLAGS Flags(const CommandNode& node) noexcept;

// Enabled or disabled, as the classic menu shows the same entry now.
EXPCMDSTATE State(const CommandNode& node) noexcept;

// An enumerator over the entry's children, which send their commands for
// conversation; E_NOTIMPL for an entry without.
HRESULT EnumerateChildren(const std::shared_ptr<const CommandNode>& node,
                          const MenuConversation& conversation,
                          IEnumExplorerCommand** out) noexcept;

// Sends the command request with the entry's offset, as the classic menu
// does when the same entry is picked there, while the companion still
// serves conversation, the one the entry's menu came from (otherwise
// MenuNotServedError, link/MenuExchange.h, and nothing is sent), and while
// the companion's process that answered it still runs (otherwise
// CompanionGoneError, and nothing is sent). Entries the classic menu lets
// nobody pick (separators, disabled entries, entries that own a submenu)
// send nothing: E_UNEXPECTED.
HRESULT Invoke(const CommandNode& node, const MenuConversation& conversation) noexcept;
} // namespace CommandEntry
