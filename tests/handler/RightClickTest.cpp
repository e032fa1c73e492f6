// The whole right-click as Explorer drives it: the DLL loaded from the build,
// its class object, a real shell data object for real files, a real popup
// menu, and a real companion process started by the handler itself. The test
// plays the companion's replies through the sections.

#include "protocol/Protocol.h"
#include "link/MenuExchange.h"
#include "link/Messages.h"
#include "support/CompanionFolder.h"
#include "support/ErrorBoxCloser.h"
#include "support/IconFile.h"
#include "support/LoadedServer.h"
#include "support/MenuReader.h"
#include "support/PeerSections.h"
#include "support/TestPaths.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <shlobj.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
const wchar_t* const SixElementReply =
    L"<LumoMessage><Status>Success</Status>"
    L"<menubar value=\"Corvane\" enabled=\"true\">"
    L"<item value=\"A\" enabled=\"true\"><item value=\"A1\" enabled=\"true\"/>"
    L"<item value=\"A2\" enabled=\"false\"/></item>"
    L"<separator value=\"\" enabled=\"true\"/>"
    L"<item value=\"B\" enabled=\"true\"/>"
    L"</menubar></LumoMessage>";

const wchar_t* const BusyReply = L"<LumoMessage><Status>Busy</Status></LumoMessage>";

// The entry at position, which must be there.
MenuEntry ExistingEntryAt(HMENU menu, UINT position)
{
    const MenuEntry entry = EntryAt(menu, position);
    EXPECT_TRUE(entry.found) << "position " << position;
    return entry;
}

// A popup menu with one entry of the host's own, as Explorer's has many.
UniqueMenu HostMenu()
{
    UniqueMenu menu(CreatePopupMenu());
    AppendMenuW(menu.Get(), MF_STRING, 1, L"Open");
    return menu;
}

class RightClickTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        apartment = std::make_unique<ComApartment>();
        server = std::make_unique<LoadedServer>(LoadedServer::BuiltPath());
        ASSERT_TRUE(server->Loaded());
        companion = std::make_unique<CompanionFolder>(L"right-click");
        companion->Register();
    }

    static void TearDownTestSuite()
    {
        server->CanUnloadNow();
        companion->Unregister();
        companion.reset();
        server.reset();
        apartment.reset();
    }

    void SetUp() override
    {
        peer.ClearReceive();
        peer.ClearSend();
        files = MakeScratchDir(L"right-click-files");
        WriteTextFile(files + L"notes.txt", L"x");
        WriteTextFile(files + L"second.txt", L"y");
        WriteTextFile(files + L"a & b.txt", L"z");
    }

    void TearDown() override
    {
        // Every test ends as Explorer does when it lets go of the DLL: the
        // unload query closes the link and the companion leaves.
        CanUnloadNow();
        companion->WaitUntilStopped(5000);
    }

    // Without a selection the handler is not initialised at all.
    ComPtr<IContextMenu> NewHandler(const std::vector<std::wstring>& selection)
    {
        ComPtr<IContextMenu> menu =
            selection.empty() ? server->NewHandler() : server->NewHandlerFor(selection);
        EXPECT_TRUE(menu);
        return menu;
    }

    // Answers the next menu request with reply, as the companion would,
    // once ready holds (it is asked for up to 2.5 s, inside the handler's 3).
    std::thread ReplyToMenuRequest(const std::wstring& reply, std::function<bool()> ready = nullptr)
    {
        return std::thread([this, reply, ready] {
            if (peer.WaitForRequest(
                    [](const std::wstring& text) {
                        return text.find(L"<Command>GetMenu</Command>") != std::wstring::npos;
                    },
                    10000) &&
                (!ready || WaitUntil(ready, 2500)))
                peer.WriteReply(reply);
        });
    }

    // QueryContextMenu while the companion answers the request with reply.
    HRESULT QueryAnswered(IContextMenu* handler, HMENU menu, const std::wstring& reply,
                          UINT idCmdLast = 200, UINT indexMenu = 0)
    {
        std::thread replier = ReplyToMenuRequest(reply);
        const HRESULT hr = handler->QueryContextMenu(menu, indexMenu, 100, idCmdLast, CMF_EXPLORE);
        replier.join();
        return hr;
    }

    static HRESULT Invoke(IContextMenu* menu, const char* verb)
    {
        CMINVOKECOMMANDINFO info = {};
        info.cbSize = sizeof(info);
        info.lpVerb = verb;
        info.nShow = SW_SHOWNORMAL;
        return menu->InvokeCommand(&info);
    }

    static HRESULT CanUnloadNow() { return server->CanUnloadNow(); }

    static std::unique_ptr<ComApartment> apartment;
    static std::unique_ptr<LoadedServer> server;
    static std::unique_ptr<CompanionFolder> companion;
    PeerSections peer;
    std::wstring files;
};

