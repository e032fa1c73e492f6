// The packaged command as Explorer's first menu drives it: created through an
// in-process registration of its class, asked with the shell's own item
// arrays, against real companion processes that answer, stay silent, answer
// late, die or echo. Every call Explorer waits for must come back within its
// bound: the command's budget for the slow state, and a wide margin over it
// for the companion's process start and the run-time, never more.

#include "command/LumoExplorerCommand.h"
#include "identifiers/Identifiers.h"
#include "link/MenuExchange.h"
#include "protocol/CompanionState.h"
#include "link/LinkLimits.h"
#include "support/CompanionFolder.h"
#include "support/ErrorBoxCloser.h"
#include "support/HandlerRegistration.h"
#include "support/IconFile.h"
#include "support/LoadedServer.h"
#include "support/MenuReader.h"
#include "support/PeerSections.h"
#include "support/ReplyText.h"
#include "support/ShellSelection.h"
#include "support/TestPaths.h"
#include "support/TestText.h"
#include "support/WaitUntil.h"
#include "tools/CommandWalk.h"
#include "tools/ShellItems.h"

#include <gtest/gtest.h>

#include <oleidl.h>
#include <shlobj.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
// The slow state's bound: the budget, and time for a companion process that
// is started by the call itself and for Wine.
constexpr ULONGLONG SlowStateBoundMs = CommandMenuReplyLimitMs + 1500;

// Walked depth first from the menubar, this reply gives eleven entries: Corvane 0, Open 1,
// separator 2, Size 3, Checksums 4, SHA-256 5, MD5 6, More 7, Deeper 8, Deepest 9, Last 10.
// Several tests use these positions and the count 11 as plain numbers, so an entry added here
// shifts them.
const std::wstring TreeReply =
    ReplyText(L"Success",
              MenuElement(L"menubar", L"Corvane", L"true",
                          MenuElement(L"item", L"Open %FILE%", L"true") +
                              MenuElement(L"separator", L"", L"true") +
                              MenuElement(L"item", L"Size", L"false") +
                              MenuElement(L"item", L"Checksums", L"true",
                                          MenuElement(L"item", L"SHA-256", L"true") +
                                              MenuElement(L"item", L"MD5", L"false")) +
                              MenuElement(L"item", L"More", L"true",
                                          MenuElement(L"item", L"Deeper", L"true",
                                                      MenuElement(L"item", L"Deepest", L"true"))) +
                              MenuElement(L"item", L"Last", L"true")));

// A site as the classic menu gives a packaged command: one that exposes the
// window of the menu's owner. Without a window it is only an object.
class Site : public IOleWindow
{
  public:
    explicit Site(HWND siteWindow) : window(siteWindow) {}
    virtual ~Site() = default;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        // The condition on the window is what tells the two kinds of site apart: with a null
        // window, IOleWindow is refused with E_NOINTERFACE while IUnknown is still answered.
        if (IsEqualIID(iid, IID_IUnknown) || (window != nullptr && IsEqualIID(iid, IID_IOleWindow)))
        {
            *out = static_cast<IOleWindow*>(this);
            // The pointer handed out carries a reference, so References() comes back to zero only
            // when each successful query has been matched by a Release.
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
    // Counts down without deleting, because the tests keep their sites on the stack. A count of
    // zero means that nobody holds the site, not that it is gone.
    STDMETHODIMP_(ULONG) Release() override { return --references; }
    STDMETHODIMP GetWindow(HWND* windowOut) override
    {
        *windowOut = window;
        return S_OK;
    }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    ULONG References() const { return references; }

  private:
    HWND window;
    // Starts at zero rather than one: the test that owns the object is not counted, just those who
    // were handed a pointer to it.
    ULONG references = 0;
};

// The window a classic menu belongs to.
struct OwnerWindow
{
    // A popup without WS_VISIBLE, so a real window handle exists but nothing appears on the
    // screen. Creation can fail, which leaves handle null for the test to check.
    OwnerWindow()
        : handle(CreateWindowW(L"STATIC", L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                               nullptr, nullptr))
    {
    }
    ~OwnerWindow()
    {
        if (handle != nullptr)
            DestroyWindow(handle);
    }
    // A copy would destroy the same window a second time.
    OwnerWindow(const OwnerWindow&) = delete;
    OwnerWindow& operator=(const OwnerWindow&) = delete;

