/*
 * Snapshots a real popup menu, edits it through Win32 calls and checks the differences described
 * between the two snapshots, then checks how captions lose their access-key markers.
 */
#include "tools/MenuSnapshot.h"

#include "platform/Raii.h"

#include <gtest/gtest.h>

namespace
{
void SetEntry(HMENU menu, UINT id, const wchar_t* caption, bool grayed)
{
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_STRING | MIIM_STATE;
    info.dwTypeData = const_cast<wchar_t*>(caption);
    info.fState = grayed ? MFS_GRAYED : MFS_ENABLED;
    SetMenuItemInfoW(menu, id, FALSE, &info);
}
} // namespace

// Changes are told by offset, host entries are left out, and an entry that
// is replaced in place is not reported as removed and added.
TEST(MenuSnapshot, DescribesWhatChangedByOffset)
{
    UniqueMenu host(CreatePopupMenu());
    HMENU sub = CreatePopupMenu();
    AppendMenuW(sub, MF_STRING | MF_GRAYED, 101, L"Size: working...");
    AppendMenuW(sub, MF_STRING, 102, L"Other");
    AppendMenuW(host.Get(), MF_POPUP, reinterpret_cast<UINT_PTR>(sub), L"Top");
    AppendMenuW(host.Get(), MF_STRING, 7, L"&Open");
    // Offsets count from 100, so identifier 101 is reported as offset 1, while 7 lies outside the
    // range and its change must stay unreported.
    const MenuRange range{100, 199};

    const std::vector<SnapshotEntry> before = TakeSnapshot(host.Get());
    // Top, its two submenu entries and Open make four; the submenu's entries follow their parent,
    // one level deeper.
    ASSERT_EQ(before.size(), 4u);
    EXPECT_EQ(before[1].depth, 1);
    SetEntry(host.Get(), 101, L"Size: 5 bytes", false);
    SetEntry(host.Get(), 7, L"&Open it", true);
    DeleteMenu(host.Get(), 102, MF_BYCOMMAND);
    const std::vector<std::wstring> changes =
        DescribeChanges(before, TakeSnapshot(host.Get()), range);
    EXPECT_EQ(changes, (std::vector<std::wstring>{
                           L"offset 1 (0x1): caption 'Size: working...' -> 'Size: 5 bytes', "
                           L"grayed -> enabled",
                           L"offset 2 (0x2): removed"}));
}

TEST(MenuSnapshot, PlainCaptionDropsAccessKeyMarkers)
{
    // A single & goes, && leaves one literal ampersand, and a trailing & goes too.
    EXPECT_EQ(PlainCaption(L"Open in &Notepad"), L"Open in Notepad");
    EXPECT_EQ(PlainCaption(L"R&&D"), L"R&D");
    EXPECT_EQ(PlainCaption(L"end&"), L"end");
}