std::unique_ptr<ComApartment> RightClickTest::apartment;
std::unique_ptr<LoadedServer> RightClickTest::server;
std::unique_ptr<CompanionFolder> RightClickTest::companion;
} // namespace

TEST_F(RightClickTest, FlagsDecideWhetherTheCompanionIsAsked)
{
    const struct
    {
        UINT flags;
        bool asks;
    } cases[] = {
        {CMF_NORMAL, false},
        {CMF_CANRENAME | CMF_VERBSONLY, false},
        {CMF_EXPLORE | CMF_VERBSONLY, false},
        {CMF_EXPLORE, true},
        {CMF_CANRENAME, true},
        // Looking for the default action, as a double-click does.
        {CMF_DEFAULTONLY, false},
        {CMF_EXPLORE | CMF_DEFAULTONLY, false},
        {CMF_CANRENAME | CMF_DEFAULTONLY, false},
        {CMF_EXPLORE | CMF_CANRENAME | CMF_DEFAULTONLY, false},
        {CMF_EXPLORE | CMF_DEFAULTONLY | CMF_VERBSONLY, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.flags);
        peer.ClearSend();
        peer.ClearReceive();
        ComPtr<IContextMenu> handler = NewHandler({files + L"notes.txt"});
        UniqueMenu menu = HostMenu();
        std::thread replier;
        if (c.asks)
            replier = ReplyToMenuRequest(BusyReply);
        HRESULT hr = handler->QueryContextMenu(menu.Get(), 0, 100, 200, c.flags);
        if (replier.joinable())
            replier.join();
        EXPECT_EQ(hr, MAKE_HRESULT(SEVERITY_SUCCESS, 0, c.asks ? 1 : 0));
        EXPECT_EQ(GetMenuItemCount(menu.Get()), c.asks ? 4 : 1);
        if (!c.asks)
        {
            EXPECT_EQ(peer.Request(), L"");
        }
    }
}