    HWND handle;
};

// The apartment, the scratch files, the companion's folder and the registration are made once for
// the suite, while each test starts the companion anew with its own options. A test therefore
// calls StartCompanion first, then marks the log with Logged(), and only then creates and walks a
// command.
class ExplorerCommandTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        // Comes first, as the COM calls of the tests need an initialised apartment on this thread.
        apartment = std::make_unique<ComApartment>();
        files = MakeScratchDir(L"command-files");
        WriteTextFile(files + L"a.txt", L"a");
        WriteTextFile(files + L"b.txt", L"b");
        WriteTextFile(files + L"report.rvzdocument", L"d");
        companion = std::make_unique<CompanionFolder>(L"command-companion");
        companion->Register();
        // The outcome is kept rather than checked here, so that SetUp fails each test by name when
        // the class could not be registered.
        registered = RegisterCommandAt(LoadedServer::BuiltPath());
    }

    static void TearDownTestSuite()
    {
        companion.reset();
        UnregisterCommand();
        // Has COM let go of in-process servers that are no longer in use while the apartment still
        // exists; the apartment itself is closed last.
        CoFreeUnusedLibraries();
        apartment.reset();
    }

    void SetUp() override { ASSERT_TRUE(registered); }

    // A companion with these options, running and ready before the call that
    // asks it: the budget is for its answer, not for its process start.
    static void StartCompanion(const std::vector<std::wstring>& options)
    {
        // The old companion has to be gone before the section is cleared, or it could write into
        // it again.
        companion->Stop();
        // A companion that echoed the acknowledgement left it standing in
        // the receive section; a new one starts from a clear section.
        PeerSections().ClearReceive();
        const std::wstring ready = companion->Dir() + L"ready.txt";
        // A ready file left by the previous start would end the wait below at once, before the new
        // process is up.
        DeleteFileW(ready.c_str());
        std::vector<std::wstring> all = options;
        // The path is fresh information for the companion, which reports through this file that it
        // is ready. The options have to be written by Configure before the process starts.
        all.push_back(L"--ready " + ready);
        companion->Configure(all);
        std::wstring commandLine = L"\"" + companion->Dir() + L"RaVedozud.exe\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        // CreateProcessW may write into its command line, hence the modifiable string instead of a
        // literal. With no application name given, the quotes keep a folder with spaces in one
        // piece.
        ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   companion->Dir().c_str(), &startup, &process));
        // Closing the handles does not end the process; the companion goes on running until Stop
        // is called on its folder object.
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        // Waits up to ten seconds for the file to have content, not merely to exist. The ASSERT
        // macros work only in functions that return void, which is why this helper returns nothing
        // and the ones below use EXPECT.
        ASSERT_TRUE(WaitUntil([&] { return !ReadTextFile(ready).empty(); }, 10000));
    }

    static std::wstring ReplyFile(const std::wstring& text)
    {
        return companion->WriteFile(L"reply.xml", text);
    }

    static ComPtr<IExplorerCommand> NewCommand()
    {
        ComPtr<IExplorerCommand> command;
        // Goes through the registration made for the suite, as a caller that knows just the class
        // identifier would. The tests that need the module itself use LoadedServer instead.
        EXPECT_EQ(CoCreateInstance(CLSID_LumoExplorerCommand, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IExplorerCommand, command.PutVoid()),
                  S_OK);
        return command;
    }

    // Keeps the order of names, which matters because the command asks about the first item alone.
    static ComPtr<IShellItemArray> Items(const std::vector<std::wstring>& names)
    {
        std::wstring error;
        ComPtr<IShellItemArray> items = ShellItems(names, error);
        EXPECT_TRUE(items) << Narrow(error);
        return items;
    }

    // The walk as Explorer makes it, with the time the slow state took.
    static CommandWalk Walk(IExplorerCommand* command, IShellItemArray* items)
    {
        // Expects the quick state to be pending and the slow one to be asked for after it. A
        // command that settles its state in the quick call, as under a site with a window, cannot
        // go through here and has to be asked directly. The slow result and state are left to the
        // caller.
        CommandWalk walk = WalkCommand(command, items);
        EXPECT_EQ(walk.quickResult, E_PENDING);
        EXPECT_TRUE(walk.askedSlowly);
        EXPECT_LT(walk.slowMs, SlowStateBoundMs);
        return walk;
    }

    // What the companion logged from logged on: the requests since then.
    static std::wstring RequestsSince(size_t logged) { return companion->Log().substr(logged); }
    // A position in the log, to be taken before the call under test. Reading from it later gives
    // the requests added since, each ended by a newline; a mark beyond the log's end would make
    // substr throw.
    static size_t Logged() { return companion->Log().size(); }

    // Held by pointer so that TearDownTestSuite decides when they go, instead of leaving COM and
    // the companion to the destruction of statics at process exit.
    static std::unique_ptr<ComApartment> apartment;
    static std::unique_ptr<CompanionFolder> companion;
    static std::wstring files;
    static bool registered;
};

std::unique_ptr<ComApartment> ExplorerCommandTest::apartment;
std::unique_ptr<CompanionFolder> ExplorerCommandTest::companion;
std::wstring ExplorerCommandTest::files;
bool ExplorerCommandTest::registered = false;

// The menu request for the file as the classic handler sends it.
std::wstring MenuRequestFor(const std::wstring& path)
{
    // Holds no newline of its own: the log ends each request with one, so the tests append it when
    // they compare.
    return L"<LumoClientMessage><Command>GetMenu</Command><File>" + path +
           L"</File></LumoClientMessage>";
}

std::wstring CommandRequestFor(unsigned offset)
{
    // The offset is written in decimal: the offset 5 gives a Command element with the text 5.
    return L"<LumoClientMessage><Command>" + std::to_wstring(offset) +
           L"</Command></LumoClientMessage>";
}

// The classic menu's offset of the entry with caption, searched depth first.
bool ClassicOffsetOf(HMENU menu, const std::wstring& caption, UINT first, UINT& offset)
{
    // GetMenuItemCount gives -1 for a handle that is no menu, and the loop then does not run.
    for (int position = 0; position < GetMenuItemCount(menu); ++position)
    {
        const MenuEntry entry = EntryAt(menu, static_cast<UINT>(position));
        // The check against first keeps the unsigned subtraction from wrapping. With first 100, an
        // entry with the identifier 105 has the offset 5.
        if (entry.caption == caption && entry.id >= first)
        {
            offset = entry.id - first;
            return true;
        }
        // The submenu is searched before the next entry of this level, so of two equal captions
        // the first in depth-first order wins.
        if (entry.submenu != nullptr && ClassicOffsetOf(entry.submenu, caption, first, offset))
            return true;
    }
    return false;
}
} // namespace

