// A thousand right-clicks through the real DLL on a companion that answers
// at once, signalling as the kit does, with a menu whose entries carry icons:
// every bitmap an entry showed is gone once the host has let go of the
// handler, and nothing the process holds grows.

#include "protocol/CompanionState.h"
#include "support/CompanionFolder.h"
#include "support/IconFile.h"
#include "support/LoadedServer.h"
#include "support/MenuReader.h"
#include "support/PeerSections.h"
#include "support/ReplyText.h"
#include "support/ResourceMeter.h"
#include "support/TestPaths.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <shlobj.h>
#include <windows.h>

#include <string>
#include <vector>

namespace
{
// The bitmaps of every entry of menu and its submenus.
void CollectBitmaps(HMENU menu, std::vector<HBITMAP>& bitmaps)
{
    for (int position = 0; position < GetMenuItemCount(menu); ++position)
    {
        MENUITEMINFOW item{};
        item.cbSize = sizeof(item);
        item.fMask = MIIM_BITMAP | MIIM_SUBMENU;
        if (!GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &item))
            continue;
        if (item.hbmpItem != nullptr)
            bitmaps.push_back(item.hbmpItem);
        if (item.hSubMenu != nullptr)
            CollectBitmaps(item.hSubMenu, bitmaps);
    }
}
} // namespace

TEST(IconCycles, AThousandRightClicksLeaveNoBitmapAndNoGrowth)
{
    const ComApartment apartment;
    LoadedServer server(LoadedServer::BuiltPath());
    ASSERT_TRUE(server.Loaded());
    CompanionFolder companion(L"icon-cycles");
    companion.Register();
    const std::wstring files = MakeScratchDir(L"icon-cycles-files");
    const std::wstring file = files + L"notes.txt";
    WriteTextFile(file, L"x");
    const std::wstring icon = files + L"tool.ico";
    ASSERT_TRUE(WriteTestIcon(icon));
    const std::wstring otherIcon = files + L"other.ico";
    ASSERT_TRUE(WriteTestIcon(otherIcon));
    auto withIcon = [](const std::wstring& caption, const std::wstring& location) {
        return L"<item value=\"" + caption + L"\" enabled=\"true\" icon=\"" + location + L"\"/>";
    };
    const std::wstring reply = ReplyText(
        L"Success", L"<menubar value=\"Corvane\" enabled=\"true\" icon=\"" + icon + L"\">" +
                        withIcon(L"A", icon) + withIcon(L"B", otherIcon + L",0") +
                        withIcon(L"C", files + L"none.ico") + MenuElement(L"item", L"D", L"true") +
                        L"</menubar>");
    PeerSections().ClearReceive();
    companion.Configure({L"--reply " + companion.WriteFile(L"reply.xml", reply),
                         L"--kit-features " + std::to_wstring(CompanionFeatureSignals),
                         L"--lifetime-ms 600000"});

    unsigned built = 0;
    size_t shown = 0;
    size_t outlived = 0;
    auto rightClick = [&] {
        ComPtr<IContextMenu> handler = server.NewHandlerFor({file});
        if (!handler)
            return;
        UniqueMenu menu = MakeHostMenu();
        if (handler->QueryContextMenu(menu.Get(), 0, 100, 0x7FFF, CMF_EXPLORE) ==
            MAKE_HRESULT(SEVERITY_SUCCESS, 0, 5))
            ++built;
        std::vector<HBITMAP> bitmaps;
        CollectBitmaps(menu.Get(), bitmaps);
        shown += bitmaps.size();
        // The host lets go of the handler, then of its menu.
        handler.Reset();
        for (HBITMAP bitmap : bitmaps)
            outlived += GetObjectType(bitmap) != 0 ? 1 : 0;
    };
    // The first right-clicks start the companion and open what the
    // platform keeps once opened.
    for (int i = 0; i < 20; ++i)
        rightClick();
    ASSERT_EQ(built, 20u) << "the companion did not answer";
    const ResourceSample before = SampleResources();
    const DWORD gdiBefore = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    built = 0;
    shown = 0;
    outlived = 0;
    constexpr unsigned RightClicks = 1000;
    for (unsigned i = 0; i < RightClicks; ++i)
        rightClick();
    const ResourceSample after = SampleResources();
    EXPECT_EQ(built, RightClicks);
    // The menubar's, A's and B's; C names no icon and D none.
    EXPECT_EQ(shown, size_t(RightClicks) * 3);
    EXPECT_EQ(outlived, 0u) << "bitmaps outlived their handler";
    // Where the platform counts GDI objects (Windows; Wine answers 0).
    EXPECT_LE(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), gdiBefore + 5);
    EXPECT_LE(after.handles, before.handles + 5);
    EXPECT_LE(after.userObjects, before.userObjects + 5);
    EXPECT_LE(after.threads, before.threads + 1);
    EXPECT_LT(after.heapBytes, before.heapBytes + 64 * 1024)
        << before.heapBytes << " -> " << after.heapBytes;

    server.CanUnloadNow();
    companion.WaitUntilStopped(5000);
    companion.Stop();
    companion.Unregister();
}
