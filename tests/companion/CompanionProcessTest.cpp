// The real companion process against the handler's own channel class: the
// requests the handler sends, the turn-taking over the receive section, live
// updates, commands, and a clean stop.

#include "RunningCompanion.h"

#include "link/DesktopChannel.h"
#include "link/Messages.h"
#include "support/Installation.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <string>

namespace
{
// The handler's side of one exchange: wait for a complete reply and copy it.
std::wstring WaitForReplyText(DesktopChannel& channel, double seconds = 10)
{
    // Any non-zero result, a timeout included, becomes an empty string, so callers test for L""
    // both when a reply must come and when none may. The reply stays in the section: the caller
    // has to acknowledge it before the next one can come.
    if (channel.WaitForReply(ReplyClosingTag, seconds) != 0)
        return {};
    UniqueBstr text(channel.ReadReply());
    return text.Text();
}

// Reads what the receive section holds at this moment, without waiting. An emptied section gives
// an empty string, which the polling loops below wait for.
std::wstring ReceiveText(const DesktopChannel& channel)
{
    UniqueBstr text(channel.ReadReply());
    return text.Text();
}

// For a .txt file both sections apply and their entries follow one another under the title,
// numbered in order with a submenu counted before its contents: Corvane 0, Copy path 1, Size 2,
// Sums 3, SHA-256 4.
const wchar_t* const LiveDefinition = L"title \"Corvane\"\n"
                                      L"files *\n"
                                      L"item \"Copy path\" copy-path\n"
                                      L"item \"Size\" size\n"
                                      L"files .txt\n"
                                      L"submenu \"Sums\"\n"
                                      L"item \"SHA-256\" sha256\n"
                                      L"end\n";

const wchar_t* const HelloSha256 =
    L"2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

size_t Count(const std::wstring& text, const std::wstring& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}
} // namespace

// Follows one menu from start to end: the first reply shows the live entries grayed as
// "working...", updates then fill them in by offset, and a command uses the finished value.
TEST(CompanionProcess, AnswersAMenuRequestAndUpdatesItsLiveEntries)
{
    DesktopChannel channel;
    RunningCompanion companion(L"companion-live", LiveDefinition);
    const std::wstring file = companion.Dir() + L"a & b.txt";
    WriteTextFile(file, L"hello");
    ASSERT_TRUE(companion.Start());

    channel.Send(MenuRequest(file.c_str()).c_str());
    const std::wstring first = WaitForReplyText(channel);
    EXPECT_EQ(first, L"<LumoMessage><Status>Success</Status>"
                     L"<menubar value=\"Corvane\" enabled=\"true\">"
                     L"<item value=\"Copy path\" enabled=\"true\"/>"
                     L"<item value=\"Size: working...\" enabled=\"false\"/>"
                     L"<item value=\"Sums\" enabled=\"true\">"
                     L"<item value=\"SHA-256: working...\" enabled=\"false\"/></item>"
                     L"</menubar></LumoMessage>");
    // The updates are ready at once, but the section stays the handler's
    // until it acknowledges.
    Sleep(300);
    EXPECT_EQ(ReceiveText(channel), first);
    channel.Acknowledge();

    // Size (offset 2, in the top submenu) and checksum (offset 4, in the
    // submenu owned by offset 3) may come in one update or in two.
    std::wstring updates;
    // Stops as soon as an update for offset 4 has arrived and otherwise waits once more. The texts
    // are joined, so the checks below need not know which update carried which entry.
    for (int i = 0; i < 2 && updates.find(L"menuID=\"4\"") == std::wstring::npos; ++i)
    {
        updates += WaitForReplyText(channel);
        channel.Acknowledge();
    }
    EXPECT_NE(updates.find(L"<submenu menuID=\"0\"><item menuID=\"2\" value=\"Size: 5 bytes\" "
                           L"enabled=\"true\"/></submenu>"),
              std::wstring::npos)
        << updates;
    EXPECT_NE(updates.find(L"<submenu menuID=\"3\"><item menuID=\"4\" value=\"SHA-256: "
                           L"2cf24dba5fb0a30e...\" enabled=\"true\"/></submenu>"),
              std::wstring::npos)
        << updates;

    // Offset 4 is the checksum entry. The menu shows only its first 16 digits and dots, while the
    // log has all 64, so the full value is looked for there.
    channel.Send(CommandRequest(4).c_str());
    EXPECT_TRUE(companion.WaitForLog(
        L"command 4 \"SHA-256\": " + std::wstring(HelloSha256) + L" for " + file, 10000))
        << companion.Log();

    // The log is read after the stop so that the companion's last line is in it; "stopped" and its
    // line break make up the nine units compared at the end.
    EXPECT_EQ(companion.Stop(), 0);
    EXPECT_EQ(companion.ExitCode(), 0u);
    const std::wstring log = companion.Log();
    EXPECT_NE(log.find(L"menu request: " + file + L"\r\n"), std::wstring::npos) << log;
    EXPECT_EQ(log.substr(log.size() - 9), L"stopped\r\n");
}

