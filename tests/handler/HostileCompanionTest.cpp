// Whole right-clicks through the DLL against companions that misbehave: each
// row is a real companion process, started by the handler itself, that is
// slow, dies, echoes or floods. Each row states what the host shows, and every
// call the host makes must come back within its bound. The bounds are hang
// detectors with wide margins over what the calls may take by design (the
// 3-second reply limit and the stop of the update thread), not speed goals.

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
#include <vector>

namespace
{
constexpr ULONGLONG QueryBoundMs = 12000;
constexpr ULONGLONG CallBoundMs = 8000;

// What the host shows of the handler: the first entry of the companion's
// submenu, the placeholder's caption, or nothing.
std::wstring Shown(HMENU menu, HRESULT result)
{
    if (FAILED(result) || HRESULT_CODE(result) == 0)
        return L"nothing";
    return ShownCaption(menu);
}

struct Row
{
    const char* what;
    std::vector<std::wstring> options;
    std::wstring firstSees;
    // Picks the entry at offset 1 of a menu that was shown.
    bool invoke = false;
    // Keeps the menu open this long before the host releases the handler.
    DWORD openMs = 0;
    // The caption the update gives the second entry while the menu is open.
    std::wstring updatedTo;
    // After the release, a right-click on the second file: at once, or once a
    // reply that nobody takes stands in the receive section.
    enum class Then
    {
        Nothing,
        SecondFile,
        SecondFileAfterUnreadReply,
    } then = Then::Nothing;
    std::wstring secondSees;
};

using Then = Row::Then;

class HostileCompanionTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        apartment = std::make_unique<ComApartment>();
        server = std::make_unique<LoadedServer>(LoadedServer::BuiltPath());
        ASSERT_TRUE(server->Loaded());
    }

    static void TearDownTestSuite()
    {
        server->CanUnloadNow();
        server.reset();
        apartment.reset();
    }

    ComPtr<IContextMenu> NewHandler(const std::wstring& file)
    {
        ComPtr<IContextMenu> menu = server->NewHandlerFor({file});
        EXPECT_TRUE(menu) << "no initialised handler for " << Narrow(file);
        return menu;
    }

    // Runs call and checks that it came back within boundMs.
    template <typename Call> static auto Timed(const char* what, ULONGLONG boundMs, Call call)
    {
        const ULONGLONG start = GetTickCount64();
        auto result = call();
        const ULONGLONG elapsed = GetTickCount64() - start;
        EXPECT_LT(elapsed, boundMs) << what << " held the host's thread for " << elapsed << " ms";
        return result;
    }

    // One right-click on file: what the host shows.
    std::wstring RightClick(ComPtr<IContextMenu>& handler, UniqueMenu& menu,
                            const std::wstring& file)
    {
        handler = Timed("creating and initialising the handler", CallBoundMs,
                        [&] { return NewHandler(file); });
        menu.Reset(CreatePopupMenu());
        AppendMenuW(menu.Get(), MF_STRING, 1, L"Open");
        const HRESULT result = Timed("QueryContextMenu", QueryBoundMs, [&] {
            return handler->QueryContextMenu(menu.Get(), 0, 100, 200, CMF_EXPLORE);
        });
        return Shown(menu.Get(), result);
    }

    static void Release(ComPtr<IContextMenu>& handler)
    {
        Timed("the release", CallBoundMs, [&] {
            handler.Reset();
            return 0;
        });
    }

    static std::unique_ptr<ComApartment> apartment;
    static std::unique_ptr<LoadedServer> server;
    PeerSections peer;
};

std::unique_ptr<ComApartment> HostileCompanionTest::apartment;
std::unique_ptr<LoadedServer> HostileCompanionTest::server;
} // namespace