TEST_F(ExplorerCommandTest, TheTreeComesFromTheSameRequestWithSeparatorsDisabledEntriesAndNesting)
{
    StartCompanion({L"--reply " + ReplyFile(TreeReply)});
    const size_t logged = Logged();
    ComPtr<IExplorerCommand> command = NewCommand();
    ComPtr<IShellItemArray> items = Items({files + L"a.txt"});
    const CommandWalk walk = Walk(command.Get(), items.Get());
    EXPECT_EQ(walk.slowResult, S_OK);
    EXPECT_EQ(walk.slowState, static_cast<EXPCMDSTATE>(ECS_ENABLED));
    EXPECT_EQ(RequestsSince(logged), MenuRequestFor(files + L"a.txt") + L"\n");

    struct Expected
    {
        int depth;
        const wchar_t* title;
        EXPCMDFLAGS flags;
        EXPCMDSTATE state;
    };
    const Expected expected[] = {
        {0, L"Corvane", ECF_HASSUBCOMMANDS, ECS_ENABLED},
        {1, L"Open a.txt", ECF_DEFAULT, ECS_ENABLED},
        {1, L"", ECF_ISSEPARATOR, ECS_ENABLED},
        {1, L"Size", ECF_DEFAULT, ECS_DISABLED},
        {1, L"Checksums", ECF_HASSUBCOMMANDS, ECS_ENABLED},
        {2, L"SHA-256", ECF_DEFAULT, ECS_ENABLED},
        {2, L"MD5", ECF_DEFAULT, ECS_DISABLED},
        {1, L"More", ECF_HASSUBCOMMANDS, ECS_ENABLED},
        {2, L"Deeper", ECF_HASSUBCOMMANDS, ECS_ENABLED},
        {3, L"Deepest", ECF_DEFAULT, ECS_ENABLED},
        {1, L"Last", ECF_DEFAULT, ECS_ENABLED},
    };
    ASSERT_EQ(walk.entries.size(), std::size(expected));
    for (size_t i = 0; i < walk.entries.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(walk.entries[i].depth, expected[i].depth);
        EXPECT_EQ(walk.entries[i].title, expected[i].title);
        EXPECT_EQ(walk.entries[i].flags, expected[i].flags);
        EXPECT_EQ(walk.entries[i].state, expected[i].state);
    }

    // Leaves have no subcommands; the canonical name is the class's own.
    ComPtr<IEnumExplorerCommand> none;
    EXPECT_EQ(walk.entries[1].command->EnumSubCommands(none.Put()), E_NOTIMPL);
    EXPECT_FALSE(none);
    GUID name = GUID_NULL;
    EXPECT_EQ(command->GetCanonicalName(&name), S_OK);
    EXPECT_TRUE(IsEqualGUID(name, CLSID_LumoExplorerCommand));
}

// Another menu's request ends the updates of the menu asked before it: what
// the companion writes from then on is for the newer menu, and only its tree
// changes.
TEST_F(ExplorerCommandTest, AnotherMenusRequestEndsTheEarlierCommandsUpdates)
{
    const std::wstring update = ReplyText(
        L"Success", UpdateGroupElement(L"0", UpdatedItemElement(L"3", L"Size of %FILE%", L"true")));
    StartCompanion({L"--reply " + ReplyFile(TreeReply),
                    L"--update " + companion->WriteFile(L"update.xml", update),
                    L"--update-once-after-ms 800"});
    ComPtr<IShellItemArray> aItems = Items({files + L"a.txt"});
    ComPtr<IShellItemArray> bItems = Items({files + L"b.txt"});
    ComPtr<IExplorerCommand> first = NewCommand();
    const CommandWalk firstWalk = Walk(first.Get(), aItems.Get());
    ComPtr<IExplorerCommand> second = NewCommand();
    const CommandWalk secondWalk = Walk(second.Get(), bItems.Get());
    ASSERT_EQ(firstWalk.entries.size(), 11u);
    ASSERT_EQ(secondWalk.entries.size(), 11u);

    const auto titleOf = [](IExplorerCommand* entry, IShellItemArray* items) {
        LPWSTR title = nullptr;
        std::wstring text;
        if (SUCCEEDED(entry->GetTitle(items, &title)) && title != nullptr)
            text = title;
        CoTaskMemFree(title);
        return text;
    };
    IExplorerCommand* const secondSize = secondWalk.entries[3].command.Get();
    EXPECT_TRUE(
        WaitUntil([&] { return titleOf(secondSize, bItems.Get()) == L"Size of b.txt"; }, 5000));
    EXPECT_EQ(titleOf(firstWalk.entries[3].command.Get(), aItems.Get()), L"Size");
}

// The command shows the companion's own icon, the first in its executable,
// found from the classic class's registration as the companion is; the
// subcommands show none, as the classic menu's entries.
TEST_F(ExplorerCommandTest, TheCommandShowsTheCompanionsIconAndSubcommandsWithoutOneNone)
{
    StartCompanion({L"--reply " + ReplyFile(TreeReply)});
    ComPtr<IExplorerCommand> command = NewCommand();
    ComPtr<IShellItemArray> items = Items({files + L"a.txt"});
    LPWSTR icon = nullptr;
    // Before any answer too: the icon does not depend on the menu.
    ASSERT_EQ(command->GetIcon(items.Get(), &icon), S_OK);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(std::wstring(icon), companion->Dir() + L"RaVedozud.exe,0");
    CoTaskMemFree(icon);

    const CommandWalk walk = Walk(command.Get(), items.Get());
    ASSERT_GT(walk.entries.size(), 1u);
    icon = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(walk.entries[1].command->GetIcon(items.Get(), &icon), E_NOTIMPL);
    EXPECT_EQ(icon, nullptr);

    // Without a usable registration there is no icon to name.
    companion->Unregister();
    icon = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(command->GetIcon(items.Get(), &icon), E_FAIL);
    EXPECT_EQ(icon, nullptr);
    companion->Register();
    EXPECT_EQ(command->GetIcon(items.Get(), nullptr), E_POINTER);
}