// What the host reads back from GetCommandString, for every kind of request,
// into a buffer it filled with a marker beforehand.
TEST_F(RightClickTest, CommandStringsAreEmptyAndValidationFollowsTheReportedCount)
{
    constexpr BYTE Marker = 0xAB;
    constexpr size_t BufferBytes = 64;
    enum class Answer
    {
        EmptyString, // S_OK and the empty string, or E_INVALIDARG without room
        Validation,  // S_OK for an offset below the reported count, else S_FALSE
        NotOurs,     // E_NOTIMPL, buffer untouched
    };
    const struct
    {
        UINT type;
        Answer answer;
    } types[] = {
        {GCS_VERBA, Answer::EmptyString},
        {GCS_HELPTEXTA, Answer::EmptyString},
        {GCS_VERBW, Answer::EmptyString},
        {GCS_HELPTEXTW, Answer::EmptyString},
        {GCS_VALIDATEA, Answer::Validation},
        {GCS_VALIDATEW, Answer::Validation},
        {GCS_VERBICONW, Answer::NotOurs},
        {3, Answer::NotOurs},
        {7, Answer::NotOurs},
    };
    const UINT sizes[] = {0, 1, 2, 16};
    const UINT_PTR offsets[] = {0, 1, 5, 6, 7, 65535, ~UINT_PTR(0)};

    auto check = [&](IContextMenu* handler, UINT reported) {
        for (const auto& t : types)
            for (UINT_PTR offset : offsets)
                for (bool nullBuffer : {false, true})
                    for (UINT cchMax : sizes)
                    {
                        SCOPED_TRACE(testing::Message()
                                     << "uType " << t.type << ", offset " << offset << ", "
                                     << (nullBuffer ? "null buffer" : "buffer") << ", cchMax "
                                     << cchMax << ", reported " << reported);
                        const size_t unit = (t.type & GCS_UNICODE) ? sizeof(WCHAR) : 1;
                        std::vector<BYTE> buffer(BufferBytes, Marker);
                        CHAR* name = nullBuffer ? nullptr : reinterpret_cast<CHAR*>(buffer.data());
                        const HRESULT hr =
                            handler->GetCommandString(offset, t.type, nullptr, name, cchMax);

                        const bool room = !nullBuffer && cchMax != 0;
                        switch (t.answer)
                        {
                        case Answer::EmptyString:
                            EXPECT_EQ(hr, room ? S_OK : E_INVALIDARG);
                            break;
                        case Answer::Validation:
                            EXPECT_EQ(hr, offset < reported ? S_OK : S_FALSE);
                            break;
                        case Answer::NotOurs:
                            EXPECT_EQ(hr, E_NOTIMPL);
                            break;
                        }
                        // A success with a buffer leaves a terminated string
                        // in the request's width; nothing else is written.
                        const size_t written = SUCCEEDED(hr) && room ? unit : 0;
                        for (size_t i = 0; i < written; ++i)
                            EXPECT_EQ(buffer[i], 0) << "byte " << i;
                        for (size_t i = written; i < BufferBytes; ++i)
                            EXPECT_EQ(buffer[i], Marker) << "byte " << i;
                    }
    };

    ComPtr<IContextMenu> handler = NewHandler({files + L"notes.txt"});
    check(handler.Get(), 0);

    UniqueMenu menu = HostMenu();
    ASSERT_EQ(QueryAnswered(handler.Get(), menu.Get(), SixElementReply),
              MAKE_HRESULT(SEVERITY_SUCCESS, 0, 6));
    EXPECT_TRUE(peer.WaitForAck(2000));
    check(handler.Get(), 6);

    // A later query that adds nothing takes the entries back from the host.
    UniqueMenu second = HostMenu();
    ASSERT_EQ(handler->QueryContextMenu(second.Get(), 0, 100, 200, CMF_DEFAULTONLY | CMF_EXPLORE),
              MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0));
    check(handler.Get(), 0);
}

TEST_F(RightClickTest, SixElementReplyAndCommandOffsets)
{
    ComPtr<IContextMenu> handler = NewHandler({files + L"notes.txt"});
    UniqueMenu menu = HostMenu();
    ASSERT_EQ(QueryAnswered(handler.Get(), menu.Get(), SixElementReply, 200, 7),
              MAKE_HRESULT(SEVERITY_SUCCESS, 0, 6));

    // Separator, the companion's entry and separator ahead of the host's own,
    // whatever indexMenu said.
    ASSERT_EQ(GetMenuItemCount(menu.Get()), 4);
    EXPECT_EQ(ExistingEntryAt(menu.Get(), 0).type, static_cast<UINT>(MFT_SEPARATOR));
    MenuEntry top = ExistingEntryAt(menu.Get(), 1);
    EXPECT_EQ(top.id, 100u);
    EXPECT_TRUE(top.submenu != nullptr);
    EXPECT_EQ(ExistingEntryAt(menu.Get(), 2).type, static_cast<UINT>(MFT_SEPARATOR));
    EXPECT_EQ(ExistingEntryAt(menu.Get(), 3).id, 1u);
    HMENU sub = GetSubMenu(menu.Get(), 1);
    EXPECT_EQ(ExistingEntryAt(sub, 0).id, 101u);
    EXPECT_EQ(ExistingEntryAt(GetSubMenu(sub, 0), 1).id, 103u);
    EXPECT_EQ(ExistingEntryAt(sub, 2).id, 105u);
    EXPECT_TRUE(peer.WaitForAck(2000));

    // One command after another: each is sent once the one before has
    // stood its grace period. An offset beyond the six entries names none of
    // them and sends nothing.
    const struct
    {
        UINT offset;
        HRESULT result;
        const wchar_t* standing;
    } commands[] = {
        {3, S_OK, L"3"}, {0, S_OK, L"0"}, {6, E_INVALIDARG, L"0"}, {65535, E_INVALIDARG, L"0"}};
    for (const auto& c : commands)
    {
        EXPECT_EQ(Invoke(handler.Get(), MAKEINTRESOURCEA(c.offset)), c.result);
        EXPECT_EQ(peer.Request(), std::wstring(L"<LumoClientMessage><Command>") + c.standing +
                                      L"</Command></LumoClientMessage>");
    }
}