TEST_F(HostileCompanionTest, EveryHostCallReturnsInTimeAndNoMenuIsAnotherFiles)
{
    const std::wstring files = MakeScratchDir(L"hostile-files");
    WriteTextFile(files + L"a.txt", L"a");
    WriteTextFile(files + L"b.txt", L"b");
    CompanionFolder companion(L"hostile-companion");
    const std::wstring reply = companion.WriteFile(L"reply.xml", FileNamingMenuReply);
    const std::wstring update = companion.WriteFile(L"update.xml", FileNamingUpdateReply);
    companion.Register();

    const Row rows[] = {
        {"echoes ACK after every acknowledgement and never clears it",
         {L"--reply " + reply, L"--echo-ack 1"},
         L"Open a.txt",
         true,
         0,
         L"",
         Then::SecondFile,
         L"Corvane (*)"},
        {"dies between the request and its reply",
         {L"--reply " + reply, L"--die-after-request 1"},
         L"Corvane (X)",
         false,
         0,
         L"",
         Then::Nothing,
         L""},
        {"dies between the first reply and an update",
         {L"--reply " + reply, L"--die-after-reply 1", L"--update " + update,
          L"--update-every-ms 200"},
         L"Open a.txt",
         true,
         500,
         L"",
         Then::Nothing,
         L""},
        {"floods updates while the menu is open and the host releases the handler",
         {L"--reply " + reply, L"--update " + update, L"--update-every-ms 0"},
         L"Open a.txt",
         true,
         800,
         L"Size of a.txt",
         Then::Nothing,
         L""},
        {"answers the first file 3.3 s late, then the second file is right-clicked",
         {L"--reply " + reply, L"--late-first-ms 3300"},
         L"Corvane (*)",
         false,
         0,
         L"",
         Then::SecondFileAfterUnreadReply,
         L"Open b.txt"},
        {"leaves an update nobody takes before the next right-click",
         {L"--reply " + reply, L"--update " + update, L"--update-once-after-ms 300"},
         L"Open a.txt",
         false,
         0,
         L"",
         Then::SecondFileAfterUnreadReply,
         L"Open b.txt"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        peer.ClearReceive();
        peer.ClearSend();
        companion.Configure(row.options);

        ComPtr<IContextMenu> handler;
        UniqueMenu menu;
        EXPECT_EQ(RightClick(handler, menu, files + L"a.txt"), row.firstSees);
        if (row.invoke)
        {
            CMINVOKECOMMANDINFO info{};
            info.cbSize = sizeof(info);
            info.lpVerb = MAKEINTRESOURCEA(1);
            EXPECT_EQ(
                Timed("InvokeCommand", CallBoundMs, [&] { return handler->InvokeCommand(&info); }),
                S_OK);
        }
        if (row.openMs != 0)
            Sleep(row.openMs);
        if (!row.updatedTo.empty())
        {
            EXPECT_EQ(EntryAt(GetSubMenu(menu.Get(), 1), 1).caption, row.updatedTo);
        }
        Release(handler);

        if (row.then == Then::SecondFileAfterUnreadReply)
        {
            EXPECT_TRUE(peer.WaitForRequest(
                [this](const std::wstring&) {
                    return std::wstring(peer.ReceiveUnits()).find(L"</LumoMessage>") !=
                           std::wstring::npos;
                },
                10000))
                << "no reply was left unread";
        }
        if (row.then != Then::Nothing)
        {
            ComPtr<IContextMenu> second;
            UniqueMenu secondMenu;
            EXPECT_EQ(RightClick(second, secondMenu, files + L"b.txt"), row.secondSees);
            Release(second);
        }

        // Explorer lets go: the unload query closes the link, and the DLL
        // agrees to go once every handler is released.
        EXPECT_EQ(Timed("DllCanUnloadNow", CallBoundMs, [] { return server->CanUnloadNow(); }),
                  S_OK);
        companion.Stop();
        EXPECT_EQ(companion.Log().find(L"OVERLAP"), std::wstring::npos) << Narrow(companion.Log());
    }
    companion.Unregister();
}
