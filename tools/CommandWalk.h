#pragma once

// Drives a packaged command the way Explorer's first menu does and keeps what
// it said: the quick state, then the slow one; the title, flags and state of
// the command and of every subcommand, all the way down, in pre-order.

#include "platform/Raii.h"
#include "tools/MenuSnapshot.h"

#include <shobjidl.h>

#include <string>
#include <vector>

struct WalkedCommand
{
    ComPtr<IExplorerCommand> command;
    int depth = 0;
    // The position among its parent's subcommands.
    UINT position = 0;
    std::wstring title;
    HRESULT titleResult = E_FAIL;
    // The location GetIcon gives; empty when it gives none.
    std::wstring icon;
    EXPCMDFLAGS flags = ECF_DEFAULT;
    EXPCMDSTATE state = ECS_ENABLED;
};

struct CommandWalk
{
    HRESULT quickResult = E_FAIL;
    EXPCMDSTATE quickState = ECS_ENABLED;
    // Asked only when the quick call answers E_PENDING.
    bool askedSlowly = false;
    HRESULT slowResult = E_FAIL;
    EXPCMDSTATE slowState = ECS_ENABLED;
    ULONGLONG slowMs = 0;
    // Empty when the command is hidden or its state cannot be had; otherwise
    // the command first, then its subcommands in pre-order: an entry's index
    // is the offset the classic menu gives the same entry.
    std::vector<WalkedCommand> entries;
};

// A subcommand deeper than this is left out (a command that enumerates
// itself would never end).
inline constexpr int CommandWalkDepthLimit = 32;

CommandWalk WalkCommand(IExplorerCommand* command, IShellItemArray* items);

// Asks every walked entry again for its title and, below the top command,
// its state (the quick call), as Explorer does when it shows an entry again:
// the entries themselves stay those of the walk.
void RefreshTitlesAndStates(CommandWalk& walk, IShellItemArray* items);

// The walked entries as a menu snapshot, identifiers from first in pre-order,
// for FormatTree: separators as separators, disabled entries grayed, entries
// with subcommands owning a submenu.
std::vector<SnapshotEntry> SnapshotOf(const CommandWalk& walk, UINT first);

// The index of the entry with this caption (exact; then as shown, without
// access-key markers and without regard to case; then the start of one), or
// -1. Separators and entries with subcommands are not picked.
int FindByCaption(const CommandWalk& walk, const std::wstring& caption);