// Two windows' menus in one process: once the second has asked the companion
// for its menu, the first one's offsets would name the second's entries, so
// its command is refused and nothing is written; the menu asked for last
// sends its own.
TEST_F(RightClickTest, ACommandFromAMenuAnotherWindowHasAskedPastSendsNothing)
{
    ComPtr<IContextMenu> first = NewHandler({files + L"notes.txt"});
    UniqueMenu firstMenu = HostMenu();
    ASSERT_EQ(QueryAnswered(first.Get(), firstMenu.Get(), SixElementReply),
              MAKE_HRESULT(SEVERITY_SUCCESS, 0, 6));
    ASSERT_TRUE(peer.WaitForAck(2000));
    WriteTextFile(files + L"other.txt", L"w");
    ComPtr<IContextMenu> second = NewHandler({files + L"other.txt"});
    UniqueMenu secondMenu = HostMenu();
    ASSERT_EQ(QueryAnswered(second.Get(), secondMenu.Get(), SixElementReply),
              MAKE_HRESULT(SEVERITY_SUCCESS, 0, 6));
    ASSERT_TRUE(peer.WaitForAck(2000));

    EXPECT_EQ(Invoke(first.Get(), MAKEINTRESOURCEA(3)), MenuNotServedError);
    EXPECT_EQ(peer.Request(), AcknowledgementText);
    EXPECT_EQ(Invoke(second.Get(), MAKEINTRESOURCEA(3)), S_OK);
    EXPECT_EQ(peer.Request(), CommandRequest(3));
}

TEST_F(RightClickTest, AfterAnyInvokeCommandTheObjectAddsNothing)
{
    const char* verbs[] = {"open", MAKEINTRESOURCEA(2)};
    for (const char* verb : verbs)
    {
        // A handler that has built no menu has no command to send.
        peer.ClearSend();
        ComPtr<IContextMenu> handler = NewHandler({files + L"notes.txt"});
        EXPECT_EQ(Invoke(handler.Get(), verb),
                  IS_INTRESOURCE(verb) ? MenuNotServedError : E_INVALIDARG);
        EXPECT_EQ(peer.Request(), L"");
        UniqueMenu menu = HostMenu();
        EXPECT_EQ(handler->QueryContextMenu(menu.Get(), 0, 100, 200, CMF_EXPLORE),
                  MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0));
        EXPECT_EQ(GetMenuItemCount(menu.Get()), 1);
        EXPECT_EQ(peer.Request(), L"");
    }
}

