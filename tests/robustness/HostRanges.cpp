/*
 * Draws the identifier range for a test case and builds a two-entry host menu numbered under it.
 */
#include "HostRanges.h"

HostRange PickRange(ReplyFuzzer& fuzzer)
{
    switch (fuzzer.Below(8))
    {
    case 0:
        return {100, 100};
    case 1:
        return {100, 100 + fuzzer.Below(24)};
    case 2:
        return {0x7FF0, 0x7FFF};
    case 3:
        return {0xFFFFFFF0u, 0xFFFFFFFFu};
    case 4:
        return {0, 0xFFFFFFFFu};
    default:
        return {100 + fuzzer.Below(1000), 0x7FFF};
    }
}

UniqueMenu HostMenuBelow(UINT first)
{
    UniqueMenu menu(CreatePopupMenu());
    // Unsigned arithmetic: first 100 gives 99 and 98, first 0 wraps to 0xFFFFFFFF and 0xFFFFFFFE.
    AppendMenuW(menu.Get(), MF_STRING, first - 1, L"Open");
    AppendMenuW(menu.Get(), MF_STRING | MF_CHECKED, first - 2, L"Properties");
    return menu;
}