// Icons the reply names: the top command shows the menubar's own when it has
// one, a subcommand its own; an icon that cannot be read is no icon.
TEST_F(ExplorerCommandTest, TheCommandAndItsSubcommandsShowTheIconsTheReplyNames)
{
    const std::wstring icon = files + L"tool.ico";
    ASSERT_TRUE(WriteTestIcon(icon));
    // The reference companion carries one icon, resource 1.
    const std::wstring executable = BinDir() + L"RaVedozud.exe";
    auto withIcon = [](const std::wstring& caption, const std::wstring& location) {
        return L"<item value=\"" + caption + L"\" enabled=\"true\" icon=\"" + location + L"\"/>";
    };
    StartCompanion({L"--reply " +
                    ReplyFile(ReplyText(L"Success", L"<menubar value=\"Corvane\" enabled=\"true\" "
                                                    L"icon=\"" +
                                                        icon + L"\">" + withIcon(L"Own", icon) +
                                                        withIcon(L"Resource", executable + L",-1") +
                                                        withIcon(L"Missing", files + L"none.ico") +
                                                        withIcon(L"No index", executable + L",9") +
                                                        MenuElement(L"item", L"Plain", L"true") +
                                                        L"</menubar>"))});
    ComPtr<IExplorerCommand> command = NewCommand();
    ComPtr<IShellItemArray> items = Items({files + L"a.txt"});
    const CommandWalk walk = Walk(command.Get(), items.Get());
    ASSERT_EQ(walk.entries.size(), 6u);
    const struct
    {
        size_t entry;
        HRESULT result;
        std::wstring location;
    } cases[] = {
        {0, S_OK, icon},     {1, S_OK, icon},     {2, S_OK, executable + L",-1"},
        {3, E_NOTIMPL, L""}, {4, E_NOTIMPL, L""}, {5, E_NOTIMPL, L""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Narrow(walk.entries[c.entry].title));
        // Asked twice: the second answer comes from what the first found.
        for (int asked = 0; asked < 2; ++asked)
        {
            LPWSTR shown = reinterpret_cast<LPWSTR>(1);
            EXPECT_EQ(walk.entries[c.entry].command->GetIcon(items.Get(), &shown), c.result);
            EXPECT_EQ(shown != nullptr ? std::wstring(shown) : L"", c.location);
            CoTaskMemFree(shown);
        }
    }
}

// While Explorer holds the command, the companion's updates for its
// conversation reach the tree: the entry's title and state change where
// Explorer reads them, on the subcommand it already holds. Once the command
// and its subcommands are released, nothing in the process takes the
// companion's further replies.
// The Windows 11 menu's slow state and its subcommands' updates go the same
// way as the classic menu's: with a companion that signals its writes (as
// the kit does) the answer is taken the moment it is written, well before
// the first look 100 ms after the request, and the live entry changes; with
// one that does not, the answer is found at that look.
TEST_F(ExplorerCommandTest, TheSlowStateTakesASignalledAnswerAtOnceAndAnyOtherAtTheLook)
{
    const std::wstring update = ReplyText(
        L"Success", UpdateGroupElement(L"0", UpdatedItemElement(L"3", L"Size of %FILE%", L"true")));
    for (const bool signals : {false, true})
    {
        SCOPED_TRACE(signals ? "signals" : "never signals");
        std::vector<std::wstring> options = {L"--reply " + ReplyFile(TreeReply),
                                             L"--update " +
                                                 companion->WriteFile(L"update.xml", update),
                                             L"--update-once-after-ms 0", L"--ignore-unload 1"};
        if (signals)
            options.push_back(L"--kit-features " + std::to_wstring(CompanionFeatureSignals));
        StartCompanion(options);
        unsigned beforeTheFirstLook = 0;
        for (int i = 0; i < 5; ++i)
        {
            ComPtr<IExplorerCommand> command = NewCommand();
            ComPtr<IShellItemArray> items = Items({files + L"a.txt"});
            const CommandWalk walk = Walk(command.Get(), items.Get());
            ASSERT_EQ(walk.entries.size(), 11u);
            if (!signals)
            {
                EXPECT_GE(walk.slowMs, ReplyLookMs - 5) << "an answer nobody signalled was early";
            }
            beforeTheFirstLook += walk.slowMs < ReplyLookMs - 10;
            IExplorerCommand* const size = walk.entries[3].command.Get();
            EXPECT_TRUE(WaitUntil(
                [&] {
                    LPWSTR title = nullptr;
                    const bool changed = SUCCEEDED(size->GetTitle(items.Get(), &title)) &&
                                         title != nullptr &&
                                         std::wstring(title) == L"Size of a.txt";
                    CoTaskMemFree(title);
                    return changed;
                },
                5000));
        }
        // A loaded machine may slow one call or two past the look.
        if (signals)
        {
            EXPECT_GE(beforeTheFirstLook, 3u) << "the signalled answers waited for the look";
        }
    }
    companion->Stop();
}

TEST_F(ExplorerCommandTest, ALiveEntryChangesWhileExplorerHoldsTheCommand)
{
    const std::wstring update = ReplyText(
        L"Success", UpdateGroupElement(L"0", UpdatedItemElement(L"3", L"Size of %FILE%", L"true") +
                                                 UpdatedItemElement(L"1", L"Opened", L"false")));
    StartCompanion({L"--reply " + ReplyFile(TreeReply),
                    L"--update " + companion->WriteFile(L"update.xml", update),
                    L"--update-once-after-ms 300"});
    ComPtr<IExplorerCommand> command = NewCommand();
    ComPtr<IShellItemArray> items = Items({files + L"a.txt"});
    CommandWalk walk = Walk(command.Get(), items.Get());
    ASSERT_EQ(walk.entries.size(), 11u);
    IExplorerCommand* const size = walk.entries[3].command.Get();
    IExplorerCommand* const open = walk.entries[1].command.Get();
    EXPECT_EQ(walk.entries[3].title, L"Size");
    EXPECT_EQ(walk.entries[3].state, static_cast<EXPCMDSTATE>(ECS_DISABLED));

    const auto titleOf = [&](IExplorerCommand* entry) {
        LPWSTR title = nullptr;
        std::wstring text;
        if (SUCCEEDED(entry->GetTitle(items.Get(), &title)) && title != nullptr)
            text = title;
        CoTaskMemFree(title);
        return text;
    };
    const auto stateOf = [&](IExplorerCommand* entry) {
        EXPCMDSTATE state = ECS_HIDDEN;
        entry->GetState(items.Get(), FALSE, &state);
        return state;
    };
    EXPECT_TRUE(WaitUntil([&] { return titleOf(size) == L"Size of a.txt"; }, 5000))
        << Narrow(titleOf(size));
    EXPECT_EQ(stateOf(size), static_cast<EXPCMDSTATE>(ECS_ENABLED));
    EXPECT_EQ(titleOf(open), L"Opened");
    EXPECT_EQ(stateOf(open), static_cast<EXPCMDSTATE>(ECS_DISABLED));
    // The rest of the tree is as it was; a new walk of the held command
    // shows the same.
    EXPECT_EQ(titleOf(command.Get()), L"Corvane");
    EXPECT_EQ(titleOf(walk.entries[4].command.Get()), L"Checksums");
    ComPtr<IEnumExplorerCommand> children;
    ASSERT_EQ(command->EnumSubCommands(children.Put()), S_OK);
    ComPtr<IExplorerCommand> first;
    ULONG fetched = 0;
    ASSERT_EQ(children->Next(1, first.Put(), &fetched), S_OK);
    EXPECT_EQ(titleOf(first.Get()), L"Opened");
    // Invoking the changed entry follows its new state: disabled, it sends
    // nothing.
    EXPECT_EQ(open->Invoke(items.Get(), nullptr), E_UNEXPECTED);

    // Released, the command's updates stop: a further reply stays
    // unacknowledged.
    first.Reset();
    children.Reset();
    walk.entries.clear();
    command.Reset();
    companion->Stop();
    PeerSections peer;
    peer.ClearSend();
    peer.WriteReply(update);
    EXPECT_FALSE(peer.WaitForAck(1000)) << "a released command's updates went on";
    peer.ClearReceive();
}