TEST_F(RightClickTest, SilentCompanionGivesTheRunningPlaceholder)
{
    ComPtr<IContextMenu> handler = NewHandler({files + L"notes.txt"});
    UniqueMenu menu = HostMenu();
    EXPECT_EQ(handler->QueryContextMenu(menu.Get(), 0, 40, 200, CMF_EXPLORE),
              MAKE_HRESULT(SEVERITY_SUCCESS, 0, 1));
    ASSERT_EQ(GetMenuItemCount(menu.Get()), 4);
    MenuEntry placeholder = ExistingEntryAt(menu.Get(), 1);
    EXPECT_EQ(placeholder.caption, L"Corvane (*)");
    EXPECT_EQ(placeholder.id, 40u);
    EXPECT_EQ(placeholder.state & MFS_GRAYED, static_cast<UINT>(MFS_GRAYED));
    EXPECT_FALSE(placeholder.submenu != nullptr);
    EXPECT_EQ(ExistingEntryAt(menu.Get(), 0).type, static_cast<UINT>(MFT_SEPARATOR));
    EXPECT_EQ(ExistingEntryAt(menu.Get(), 2).type, static_cast<UINT>(MFT_SEPARATOR));
    // Not acknowledged: the request is still the last text sent.
    EXPECT_NE(peer.Request().find(L"<Command>GetMenu</Command>"), std::wstring::npos);
}

TEST_F(RightClickTest, MissingCompanionGivesTheNotRunningPlaceholder)
{
    companion->HideExecutable();
    ComPtr<IContextMenu> handler = NewHandler({files + L"notes.txt"});
    UniqueMenu menu = HostMenu();
    EXPECT_EQ(handler->QueryContextMenu(menu.Get(), 0, 40, 200, CMF_EXPLORE),
              MAKE_HRESULT(SEVERITY_SUCCESS, 0, 1));
    companion->RestoreExecutable();
    EXPECT_EQ(ExistingEntryAt(menu.Get(), 1).caption, L"Corvane (X)");
}

TEST_F(RightClickTest, OnlyTheFirstSelectedPathIsSentUnchanged)
{
    ComPtr<IContextMenu> handler = NewHandler({files + L"a & b.txt", files + L"second.txt"});
    UniqueMenu menu = HostMenu();
    const std::wstring request = MenuRequest((files + L"a & b.txt").c_str()) + L"\n";
    // The reply waits until the companion, which the handler may just have
    // started, has logged the request: the acknowledgement that follows the
    // reply replaces the request in the section.
    std::thread replier = ReplyToMenuRequest(
        BusyReply, [&] { return companion->Log().find(request) != std::wstring::npos; });
    EXPECT_EQ(handler->QueryContextMenu(menu.Get(), 0, 100, 200, CMF_EXPLORE),
              MAKE_HRESULT(SEVERITY_SUCCESS, 0, 1));
    replier.join();
    EXPECT_TRUE(peer.WaitForAck(2000));
    const std::wstring log = companion->Log();
    EXPECT_NE(log.find(request), std::wstring::npos) << std::string(log.begin(), log.end());
    EXPECT_EQ(log.find(L"second.txt"), std::wstring::npos);
}

TEST_F(RightClickTest, WithoutAPathNothingIsAsked)
{
    ComPtr<IContextMenu> handler = NewHandler({});
    UniqueMenu menu = HostMenu();
    EXPECT_EQ(handler->QueryContextMenu(menu.Get(), 0, 100, 200, CMF_EXPLORE),
              MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0));
    EXPECT_EQ(GetMenuItemCount(menu.Get()), 1);
    EXPECT_EQ(peer.Request(), L"");
}

TEST_F(RightClickTest, AnInvalidReplyLeavesTheHostMenuAsItWasAndIsAcknowledged)
{
    const wchar_t* invalid[] = {
        L"<LumoMessage><Status>Success</Status><menubar value=\"M\" enabled=\"true\">"
        L"<item value=\"A\" enabled=\"true\"/>stray text</menubar></LumoMessage>",
        L"<LumoMessage><Status>Success</Status><menubar value=\"M\" enabled=\"true\">"
        L"</LumoMessage>",
    };
    for (const wchar_t* reply : invalid)
    {
        SCOPED_TRACE(std::string(reply, reply + wcslen(reply)));
        peer.ClearSend();
        ComPtr<IContextMenu> handler = NewHandler({files + L"notes.txt"});
        UniqueMenu menu = HostMenu();
        EXPECT_EQ(QueryAnswered(handler.Get(), menu.Get(), reply),
                  MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0));
        ASSERT_EQ(GetMenuItemCount(menu.Get()), 1);
        EXPECT_EQ(ExistingEntryAt(menu.Get(), 0).id, 1u);
        EXPECT_TRUE(peer.WaitForAck(2000));
    }
}