// The action's own arguments come first and the chosen path is added after them. argv_echo takes
// the first as its output file and writes the rest, so its text shows just what the companion
// added.
TEST(CompanionProcess, RunsTheConfiguredProgramWithThePathAsOneArgument)
{
    DesktopChannel channel;
    const std::wstring dir = MakeScratchDir(L"companion-run");
    const std::wstring output = dir + L"argv.txt";
    const std::wstring definition = L"title \"T\"\nfiles *\nitem \"Echo\" run \"" + BinDir() +
                                    L"argv_echo.exe\" \"" + output + L"\"\n";
    RunningCompanion companion(L"companion-run-app", definition.c_str());
    const std::wstring folder = dir + L"odd & [dir] 100%";
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring file = folder + L"\\it's ^x^ & y, z;=.bin";
    WriteTextFile(file, L"x");
    ASSERT_TRUE(companion.Start());

    // A command is only an offset into the current menu, so the menu has to be requested first;
    // offset 1 is "Echo", after the title at 0.
    channel.Send(MenuRequest(file.c_str()).c_str());
    ASSERT_NE(WaitForReplyText(channel), L"");
    channel.Acknowledge();
    channel.Send(CommandRequest(1).c_str());

    // Polls for up to 200 times 50 ms, ten seconds. argv_echo writes its text in one call, so text
    // that is not empty is taken as complete.
    for (int i = 0; i < 200 && ReadTextFile(output).empty(); ++i)
        Sleep(50);
    EXPECT_EQ(ReadTextFile(output), L"[" + file + L"]\ncwd " + folder + L"\n");
    EXPECT_TRUE(companion.WaitForLog(L"command 1 \"Echo\": started process", 5000))
        << companion.Log();
}

TEST(CompanionProcess, AnswersAgainOnlyAfterTheHandlerAcknowledged)
{
    DesktopChannel channel;
    RunningCompanion companion(L"companion-turns", L"title \"T\"\n"
                                                   L"files .txt\nitem \"Text only\" copy-path\n"
                                                   L"files .bin\nitem \"Binary only\" copy-path\n");
    ASSERT_TRUE(companion.Start());

    channel.Send(MenuRequest(L"C:\\one.txt").c_str());
    const std::wstring first = WaitForReplyText(channel);
    ASSERT_NE(first.find(L"Text only"), std::wstring::npos) << first;

    // A new request while the first reply is still in the section: the
    // companion must not touch the section until the acknowledgement.
    channel.Send(MenuRequest(L"C:\\two.bin").c_str());
    // The log line proves that the companion has read the second request. Only then does an
    // unchanged section show that it is holding back rather than being slow.
    ASSERT_TRUE(companion.WaitForLog(L"menu request: C:\\two.bin", 5000));
    Sleep(300);
    EXPECT_EQ(ReceiveText(channel), first);

    channel.Acknowledge();
    const std::wstring second = WaitForReplyText(channel);
    EXPECT_NE(second.find(L"Binary only"), std::wstring::npos) << second;
}

