#pragma once

// What the benchmark and its probe companion (bench/KitProbeCompanion.cpp, a
// program on the companion kit) tell each other beside the handler's
// sections: a section of the benchmark's own and two events, named for the
// benchmark alone. Times are performance-counter ticks, which every process
// of the machine reads from the same clock.

#include <windows.h>

inline constexpr const wchar_t* KitProbeSectionName = L"RiVudezerBenchKitProbe";
// Set by the benchmark once it has written postSerial: the program posts the
// update of its live entry at once.
inline constexpr const wchar_t* KitProbePostEventName = L"RiVudezerBenchKitProbe.Post";
// Set by the program at the end of each command callback.
inline constexpr const wchar_t* KitProbeCommandEventName = L"RiVudezerBenchKitProbe.Command";

// The live entry's caption for a serial: "Live 12".
inline constexpr const wchar_t* KitProbeLiveCaptionFormat = L"Live %ld";
inline constexpr const wchar_t* KitProbeCommandCaption = L"Run";
inline constexpr const wchar_t* KitProbeTitle = L"Corvane";
// The entries' tags.
inline constexpr UINT_PTR KitProbeLiveTag = 1;
inline constexpr UINT_PTR KitProbeCommandTag = 2;

struct KitProbe
{
    // 1 once the program's kit serves.
    volatile LONG serving;
    // Written by the benchmark before it sets the post event.
    volatile LONG postSerial;
    // Written by the program right before it posts postSerial's update:
    // first the ticks, then the serial they belong to.
    volatile LONG64 postedTicks;
    volatile LONG postedSerial;
    // The menus the program has built, and the posts the kit refused (no
    // live entry shown, or its menu closed).
    volatile LONG menus;
    volatile LONG refusedPosts;
    // Written at the start of each command callback: the ticks and the
    // entry's tag, then the count.
    volatile LONG64 commandTicks;
    volatile LONG64 commandTag;
    volatile LONG commands;
};