// A "Success" reply without a menubar is an update of a menu that is no
// longer shown, not an answer: it is set aside unacknowledged and the wait
// goes on, for the real answer or, without one, to the placeholder. It never
// yields a result that adds nothing.
TEST_F(RightClickTest, AnUpdateReplyIsNoAnswer)
{
    const std::wstring update = L"<LumoMessage><Status>Success</Status></LumoMessage>";
    for (const bool answeredAfter : {true, false})
    {
        SCOPED_TRACE(answeredAfter ? "the answer follows" : "no answer follows");
        peer.ClearSend();
        peer.ClearReceive();
        ComPtr<IContextMenu> handler = NewHandler({files + L"notes.txt"});
        UniqueMenu menu = HostMenu();
        std::thread companionSide([&] {
            if (!peer.WaitForRequest(
                    [](const std::wstring& text) {
                        return text.find(L"<Command>GetMenu</Command>") != std::wstring::npos;
                    },
                    10000))
                return;
            peer.WriteReply(update);
            // Set aside by the handler, not acknowledged: the request stays.
            WaitUntil([&] { return peer.ReceiveUnits()[0] == L'\0'; }, 10000, 5);
            if (answeredAfter)
                peer.WriteReply(SixElementReply);
        });
        const HRESULT result = handler->QueryContextMenu(menu.Get(), 0, 100, 200, CMF_EXPLORE);
        companionSide.join();
        if (answeredAfter)
        {
            EXPECT_EQ(result, MAKE_HRESULT(SEVERITY_SUCCESS, 0, 6));
            EXPECT_TRUE(peer.WaitForAck(2000));
        }
        else
        {
            EXPECT_EQ(result, MAKE_HRESULT(SEVERITY_SUCCESS, 0, 1));
            EXPECT_EQ(ShownCaption(menu.Get()), L"Corvane (*)");
            EXPECT_NE(peer.Request().find(L"GetMenu"), std::wstring::npos);
        }
    }
}

// The box's message loop lets the host call back into the handler on the same
// thread; by then the reply must be taken, so that nobody can take it again.
TEST_F(RightClickTest, AnErrorStatusIsShownOnlyOnceTheReplyIsAcknowledged)
{
    std::atomic<bool> acknowledgedWhileShown{false};
    ErrorBoxCloser closer([&] { acknowledgedWhileShown = peer.IsAcknowledged(); });
    ComPtr<IContextMenu> handler = NewHandler({files + L"notes.txt"});
    UniqueMenu menu = HostMenu();
    EXPECT_EQ(QueryAnswered(handler.Get(), menu.Get(),
                            L"<LumoMessage><Status>No such file</Status></LumoMessage>"),
              MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0));
    const std::vector<SeenErrorBox> boxes = closer.Stop();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"No such file");
    EXPECT_TRUE(acknowledgedWhileShown.load()) << "the box came before the acknowledgement";
    EXPECT_EQ(GetMenuItemCount(menu.Get()), 1);
}

// The build is the class's own virtual, in the slot after GetCommandString;
// called on its own it knows no host range and leaves nothing out.
struct ContextMenuWithBuild : IContextMenu
{
    virtual UINT BuildMenuFromReply(HMENU hostMenu, UINT firstCommandId) = 0;
};