TEST(CompanionProcess, AnswersANewRequestWhileAChecksumIsStillWorkedOut)
{
    DesktopChannel channel;
    RunningCompanion companion(L"companion-busy",
                               L"title \"T\"\nfiles *\nitem \"SHA-256\" sha256\n");
    // A large sparse file keeps the checksum busy for seconds.
    const std::wstring big = companion.Dir() + L"big.bin";
    {
        // Share mode 0 keeps others from opening the file while this handle is open, so the inner
        // scope closes it before the companion has to read it.
        UniqueHandle file(CreateFileW(big.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file);
        LARGE_INTEGER size{};
        // 4LL << 30 is 4,294,967,296 bytes. Moving the pointer there and setting the end of file
        // gives the size without writing that much data.
        size.QuadPart = 4LL << 30;
        ASSERT_TRUE(SetFilePointerEx(file.Get(), size, nullptr, FILE_BEGIN));
        ASSERT_TRUE(SetEndOfFile(file.Get()));
    }
    const std::wstring small = companion.Dir() + L"small.txt";
    WriteTextFile(small, L"hello");
    ASSERT_TRUE(companion.Start());

    channel.Send(MenuRequest(big.c_str()).c_str());
    ASSERT_NE(WaitForReplyText(channel), L"");
    channel.Acknowledge();
    Sleep(200);

    const ULONGLONG asked = GetTickCount64();
    channel.Send(MenuRequest(small.c_str()).c_str());
    const std::wstring reply = WaitForReplyText(channel, 3);
    const ULONGLONG answeredMs = GetTickCount64() - asked;
    EXPECT_NE(reply.find(L"SHA-256: working..."), std::wstring::npos) << reply;
    EXPECT_LT(answeredMs, 2500u); // well inside the handler's 3 seconds
    channel.Acknowledge();

    const std::wstring update = WaitForReplyText(channel);
    EXPECT_NE(update.find(L"value=\"SHA-256: 2cf24dba5fb0a30e...\""), std::wstring::npos) << update;
    channel.Acknowledge();
    // Nothing more comes: the big file's result belongs to a menu that is
    // gone.
    EXPECT_EQ(WaitForReplyText(channel, 1), L"");
    EXPECT_EQ(companion.Stop(), 0);
    // Stopping first completes the log. The single update line then shows that the big file never
    // led to one, not merely that none was seen here.
    EXPECT_EQ(Count(companion.Log(), L"update reply:"), 1u) << companion.Log();
}

TEST(CompanionProcess, WithdrawsAnUpdateThatNobodyTakes)
{
    DesktopChannel channel;
    RunningCompanion companion(L"companion-withdraw",
                               L"title \"T\"\nfiles *\nitem \"Size\" size\n");
    ASSERT_TRUE(companion.Start());
    channel.Send(MenuRequest(companion.Executable().c_str()).c_str());
    ASSERT_NE(WaitForReplyText(channel), L"");
    channel.Acknowledge();

    // The menu has "closed": the update is left where it is.
    ASSERT_NE(WaitForReplyText(channel), L"");
    const ULONGLONG seen = GetTickCount64();
    // Ends when the section reads empty or after eight seconds; the check after the loop tells the
    // two apart.
    while (!ReceiveText(channel).empty() && GetTickCount64() - seen < 8000)
        Sleep(20);
    const ULONGLONG withdrawnMs = GetTickCount64() - seen;
    EXPECT_EQ(ReceiveText(channel), L"");
    // The clock starts only once the test has seen the update, so the measured time is slightly
    // short. The bound leaves a handler about 1.5 seconds to take an update.
    EXPECT_GE(withdrawnMs, 1500u);
    EXPECT_TRUE(companion.WaitForLog(L"withdrew an update the handler did not take", 2000));
}

// An unload takes back the reply that nobody read but not the menu's entries, so an offset chosen
// afterwards still finds its action.
TEST(CompanionProcess, UnloadWithdrawsAnUnreadReplyAndKeepsTheMenuForCommands)
{
    DesktopChannel channel;
    RunningCompanion companion(L"companion-unload",
                               L"title \"T\"\nfiles *\nitem \"Copy path\" copy-path\n");
    ASSERT_TRUE(companion.Start());
    channel.Send(MenuRequest(L"C:\\x.txt").c_str());
    ASSERT_NE(WaitForReplyText(channel), L"");

    // The handler gave up on this reply and lets go of the link.
    channel.Send(UnloadRequest);
    ASSERT_TRUE(companion.WaitForLog(L"unload", 5000));
    for (int i = 0; i < 100 && !ReceiveText(channel).empty(); ++i)
        Sleep(20);
    EXPECT_EQ(ReceiveText(channel), L"");
    EXPECT_TRUE(companion.WaitForLog(L"withdrew a menu reply", 2000)) << companion.Log();

    // A menu still open picks an entry after the unload.
    channel.Send(CommandRequest(1).c_str());
    EXPECT_TRUE(companion.WaitForLog(L"command 1 \"Copy path\": ", 5000)) << companion.Log();
}

TEST(CompanionProcess, ReportsAProblemWithTheDefinitionAsTheStatus)
{
    DesktopChannel channel;
    RunningCompanion companion(L"companion-bad", nullptr);
    ASSERT_TRUE(companion.Start());

    channel.Send(MenuRequest(L"C:\\x.txt").c_str());
    std::wstring reply = WaitForReplyText(channel);
    EXPECT_NE(reply.find(L"<Status>RaVedozud: the menu definition "), std::wstring::npos) << reply;
    EXPECT_NE(reply.find(L"RaVedozud.menu is missing</Status>"), std::wstring::npos) << reply;
    channel.Acknowledge();
    // A request is seen as new when the send section changes: the companion
    // must see the acknowledgement before the same request comes again, as
    // it always does when the requests come from separate right-clicks.
    Sleep(100);

    companion.WriteDefinition(L"title \"T\"\nfiles *\nitme \"A\" size\n");
    channel.Send(MenuRequest(L"C:\\x.txt").c_str());
    reply = WaitForReplyText(channel);
    EXPECT_EQ(reply,
              L"<LumoMessage><Status>RaVedozud: RaVedozud.menu line 3: unknown keyword "
              L"&apos;itme&apos; (expected title, files, folders, item, separator, submenu or end)"
              L"</Status></LumoMessage>");
    channel.Acknowledge();
    Sleep(100);

    // A corrected file is read again at the next request.
    companion.WriteDefinition(L"title \"T\"\nfiles *\nitem \"A\" size\n");
    channel.Send(MenuRequest(L"C:\\x.txt").c_str());
    reply = WaitForReplyText(channel);
    EXPECT_NE(reply.find(L"<Status>Success</Status>"), std::wstring::npos) << reply;
}

TEST(CompanionProcess, TellsTheUserWhenThePathIsTooLongAndIgnoresUnknownCommands)
{
    DesktopChannel channel;
    RunningCompanion companion(L"companion-limits",
                               L"title \"T\"\nfiles *\nitem \"A\" copy-path\nseparator\n");
    ASSERT_TRUE(companion.Start());

    channel.Send(MenuRequest((L"C:\\" + std::wstring(1300, L'p')).c_str()).c_str());
    std::wstring reply = WaitForReplyText(channel);
    EXPECT_NE(reply.find(L"longer than the 1202 characters"), std::wstring::npos) << reply;
    channel.Acknowledge();

    channel.Send(MenuRequest(L"C:\\x.txt").c_str());
    ASSERT_NE(WaitForReplyText(channel), L"");
    channel.Acknowledge();
    // A separator, the top entry and a number beyond the menu: the kit
    // reports none of them as a command, and names what they are.
    channel.Send(CommandRequest(2).c_str());
    EXPECT_TRUE(companion.WaitForLog(L"command 2: names no item with an action", 5000));
    channel.Send(CommandRequest(0).c_str());
    EXPECT_TRUE(companion.WaitForLog(L"command 0: \"T\" is not an item with an action", 5000));
    channel.Send(CommandRequest(99).c_str());
    EXPECT_TRUE(companion.WaitForLog(L"command 99: names no item with an action", 5000));
}

// What was written before the start is treated by its kind: a menu request is still answered,
// whereas a command is logged and dropped.
TEST(CompanionProcess, AnswersARequestWrittenBeforeItStartedButRunsNoOldCommand)
{
    {
        DesktopChannel channel;
        RunningCompanion companion(L"companion-early-menu",
                                   L"title \"T\"\nfiles *\nitem \"A\" copy-path\n");
        // The handler writes its request right after starting the companion.
        channel.Send(MenuRequest(L"C:\\early.txt").c_str());
        ASSERT_TRUE(companion.Start());
        EXPECT_NE(WaitForReplyText(channel).find(L"value=\"A\""), std::wstring::npos);
    }
    DesktopChannel channel;
    RunningCompanion companion(L"companion-early-command",
                               L"title \"T\"\nfiles *\nitem \"A\" copy-path\n");
    channel.Send(CommandRequest(1).c_str());
    ASSERT_TRUE(companion.Start());
    EXPECT_TRUE(companion.WaitForLog(L"command 1 was waiting from before the start", 5000));
    EXPECT_EQ(companion.Stop(), 0);
    // A command that is carried out is logged with its caption in quotes after the number.
    // Searching with the opening quote therefore skips the "was waiting" line, and reading after
    // the stop rules out a late run.
    EXPECT_EQ(companion.Log().find(L"command 1 \""), std::wstring::npos);
}

TEST(CompanionProcess, RunsOnceAndStopsCleanly)
{
    RunningCompanion companion(L"companion-once", L"title \"T\"\nfiles *\nitem \"A\" size\n");
    ASSERT_TRUE(companion.Start());
    ASSERT_TRUE(companion.WaitForLog(L"started", 5000));

    // A second instance sees the first and leaves at once.
    UniqueHandle second = StartProgram(L"\"" + companion.Executable() + L"\"");
    ASSERT_TRUE(second);
    EXPECT_EQ(WaitForSingleObject(second.Get(), 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(companion.Process(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

    EXPECT_EQ(companion.Stop(), 0);
    EXPECT_EQ(WaitForSingleObject(companion.Process(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(companion.ExitCode(), 0u);
    const std::wstring log = companion.Log();
    EXPECT_EQ(Count(log, L"started"), 1u) << log;
    EXPECT_EQ(log.substr(log.size() - 9), L"stopped\r\n");
    EXPECT_EQ(companion.Stop(), 1); // nothing left to stop
}

// The Windows 11 menu shows the companion's executable's first icon beside
// its entry, so the executable carries one.
TEST(CompanionProcess, CarriesAnIconOfItsOwn)
{
    const std::wstring executable = BinDir() + L"RaVedozud.exe";
    EXPECT_GE(ExtractIconExW(executable.c_str(), -1, nullptr, nullptr, 0), 1u);
    HICON large = nullptr;
    ASSERT_EQ(ExtractIconExW(executable.c_str(), 0, &large, nullptr, 1), 1u);
    ASSERT_NE(large, nullptr);
    DestroyIcon(large);
}