TEST_F(ExplorerCommandTest, InvokeSendsTheOffsetTheClassicMenuSendsForTheSameEntry)
{
    StartCompanion({L"--reply " + ReplyFile(TreeReply), L"--ignore-unload 1"});
    const std::wstring file = files + L"a.txt";
    LoadedServer server(LoadedServer::BuiltPath());
    ASSERT_TRUE(server.Loaded());

    for (const wchar_t* caption : {L"Open a.txt", L"SHA-256", L"Deepest", L"Last"})
    {
        SCOPED_TRACE(Narrow(caption));
        // The classic menu first, as "Show more options" shows it.
        ComPtr<IContextMenu> handler = server.NewHandler();
        ASSERT_TRUE(handler);
        ComPtr<IShellExtInit> init;
        ASSERT_EQ(handler.As(IID_IShellExtInit, init), S_OK);
        ComPtr<IDataObject> data = ShellSelection({file});
        ASSERT_EQ(init->Initialize(nullptr, data.Get(), nullptr), S_OK);
        UniqueMenu menu(CreatePopupMenu());
        ASSERT_GT(HRESULT_CODE(handler->QueryContextMenu(menu.Get(), 0, 100, 200, CMF_EXPLORE)), 0);
        UINT classicOffset = 0;
        ASSERT_TRUE(ClassicOffsetOf(menu.Get(), caption, 100, classicOffset));
        size_t logged = Logged();
        CMINVOKECOMMANDINFO invoke{};
        invoke.cbSize = sizeof(invoke);
        invoke.lpVerb = MAKEINTRESOURCEA(classicOffset);
        EXPECT_EQ(handler->InvokeCommand(&invoke), S_OK);
        ASSERT_TRUE(WaitUntil([&] { return !RequestsSince(logged).empty(); }, 5000));
        const std::wstring classicSent = RequestsSince(logged);
        EXPECT_EQ(classicSent, CommandRequestFor(classicOffset) + L"\n");

        // Then the Windows 11 menu for the same file and the same reply.
        ComPtr<IExplorerCommand> command = NewCommand();
        ComPtr<IShellItemArray> items = Items({file});
        const CommandWalk walk = Walk(command.Get(), items.Get());
        const int index = FindByCaption(walk, caption);
        ASSERT_GE(index, 0);
        EXPECT_EQ(static_cast<UINT>(index), classicOffset);
        logged = Logged();
        const ULONGLONG start = GetTickCount64();
        EXPECT_EQ(walk.entries[static_cast<size_t>(index)].command->Invoke(items.Get(), nullptr),
                  S_OK);
        EXPECT_LT(GetTickCount64() - start, 1000u) << "Invoke waits for nothing";
        ASSERT_TRUE(WaitUntil([&] { return !RequestsSince(logged).empty(); }, 5000));
        EXPECT_EQ(RequestsSince(logged), classicSent);
        // The Windows 11 menu asked the companion after the classic one: the
        // classic menu's offsets no longer name its entries.
        logged = Logged();
        EXPECT_EQ(handler->InvokeCommand(&invoke), MenuNotServedError);
        Sleep(200);
        EXPECT_EQ(RequestsSince(logged), L"");
        handler.Reset();
    }
}

// Once the companion's process that served the menu has ended, its entries
// refuse as the classic menu's do, with the error that says so, and write
// nothing.
TEST_F(ExplorerCommandTest, AnEntryOfAMenuWhoseCompanionHasEndedSendsNothing)
{
    StartCompanion({L"--reply " + ReplyFile(TreeReply), L"--ignore-unload 1"});
    ComPtr<IExplorerCommand> command = NewCommand();
    ComPtr<IShellItemArray> items = Items({files + L"a.txt"});
    const CommandWalk walk = Walk(command.Get(), items.Get());
    const int index = FindByCaption(walk, L"SHA-256");
    ASSERT_GE(index, 0);
    companion->Stop();
    PeerSections peer;
    peer.ClearSend();
    EXPECT_EQ(walk.entries[static_cast<size_t>(index)].command->Invoke(items.Get(), nullptr),
              CompanionGoneError);
    EXPECT_EQ(peer.Request(), L"");
}