TEST_F(RightClickTest, BuildMenuFromReplyOnItsOwnInsertsTheWholeTree)
{
    // A right-click whose reply builds nothing opens the link and starts no
    // update thread, which would take the next reply for itself.
    ComPtr<IContextMenu> handler = NewHandler({files + L"notes.txt"});
    UniqueMenu first = HostMenu();
    ASSERT_EQ(QueryAnswered(handler.Get(), first.Get(),
                            L"<LumoMessage><Status>Success</Status><menubar value=\"M\" "
                            L"enabled=\"true\"></LumoMessage>"),
              MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0));
    ASSERT_TRUE(peer.WaitForAck(2000));

    peer.WriteReply(SixElementReply);
    UniqueMenu menu = HostMenu();
    auto* build = static_cast<ContextMenuWithBuild*>(handler.Get());
    EXPECT_EQ(build->BuildMenuFromReply(menu.Get(), 100), 6u);
    ASSERT_EQ(GetMenuItemCount(menu.Get()), 4);
    HMENU sub = GetSubMenu(menu.Get(), 1);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(GetMenuItemCount(sub), 3);
    EXPECT_EQ(GetMenuItemCount(GetSubMenu(sub, 0)), 2);
}

TEST_F(RightClickTest, EntriesBeyondTheHostsRangeAreLeftOut)
{
    ComPtr<IContextMenu> handler = NewHandler({files + L"notes.txt"});
    UniqueMenu menu = HostMenu();
    EXPECT_EQ(QueryAnswered(handler.Get(), menu.Get(), SixElementReply, 102),
              MAKE_HRESULT(SEVERITY_SUCCESS, 0, 3));
    HMENU sub = GetSubMenu(menu.Get(), 1);
    ASSERT_NE(sub, nullptr);
    // A (101) with A1 (102) only; A2, the separator and B lie beyond 102.
    EXPECT_EQ(GetMenuItemCount(sub), 1);
    EXPECT_EQ(GetMenuItemCount(GetSubMenu(sub, 0)), 1);
    EXPECT_EQ(ExistingEntryAt(GetSubMenu(sub, 0), 0).id, 102u);
}

