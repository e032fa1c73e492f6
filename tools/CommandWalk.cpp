/*
 * Asks a shell command for its state, title, icon and flags, descends through its subcommands, and
 * keeps the answers as one flat list in pre-order. That list is what the rest works on: it can be
 * turned into a menu snapshot, searched by caption, or have its titles and states asked for again.
 * An entry's index ties these together, since the snapshot derives identifiers from it and the
 * search returns it, so entries must keep their order after the walk.
 */
#include "tools/CommandWalk.h"

#include <objbase.h>

#include <cwchar>

namespace
{
// Fills in title, icon and flags with whatever the command gives. A failed or null answer leaves
// that text as it was, and both strings are freed on every path because CoTaskMemFree accepts
// null.
void Describe(WalkedCommand& entry, IShellItemArray* items)
{
    LPWSTR title = nullptr;
    entry.titleResult = entry.command->GetTitle(items, &title);
    if (SUCCEEDED(entry.titleResult) && title != nullptr)
        entry.title = title;
    CoTaskMemFree(title);
    LPWSTR icon = nullptr;
    if (SUCCEEDED(entry.command->GetIcon(items, &icon)) && icon != nullptr)
        entry.icon = icon;
    CoTaskMemFree(icon);
    entry.command->GetFlags(&entry.flags);
}

void WalkSubCommands(CommandWalk& walk, size_t parent, IShellItemArray* items)
{
    // Copies: the entries grow below, which moves them.
    const ComPtr<IExplorerCommand> owner = walk.entries[parent].command;
    const int depth = walk.entries[parent].depth + 1;
    // An entry at the depth limit of 32 is itself kept, but its children would be at 33 and are
    // not enumerated.
    if (!(walk.entries[parent].flags & ECF_HASSUBCOMMANDS) || depth > CommandWalkDepthLimit)
        return;
    ComPtr<IEnumExplorerCommand> children;
    if (FAILED(owner->EnumSubCommands(children.Put())) || !children)
        return;
    UINT position = 0;
    for (;;)
    {
        ComPtr<IExplorerCommand> child;
        ULONG fetched = 0;
        // Children are fetched one at a time; S_FALSE at the end of the list and a failure both
        // end the loop, keeping what was collected so far.
        if (children->Next(1, child.Put(), &fetched) != S_OK || fetched != 1 || !child)
            break;
        WalkedCommand entry;
        entry.command = child;
        entry.depth = depth;
        entry.position = position++;
        // Explorer asks every subcommand for its state; ours know theirs at
        // once, but a slow answer is honoured as for the top command.
        if (child->GetState(items, FALSE, &entry.state) == E_PENDING)
            child->GetState(items, TRUE, &entry.state);
        // The flags must be in the entry before it is stored, because the recursive call reads
        // them there to decide whether to go deeper.
        Describe(entry, items);
        walk.entries.push_back(std::move(entry));
        // Descending before the next sibling is fetched is what gives pre-order: the new entry is
        // last in the list, and its subtree lands right behind it.
        WalkSubCommands(walk, walk.entries.size() - 1, items);
    }
}
} // namespace

CommandWalk WalkCommand(IExplorerCommand* command, IShellItemArray* items)
{
    CommandWalk walk;
    walk.quickResult = command->GetState(items, FALSE, &walk.quickState);
    HRESULT result = walk.quickResult;
    EXPCMDSTATE state = walk.quickState;
    // E_PENDING is itself a failure code, so without taking over the slow answer here the check
    // below would drop the command.
    if (walk.quickResult == E_PENDING)
    {
        walk.askedSlowly = true;
        const ULONGLONG start = GetTickCount64();
        walk.slowResult = command->GetState(items, TRUE, &walk.slowState);
        walk.slowMs = GetTickCount64() - start;
        result = walk.slowResult;
        state = walk.slowState;
    }
    if (FAILED(result) || (state & ECS_HIDDEN))
        return walk;

    WalkedCommand top;
    top.command = ComPtr<IExplorerCommand>::Share(command);
    top.state = state;
    Describe(top, items);
    walk.entries.push_back(std::move(top));
    WalkSubCommands(walk, 0, items);
    return walk;
}

std::vector<SnapshotEntry> SnapshotOf(const CommandWalk& walk, UINT first)
{
    std::vector<SnapshotEntry> snapshot;
    for (size_t i = 0; i < walk.entries.size(); ++i)
    {
        const WalkedCommand& entry = walk.entries[i];
        SnapshotEntry shown;
        shown.depth = entry.depth;
        shown.position = entry.position;
        // With first 100, the entry at index 2 gets 102. Separators and submenu owners use up an
        // identifier too.
        shown.id = first + static_cast<UINT>(i);
        shown.type = (entry.flags & ECF_ISSEPARATOR) ? MFT_SEPARATOR : MFT_STRING;
        shown.state = (entry.state & ECS_DISABLED) ? MFS_GRAYED : MFS_ENABLED;
        shown.ownsSubmenu = (entry.flags & ECF_HASSUBCOMMANDS) != 0;
        shown.caption = entry.title;
        if (!entry.icon.empty())
            shown.icon = L"icon " + entry.icon;
        snapshot.push_back(std::move(shown));
    }
    return snapshot;
}

int FindByCaption(const CommandWalk& walk, const std::wstring& caption)
{
    // As the classic mode matches: the exact caption first; then the caption
    // as shown (no access-key markers, any letter case); then the start of
    // one.
    const std::wstring wanted = PlainCaption(caption);
    // The passes are the outer loop, so an exact match far down wins over a looser one near the
    // top. For example, "op" finds "&Open" only in the last pass, once no entry equals it.
    for (int pass = 0; pass < 3; ++pass)
        for (size_t i = 0; i < walk.entries.size(); ++i)
        {
            const WalkedCommand& entry = walk.entries[i];
            if (entry.flags & (ECF_ISSEPARATOR | ECF_HASSUBCOMMANDS))
                continue;
            const std::wstring shown = PlainCaption(entry.title);
            const bool match = pass == 0 ? entry.title == caption
                               : pass == 1
                                   ? _wcsicmp(shown.c_str(), wanted.c_str()) == 0
                                   : _wcsnicmp(shown.c_str(), wanted.c_str(), wanted.size()) == 0;
            if (match)
                return static_cast<int>(i);
        }
    return -1;
}

void RefreshTitlesAndStates(CommandWalk& walk, IShellItemArray* items)
{
    for (size_t i = 0; i < walk.entries.size(); ++i)
    {
        WalkedCommand& entry = walk.entries[i];
        LPWSTR title = nullptr;
        entry.titleResult = entry.command->GetTitle(items, &title);
        entry.title = SUCCEEDED(entry.titleResult) && title != nullptr ? title : L"";
        CoTaskMemFree(title);
        // The top command's quick state says E_PENDING: its state is what
        // its slow call said.
        EXPCMDSTATE state = ECS_ENABLED;
        if (i > 0 && SUCCEEDED(entry.command->GetState(items, FALSE, &state)))
            entry.state = state;
    }
}