TEST_F(ExplorerCommandTest, EntriesNobodyCanPickSendNothing)
{
    StartCompanion({L"--reply " + ReplyFile(TreeReply)});
    ComPtr<IExplorerCommand> command = NewCommand();
    ComPtr<IShellItemArray> items = Items({files + L"a.txt"});
    const CommandWalk walk = Walk(command.Get(), items.Get());
    // Secures the fixed positions used below.
    ASSERT_EQ(walk.entries.size(), 11u);
    const size_t logged = Logged();
    // The top entry and one with subcommands, a separator, a disabled entry.
    for (size_t index : {0u, 4u, 2u, 3u})
    {
        SCOPED_TRACE(index);
        EXPECT_EQ(walk.entries[index].command->Invoke(items.Get(), nullptr), E_UNEXPECTED);
    }
    // There is no event to wait for when nothing should come, so a wrongly sent request gets 200
    // ms to reach the log before the check.
    Sleep(200);
    EXPECT_EQ(RequestsSince(logged), L"");
}

TEST_F(ExplorerCommandTest, TheQuickStateIsPendingAndAsksNobody)
{
    StartCompanion({L"--reply " + ReplyFile(TreeReply)});
    const size_t logged = Logged();
    ComPtr<IExplorerCommand> command = NewCommand();
    ComPtr<IShellItemArray> items = Items({files + L"a.txt"});
    // Starts from the values that would be wrong, so a call that returned E_PENDING without
    // writing the state would fail the check below.
    EXPCMDSTATE state = ECS_HIDDEN | ECS_DISABLED;
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(command->GetState(items.Get(), FALSE, &state), E_PENDING);
    EXPECT_LT(GetTickCount64() - start, 500u);
    EXPECT_EQ(state, static_cast<EXPCMDSTATE>(ECS_ENABLED))
        << "never a guess of hidden or disabled";
    // Nothing is known yet, so there is nothing to show.
    LPWSTR title = nullptr;
    EXPECT_EQ(command->GetTitle(items.Get(), &title), E_FAIL);
    EXPECT_EQ(title, nullptr);
    // Starts as the wrong answer too: before the slow state has been asked there are no known
    // entries, and the flags must not promise any.
    EXPCMDFLAGS flags = ECF_HASSUBCOMMANDS;
    EXPECT_EQ(command->GetFlags(&flags), S_OK);
    EXPECT_EQ(flags, static_cast<EXPCMDFLAGS>(ECF_DEFAULT));
    ComPtr<IEnumExplorerCommand> children;
    EXPECT_EQ(command->EnumSubCommands(children.Put()), E_NOTIMPL);
    // A missing out pointer is reported as an error and takes precedence over the pending answer.
    EXPECT_EQ(command->GetState(items.Get(), FALSE, nullptr), E_POINTER);
    Sleep(200);
    EXPECT_EQ(RequestsSince(logged), L"");
}

TEST_F(ExplorerCommandTest, OnlyTheFirstItemsPathIsAskedAbout)
{
    StartCompanion({L"--reply " + ReplyFile(TreeReply)});
    const size_t logged = Logged();
    ComPtr<IExplorerCommand> command = NewCommand();
    ComPtr<IShellItemArray> items = Items({files + L"b.txt", files + L"a.txt"});
    DWORD count = 0;
    ASSERT_EQ(items->GetCount(&count), S_OK);
    // Without two items in the array the test would prove nothing about which of them is chosen.
    ASSERT_EQ(count, 2u);
    const CommandWalk walk = Walk(command.Get(), items.Get());
    ASSERT_GT(walk.entries.size(), 1u);
    EXPECT_EQ(walk.entries[1].title, L"Open b.txt");
    // One request that names b.txt: the second item neither replaces the first nor causes a
    // request of its own.
    EXPECT_EQ(RequestsSince(logged), MenuRequestFor(files + L"b.txt") + L"\n");
}

