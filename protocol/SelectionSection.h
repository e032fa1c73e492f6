#pragma once

// The whole selection beside a menu request, "RiVudezerSelection": every
// selected item's full path, for a companion that says it reads them
// (CompanionFeatureTakesSelection, protocol/CompanionState.h). The handler
// writes it, under the turn across processes, after it has drawn the
// request's conversation and before it writes the menu request; the request
// itself still carries the first path alone, exactly as the protocol has it.
// It is written for a companion that says so, and for the request that
// starts the companion (which has had no chance to say anything yet); a
// companion that runs and has not said so never finds it written for its
// requests.
//
// The header comes first, then the paths as UTF-16, each ending in a zero
// unit, in the order the host gives them. All header fields are 32-bit
// words, so the layout is the same for x86 and x64 builds.

#include <windows.h>

#include <cstddef>

inline constexpr const wchar_t* SelectionSectionName = L"RiVudezerSelection";

// "RVS" and layout 1.
inline constexpr LONG SelectionLayout = 0x52565301;

// At most this many paths, and at most this much path text (zeros included);
// a selection beyond either is given up to the limit, and omitted says how
// many items were left out.
inline constexpr LONG SelectionPathLimit = 1000;
inline constexpr DWORD SelectionTextBytes = 256 * 1024;
inline constexpr size_t SelectionTextUnits = SelectionTextBytes / sizeof(wchar_t);

struct SelectionHeader
{
    // SelectionLayout once written.
    volatile LONG layout;
    // The conversation (TurnSectionCore token) of the menu request the
    // selection goes with; 0 while the section is being written. The writer
    // sets it to 0 first and to the token last; a reader that reads the
    // same token before and after copying the paths, and finds it equal to
    // the conversation of the request, has that request's selection.
    volatile LONG conversation;
    // Paths that follow.
    volatile LONG count;
    // Selected items left out for the limits.
    volatile LONG omitted;
    // UTF-16 units of path text that follow, the paths' zeros included.
    volatile LONG units;
    // Room for later words; zero.
    volatile LONG reserved[3];
};

inline constexpr DWORD SelectionSectionBytes = sizeof(SelectionHeader) + SelectionTextBytes;

static_assert(sizeof(SelectionHeader) == 32, "fixed layout");
static_assert(offsetof(SelectionHeader, conversation) == 4, "fixed layout");
static_assert(offsetof(SelectionHeader, count) == 8, "fixed layout");
static_assert(offsetof(SelectionHeader, omitted) == 12, "fixed layout");
static_assert(offsetof(SelectionHeader, units) == 16, "fixed layout");
