// The copy of the DLL from before entries could carry icons, built from the
// repository's history (tests/handler/CMakeLists.txt), as a host that still
// has it installed runs it: given replies whose entries carry the icon
// attribute, it shows exactly the menu it shows for the same replies
// without it, and no bitmap at all.

#include "support/CompanionFolder.h"
#include "support/LoadedServer.h"
#include "support/MenuReader.h"
#include "support/PeerSections.h"
#include "support/ReplyText.h"
#include "support/TestPaths.h"
#include "support/TestText.h"

#include <gtest/gtest.h>

#include <shlobj.h>
#include <windows.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The bitmaps of every entry of menu and its submenus.
size_t CountBitmaps(HMENU menu)
{
    size_t count = 0;
    for (int position = 0; position < GetMenuItemCount(menu); ++position)
    {
        MENUITEMINFOW item{};
        item.cbSize = sizeof(item);
        item.fMask = MIIM_BITMAP | MIIM_SUBMENU;
        if (!GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &item))
            continue;
        count += item.hbmpItem != nullptr ? 1 : 0;
        if (item.hSubMenu != nullptr)
            count += CountBitmaps(item.hSubMenu);
    }
    return count;
}

class EarlierDllTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        apartment = std::make_unique<ComApartment>();
        server = std::make_unique<LoadedServer>(BinDir() + L"earlier\\" + ServerDllFileName);
        ASSERT_TRUE(server->Loaded()) << "no earlier DLL beside the tests";
        companion = std::make_unique<CompanionFolder>(L"earlier-dll");
        companion->Register();
        files = MakeScratchDir(L"earlier-dll-files");
        WriteTextFile(files + L"notes.txt", L"x");
    }

    static void TearDownTestSuite()
    {
        server->CanUnloadNow();
        companion->WaitUntilStopped(5000);
        companion->Unregister();
        companion.reset();
        server.reset();
        apartment.reset();
    }

    // The whole tree the earlier DLL builds into a host menu for reply, and
    // the number of identifiers it reports.
    std::wstring MenuFor(const std::wstring& reply, HRESULT& result, size_t& bitmaps)
    {
        peer.ClearSend();
        peer.ClearReceive();
        ComPtr<IContextMenu> handler = server->NewHandlerFor({files + L"notes.txt"});
        EXPECT_TRUE(handler);
        if (!handler)
            return L"";
        UniqueMenu menu = MakeHostMenu();
        std::thread replier([&] {
            if (peer.WaitForRequest(
                    [](const std::wstring& text) {
                        return text.find(L"<Command>GetMenu</Command>") != std::wstring::npos;
                    },
                    10000))
                peer.WriteReply(reply);
        });
        result = handler->QueryContextMenu(menu.Get(), 0, 100, 0x7FFF, CMF_EXPLORE);
        replier.join();
        EXPECT_TRUE(peer.WaitForAck(2000));
        bitmaps = CountBitmaps(menu.Get());
        return DescribeMenu(menu.Get());
    }

    static std::unique_ptr<ComApartment> apartment;
    static std::unique_ptr<LoadedServer> server;
    static std::unique_ptr<CompanionFolder> companion;
    static std::wstring files;
    PeerSections peer;
};

std::unique_ptr<ComApartment> EarlierDllTest::apartment;
std::unique_ptr<LoadedServer> EarlierDllTest::server;
std::unique_ptr<CompanionFolder> EarlierDllTest::companion;
std::wstring EarlierDllTest::files;
} // namespace

TEST_F(EarlierDllTest, ARepliesIconsChangeNothingOfTheMenuItShows)
{
    // An icon on the menubar, on plain, grayed and owning entries, on a
    // separator, one that names no icon that can be read, one that is no
    // location at all; the executable's icon is a real one.
    const std::wstring executable = BinDir() + L"RaVedozud.exe";
    const struct
    {
        const char* what;
        std::wstring withIcons;
        std::wstring without;
    } replies[] = {
        {"a tree",
         ReplyText(L"Success",
                   L"<menubar value=\"Corvane\" enabled=\"true\" icon=\"" + executable +
                       L",0\"><item value=\"Open\" enabled=\"true\" icon=\"" + executable +
                       L",-1\"/><separator value=\"\" enabled=\"true\" icon=\"" + executable +
                       L"\"/><item value=\"Size\" enabled=\"false\" icon=\"C:\\none.ico\"/>"
                       L"<item value=\"More\" enabled=\"false\" icon=\"x,y\"><item value=\"Deep\" "
                       L"enabled=\"true\" icon=\"" +
                       executable + L",0\"/></item></menubar>"),
         ReplyText(L"Success",
                   MenuElement(L"menubar", L"Corvane", L"true",
                               MenuElement(L"item", L"Open", L"true") +
                                   MenuElement(L"separator", L"", L"true") +
                                   MenuElement(L"item", L"Size", L"false") +
                                   MenuElement(L"item", L"More", L"false",
                                               MenuElement(L"item", L"Deep", L"true"))))},
        {"an empty menubar",
         ReplyText(L"Success", L"<menubar value=\"Corvane\" enabled=\"false\" icon=\"" +
                                   executable + L",0\"/>"),
         ReplyText(L"Success", MenuElement(L"menubar", L"Corvane", L"false"))},
    };
    for (const auto& r : replies)
    {
        SCOPED_TRACE(r.what);
        HRESULT withResult = E_FAIL;
        HRESULT withoutResult = E_FAIL;
        size_t withBitmaps = 1;
        size_t withoutBitmaps = 1;
        const std::wstring with = MenuFor(r.withIcons, withResult, withBitmaps);
        const std::wstring without = MenuFor(r.without, withoutResult, withoutBitmaps);
        EXPECT_EQ(withResult, withoutResult);
        EXPECT_GT(HRESULT_CODE(withResult), 0);
        EXPECT_EQ(Narrow(with), Narrow(without));
        EXPECT_EQ(withBitmaps, 0u);
        EXPECT_EQ(withoutBitmaps, 0u);
    }
}