TEST_F(RightClickTest, UnloadQueryClosesTheLinkAndTheNextRightClickOpensItAgain)
{
    ComPtr<IContextMenu> handler = NewHandler({files + L"notes.txt"});
    UniqueMenu menu = HostMenu();
    ASSERT_EQ(QueryAnswered(handler.Get(), menu.Get(), SixElementReply),
              MAKE_HRESULT(SEVERITY_SUCCESS, 0, 6));
    EXPECT_TRUE(peer.WaitForAck(2000));

    // The object is alive, so the DLL stays; the link is closed all the same.
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    EXPECT_EQ(peer.Request(), UnloadRequest);
    EXPECT_TRUE(companion->WaitUntilStopped(5000));

    // This companion left on the unload request, and with it the one
    // process that knew the menu: the user's pick after the close is
    // refused, writes nothing and starts no companion.
    EXPECT_EQ(Invoke(handler.Get(), MAKEINTRESOURCEA(4)), CompanionGoneError);
    EXPECT_EQ(peer.Request(), UnloadRequest);
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    EXPECT_TRUE(companion->WaitUntilStopped(5000));

    peer.ClearSend();
    ComPtr<IContextMenu> next = NewHandler({files + L"second.txt"});
    UniqueMenu nextMenu = HostMenu();
    EXPECT_EQ(QueryAnswered(next.Get(), nextMenu.Get(), BusyReply),
              MAKE_HRESULT(SEVERITY_SUCCESS, 0, 1));
    EXPECT_TRUE(companion->WaitUntilRunning(5000));

    handler.Reset();
    next.Reset();
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

// A companion that stays after the unload request still knows the menu: the
// user's pick after the close opens the link again and reaches it.
TEST_F(RightClickTest, APickAfterTheUnloadQueryReachesTheCompanionThatStayed)
{
    companion->Configure({L"--ignore-unload 1"});
    ComPtr<IContextMenu> handler = NewHandler({files + L"notes.txt"});
    UniqueMenu menu = HostMenu();
    ASSERT_EQ(QueryAnswered(handler.Get(), menu.Get(), SixElementReply),
              MAKE_HRESULT(SEVERITY_SUCCESS, 0, 6));
    EXPECT_TRUE(peer.WaitForAck(2000));
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    EXPECT_EQ(peer.Request(), UnloadRequest);

    EXPECT_EQ(Invoke(handler.Get(), MAKEINTRESOURCEA(4)), S_OK);
    EXPECT_EQ(peer.Request(), CommandRequest(4));
    handler.Reset();
    companion->Stop();
    companion->Configure({});
}

TEST_F(RightClickTest, LiveUpdateReachesTheOpenMenuAndEndsWithTheObject)
{
    ComPtr<IContextMenu> handler = NewHandler({files + L"notes.txt"});
    UniqueMenu menu = HostMenu();
    ASSERT_EQ(QueryAnswered(handler.Get(), menu.Get(), SixElementReply),
              MAKE_HRESULT(SEVERITY_SUCCESS, 0, 6));
    ASSERT_TRUE(peer.WaitForAck(2000));
    peer.ClearSend();

    // B is offset 5 inside the menubar (offset 0).
    peer.WriteReply(L"<LumoMessage><Status>Success</Status><x menuID=\"0\">"
                    L"<item menuID=\"5\" value=\"B, ready\" enabled=\"false\"/></x></LumoMessage>");
    ASSERT_TRUE(peer.WaitForAck(3000));
    MenuEntry b = ExistingEntryAt(GetSubMenu(menu.Get(), 1), 2);
    EXPECT_EQ(b.caption, L"B, ready");
    EXPECT_EQ(b.id, 105u);
    EXPECT_EQ(b.state & MFS_GRAYED, static_cast<UINT>(MFS_GRAYED));

    // Releasing the object ends the update thread, so the DLL may go.
    handler.Reset();
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

// An entry the reply names an icon for shows its bitmap, an update keeps it,
// and it is gone once the host has let go of the handler.
TEST_F(RightClickTest, EntriesShowTheirIconsUntilTheHandlerIsReleased)
{
    const std::wstring icon = files + L"tool.ico";
    ASSERT_TRUE(WriteTestIcon(icon));
    ComPtr<IContextMenu> handler = NewHandler({files + L"notes.txt"});
    UniqueMenu menu = HostMenu();
    ASSERT_EQ(QueryAnswered(handler.Get(), menu.Get(),
                            L"<LumoMessage><Status>Success</Status>"
                            L"<menubar value=\"Corvane\" enabled=\"true\">"
                            L"<item value=\"A\" enabled=\"true\" icon=\"" +
                                icon +
                                L"\"/><item value=\"B\" enabled=\"true\"/>"
                                L"</menubar></LumoMessage>"),
              MAKE_HRESULT(SEVERITY_SUCCESS, 0, 3));
    ASSERT_TRUE(peer.WaitForAck(2000));
    auto bitmapOf = [&](UINT id) {
        MENUITEMINFOW item{};
        item.cbSize = sizeof(item);
        item.fMask = MIIM_BITMAP;
        return GetMenuItemInfoW(menu.Get(), id, FALSE, &item) ? item.hbmpItem : nullptr;
    };
    const HBITMAP bitmap = bitmapOf(101);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmapOf(102), nullptr);

    peer.ClearSend();
    peer.WriteReply(L"<LumoMessage><Status>Success</Status><x menuID=\"0\">"
                    L"<item menuID=\"1\" value=\"A, ready\" enabled=\"true\"/></x></LumoMessage>");
    ASSERT_TRUE(peer.WaitForAck(3000));
    EXPECT_EQ(ExistingEntryAt(GetSubMenu(menu.Get(), 1), 0).caption, L"A, ready");
    EXPECT_EQ(bitmapOf(101), bitmap);

    handler.Reset();
    EXPECT_EQ(GetObjectType(bitmap), 0u) << "the bitmap outlived the handler";
}