TEST_F(ExplorerCommandTest, WithoutAnEligibleFileSystemPathTheCommandIsHiddenAndNobodyIsAsked)
{
    StartCompanion({L"--reply " + ReplyFile(TreeReply)});
    // A file type the system perceives as a document.
    UniqueKey type;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L".rvzdocument", 0, nullptr, 0, KEY_WRITE, nullptr,
                              type.Put(), nullptr),
              ERROR_SUCCESS);
    const wchar_t perceived[] = L"document";
    // The size of the array counts bytes and includes the terminating zero, as a REG_SZ value
    // needs: nine characters of two bytes make 18.
    RegSetValueExW(type.Get(), L"PerceivedType", 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(perceived), sizeof(perceived));

    const size_t logged = Logged();
    std::wstring error;
    const struct
    {
        const char* what;
        ComPtr<IShellItemArray> items;
        bool hasItems;
    } rows[] = {
        {"no item array", nullptr, false},
        {"the computer, which has no file-system path",
         ShellItems({L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}"}, error), true},
        {"a document", ShellItems({files + L"report.rvzdocument"}, error), true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Tells the row that wants no array from one whose array could not be built; the latter
        // would be hidden for the wrong reason.
        ASSERT_EQ(static_cast<bool>(row.items), row.hasItems);
        ComPtr<IExplorerCommand> command = NewCommand();
        // Walk also checks the quick state here, so even a missing array is answered with
        // E_PENDING first and hidden only by the slow call.
        const CommandWalk walk = Walk(command.Get(), row.items.Get());
        EXPECT_EQ(walk.slowResult, S_OK);
        EXPECT_EQ(walk.slowState, static_cast<EXPCMDSTATE>(ECS_HIDDEN));
        EXPECT_TRUE(walk.entries.empty());
    }
    // The handle is closed before its key is deleted, and the key is removed so that the file type
    // does not stay registered after the test.
    type.Reset();
    RegDeleteKeyW(HKEY_CLASSES_ROOT, L".rvzdocument");
    Sleep(200);
    EXPECT_EQ(RequestsSince(logged), L"");
}

TEST_F(ExplorerCommandTest, ACompanionWithoutAMenuHidesTheCommandWithinTheBudget)
{
    const std::wstring reply = ReplyFile(TreeReply);
    // In the first three rows a companion is running but gives no usable answer in time; in the
    // last there is no executable to start. The expected outcome is the same, so the command
    // reports S_OK with a hidden state and not an error.
    const struct
    {
        const char* what;
        std::vector<std::wstring> options;
        bool startedByTheTest;
    } rows[] = {
        {"silent", {}, true},
        {"answers 1.6 s late", {L"--reply " + reply, L"--late-first-ms 1600"}, true},
        {"dies between the request and its reply",
         {L"--reply " + reply, L"--die-after-request 1"},
         true},
        {"not installed", {}, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        if (row.startedByTheTest)
            StartCompanion(row.options);
        else
        {
            // Stopped before its file is hidden, as a process that is already running could still
            // answer without it.
            companion->Stop();
            companion->HideExecutable();
        }
        ComPtr<IExplorerCommand> command = NewCommand();
        ComPtr<IShellItemArray> items = Items({files + L"a.txt"});
        const CommandWalk walk = Walk(command.Get(), items.Get());
        EXPECT_EQ(walk.slowResult, S_OK);
        EXPECT_EQ(walk.slowState, static_cast<EXPCMDSTATE>(ECS_HIDDEN));
        EXPECT_TRUE(walk.entries.empty());
        // StartCompanion launches this very executable, so it has to be back before the next
        // start.
        if (!row.startedByTheTest)
            companion->RestoreExecutable();
    }
    // The late answer still stands in the receive section; the next
    // right-click is not fooled by it.
    StartCompanion({L"--reply " + reply});
    ComPtr<IExplorerCommand> command = NewCommand();
    ComPtr<IShellItemArray> items = Items({files + L"b.txt"});
    const CommandWalk walk = Walk(command.Get(), items.Get());
    ASSERT_GT(walk.entries.size(), 1u);
    EXPECT_EQ(walk.entries[1].title, L"Open b.txt");
}

TEST_F(ExplorerCommandTest, AnEchoingCompanionNeverHoldsTheMenuBeyondTheBudget)
{
    StartCompanion({L"--reply " + ReplyFile(TreeReply), L"--echo-ack 1"});
    // Both files are asked through the same running companion, so the second walk meets whatever
    // the first exchange left behind. The state is not checked, just the result and, inside Walk,
    // the time bound.
    for (const wchar_t* file : {L"a.txt", L"b.txt"})
    {
        SCOPED_TRACE(Narrow(file));
        ComPtr<IExplorerCommand> command = NewCommand();
        ComPtr<IShellItemArray> items = Items({files + file});
        const CommandWalk walk = Walk(command.Get(), items.Get());
        EXPECT_EQ(walk.slowResult, S_OK);
    }
}

TEST_F(ExplorerCommandTest, BusyShowsTheDisabledEntryAndOtherStatusesHideItWithoutABox)
{
    // The title counts only in the rows that stay visible; a hidden command has no entries to
    // compare it with.
    const struct
    {
        const char* what;
        std::wstring reply;
        EXPCMDSTATE state;
        const wchar_t* title;
    } rows[] = {
        {"busy", ReplyText(L"Busy"), ECS_DISABLED, L"Corvane"},
        {"an error status", ReplyText(L"The file is locked"), ECS_HIDDEN, L""},
        {"not well-formed", L"<LumoMessage><Status>Success</Status></LumoMessag></LumoMessage>",
         ECS_HIDDEN, L""},
        {"a disabled menubar without entries",
         ReplyText(L"Success", MenuElement(L"menubar", L"Corvane", L"false")), ECS_DISABLED,
         L"Corvane"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        StartCompanion({L"--reply " + ReplyFile(row.reply)});
        // Set up before the command is asked, so that a box raised during the walk is seen; Stop
        // then hands over what was found, which must be nothing.
        ErrorBoxCloser boxes;
        ComPtr<IExplorerCommand> command = NewCommand();
        ComPtr<IShellItemArray> items = Items({files + L"a.txt"});
        const CommandWalk walk = Walk(command.Get(), items.Get());
        EXPECT_EQ(walk.slowState, row.state);
        if (row.state == ECS_HIDDEN)
        {
            EXPECT_TRUE(walk.entries.empty());
        }
        else
        {
            // The top entry stands alone and carries the default flags, so the menu shows a single
            // greyed entry and no empty submenu. Invoking it is refused just as for a disabled
            // entry deeper down.
            ASSERT_EQ(walk.entries.size(), 1u);
            EXPECT_EQ(walk.entries[0].title, row.title);
            EXPECT_EQ(walk.entries[0].flags, static_cast<EXPCMDFLAGS>(ECF_DEFAULT));
            EXPECT_EQ(command->Invoke(items.Get(), nullptr), E_UNEXPECTED);
        }
        EXPECT_TRUE(boxes.Stop().empty());
    }
}

TEST_F(ExplorerCommandTest, InTheClassicMenuWhoseSiteHasAWindowTheCommandHidesItself)
{
    StartCompanion({L"--reply " + ReplyFile(TreeReply)});
    const OwnerWindow window;
    ASSERT_NE(window.handle, nullptr);
    // Both sites are declared outside the block below, so the command that holds pointers to them
    // is released while they still exist.
    Site classic(window.handle);
    Site plain(nullptr);
    const size_t logged = Logged();
    {
        ComPtr<IExplorerCommand> command = NewCommand();
        ComPtr<IObjectWithSite> withSite;
        ASSERT_EQ(command.As(IID_IObjectWithSite, withSite), S_OK);
        ComPtr<IUnknown> site;
        // Before a site has been set there is none to query, which is reported as E_FAIL.
        EXPECT_EQ(withSite->GetSite(IID_IUnknown, site.PutVoid()), E_FAIL);
        ASSERT_EQ(withSite->SetSite(&classic), S_OK);
        ASSERT_EQ(withSite->GetSite(IID_IOleWindow, site.PutVoid()), S_OK);
        // Gives back the reference that GetSite handed out; with it still held, the count checked
        // below could not reach zero.
        site.Reset();
        ComPtr<IShellItemArray> items = Items({files + L"a.txt"});
        // Asked directly instead of through Walk, since here the quick call already has the final
        // answer: S_OK and hidden, with nothing left pending.
        for (BOOL slow : {FALSE, TRUE})
        {
            EXPCMDSTATE state = ECS_ENABLED;
            EXPECT_EQ(command->GetState(items.Get(), slow, &state), S_OK);
            EXPECT_EQ(state, static_cast<EXPCMDSTATE>(ECS_HIDDEN));
        }
        // A site without a window is the first menu's: asked as usual.
        ASSERT_EQ(withSite->SetSite(&plain), S_OK);
        // Setting another site has to release the one before it.
        EXPECT_EQ(classic.References(), 0u);
        const CommandWalk walk = Walk(command.Get(), items.Get());
        EXPECT_EQ(walk.entries.size(), 11u);
        // A null site releases the current one without a replacement, which the count after the
        // block confirms.
        ASSERT_EQ(withSite->SetSite(nullptr), S_OK);
    }
    EXPECT_EQ(plain.References(), 0u);
    // Three states were asked for a file, two of them under the classic site, and a single request
    // was sent: the one for the site without a window.
    EXPECT_EQ(RequestsSince(logged), MenuRequestFor(files + L"a.txt") + L"\n");
}

TEST_F(ExplorerCommandTest, TheEnumeratorHandsOutFetchesSkipsResetsAndClones)
{
    StartCompanion({L"--reply " + ReplyFile(TreeReply)});
    ComPtr<IExplorerCommand> command = NewCommand();
    ComPtr<IShellItemArray> items = Items({files + L"a.txt"});
    const CommandWalk walk = Walk(command.Get(), items.Get());
    ASSERT_EQ(walk.entries.size(), 11u);
    ComPtr<IEnumExplorerCommand> children;
    ASSERT_EQ(command->EnumSubCommands(children.Put()), S_OK);

    // The text is copied before the title is freed. A title that is null reads as an empty string,
    // and CoTaskMemFree accepts null.
    auto titleOf = [&](IExplorerCommand* child) {
        LPWSTR title = nullptr;
        child->GetTitle(items.Get(), &title);
        std::wstring text = title != nullptr ? title : L"";
        CoTaskMemFree(title);
        return text;
    };
    IExplorerCommand* got[4] = {};
    // Starts at a value no call can give here, so a count that was not written would show.
    ULONG fetched = 99;
    ASSERT_EQ(children->Next(4, got, &fetched), S_OK);
    ASSERT_EQ(fetched, 4u);
    EXPECT_EQ(titleOf(got[0]), L"Open a.txt");
    EXPECT_EQ(titleOf(got[3]), L"Checksums");
    // The raw pointers belong to the caller of Next, which has to release each of them. The array
    // is filled anew by the next call, so the old values are not used again.
    for (IExplorerCommand*& child : got)
        child->Release();
    // The menubar has six direct children: four went out above, so the enumerator gives the
    // remaining two and says S_FALSE because fewer came than were asked for.
    ASSERT_EQ(children->Next(4, got, &fetched), S_FALSE) << "two are left";
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(titleOf(got[1]), L"Last");
    got[0]->Release();
    got[1]->Release();
    EXPECT_EQ(children->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    // The count may be left out only when a single entry is asked for, as the clone does below;
    // otherwise the caller could not know how many pointers to release.
    EXPECT_EQ(children->Next(2, got, nullptr), E_INVALIDARG);

    EXPECT_EQ(children->Reset(), S_OK);
    EXPECT_EQ(children->Skip(4), S_OK);
    ComPtr<IEnumExplorerCommand> clone;
    // A clone starts at the position of its source: after skipping four, its first entry is the
    // fifth child, More.
    ASSERT_EQ(children->Clone(clone.Put()), S_OK);
    ComPtr<IExplorerCommand> fifth;
    ASSERT_EQ(clone->Next(1, fifth.Put(), nullptr), S_OK);
    EXPECT_EQ(titleOf(fifth.Get()), L"More");
    // The original still stands after the fourth child with two left, so three cannot be skipped.
    EXPECT_EQ(children->Skip(3), S_FALSE);
}

TEST_F(ExplorerCommandTest, TheModuleUnloadsOnlyOnceEveryCommandObjectIsGone)
{
    StartCompanion({L"--reply " + ReplyFile(TreeReply), L"--ignore-unload 1"});
    LoadedServer server(LoadedServer::BuiltPath());
    ASSERT_TRUE(server.Loaded());
    // The starting point: without it, an S_FALSE further down could come from an object left over
    // from elsewhere.
    ASSERT_EQ(server.CanUnloadNow(), S_OK);
    ComPtr<IExplorerCommand> deepest;
    {
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(
            server.GetClassObject(CLSID_LumoExplorerCommand, IID_IClassFactory, factory.PutVoid()),
            S_OK);
        ComPtr<IExplorerCommand> command;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IExplorerCommand, command.PutVoid()), S_OK);
        // With the factory gone, the S_FALSE below is owed to the command object alone.
        factory.Reset();
        EXPECT_EQ(server.CanUnloadNow(), S_FALSE);
        ComPtr<IShellItemArray> items = Items({files + L"a.txt"});
        const CommandWalk walk = Walk(command.Get(), items.Get());
        ASSERT_EQ(walk.entries.size(), 11u);
        // Position 9 is Deepest, three levels down. The copy takes a reference of its own, and the
        // end of the block then releases the top command, the items and the other entries of the
        // walk.
        deepest = walk.entries[9].command;
    }
    // A subcommand alone keeps the module, and its whole tree, alive.
    EXPECT_EQ(server.CanUnloadNow(), S_FALSE);
    LPWSTR title = nullptr;
    // The title is read after its parents were released, and without an item array, so the entry
    // must not depend on either.
    ASSERT_EQ(deepest->GetTitle(nullptr, &title), S_OK);
    EXPECT_STREQ(title, L"Deepest");
    CoTaskMemFree(title);
    deepest.Reset();
    EXPECT_EQ(server.CanUnloadNow(), S_OK);
}
