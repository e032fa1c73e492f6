// The examples as the companion: live_menu.exe (and its C++ twin) installed
// as RaVedozud.exe beside the real DLL and RiVudezerKit.dll, started by the
// handler itself for the first right-click (so that request is waiting when it starts),
// and right-clicked from host processes of their own (test_host.exe) as
// Explorer and the file dialogs do. Then the installers' contract: the exit
// codes of --stop and --uninstall, and one instance per logon.

#include "kit/include/rivudezer_kit.h"
#include "platform/Raii.h"
#include "support/HandlerRegistration.h"
#include "support/Installation.h"
#include "support/PeerSections.h"
#include "support/TestPaths.h"
#include "support/TestText.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr DWORD HostTimeoutMs = 60000;

// Runs the command line to its end; its exit code, or -1.
int RunToEnd(const std::wstring& commandLine)
{
    UniqueHandle process = StartProgram(commandLine);
    DWORD code = 0;
    if (!process || WaitForSingleObject(process.Get(), 30000) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.Get(), &code))
        return -1;
    return static_cast<int>(code);
}

class KitCompanionTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        for (const wchar_t* name : {L"RiVudezer.dll", L"RiVudezerKit.dll"})
            ASSERT_TRUE(CopyFileW((BinDir() + name).c_str(), (dir + name).c_str(), FALSE));
        ASSERT_TRUE(CopyFileW((BinDir() + Example()).c_str(), Companion().c_str(), FALSE));
        ASSERT_TRUE(RegisterHandlerAt(dir + L"RiVudezer.dll", L"Apartment"));
        threeLines = dir + L"three lines.txt";
        oneLine = dir + L"one & line.txt";
        WriteTextFile(threeLines, L"a\nb\nc\n");
        WriteTextFile(oneLine, L"a\n");
    }

    void TearDown() override
    {
        for (const UniqueHandle& host : hosts)
            if (WaitForSingleObject(host.Get(), HostTimeoutMs) == WAIT_TIMEOUT)
                TerminateProcess(host.Get(), 9);
        RunToEnd(L"\"" + Companion() + L"\" --stop");
        RegDeleteKeyW(HKEY_CLASSES_ROOT, HandlerServerKey().c_str());
        RegDeleteKeyW(HKEY_CLASSES_ROOT, HandlerClassKey().c_str());
    }

    // The example installed as the companion.
    virtual const wchar_t* Example() const { return L"live_menu.exe"; }
    std::wstring Companion() const { return dir + L"RaVedozud.exe"; }
    std::wstring Log() const { return ReadTextFile(dir + L"RaVedozud.log"); }

    // Starts a host that right-clicks path; returns its report's path.
    std::wstring StartHost(const std::wstring& path, const std::wstring& options)
    {
        const std::wstring out = dir + L"host" + std::to_wstring(hosts.size()) + L".txt";
        hosts.push_back(StartProgram(L"\"" + BinDir() + L"test_host.exe\" --out \"" + out +
                                     L"\" --file \"" + path + L"\" " + options));
        EXPECT_TRUE(hosts.back());
        return out;
    }

    // The host's report once it has finished.
    std::vector<std::wstring> Report(size_t host, const std::wstring& out)
    {
        EXPECT_EQ(WaitForSingleObject(hosts[host].Get(), HostTimeoutMs), WAIT_OBJECT_0);
        return LinesOf(ReadTextFile(out));
    }

    std::wstring dir = MakeScratchDir(L"kit-companion");
    std::wstring threeLines;
    std::wstring oneLine;
    std::vector<UniqueHandle> hosts;
};

bool HasLine(const std::vector<std::wstring>& lines, const std::wstring& line)
{
    for (const std::wstring& each : lines)
        if (each == line)
            return true;
    return false;
}

std::wstring Joined(const std::vector<std::wstring>& lines)
{
    std::wstring text;
    for (const std::wstring& line : lines)
        text += line + L" | ";
    return text;
}

// The same for each example: the C one and the C++ one.
class KitExamplesTest : public KitCompanionTest,
                        public ::testing::WithParamInterface<const wchar_t*>
{
  protected:
    const wchar_t* Example() const override { return GetParam(); }
};

void RVKIT_CALL NoMenu(RvKitMenu*, const RvKitRequest*, void*) {}

// What a host showed first: the first entry of the companion's submenu, or
// a placeholder.
std::wstring Shown(const std::vector<std::wstring>& lines)
{
    for (const std::wstring& line : lines)
        if (line.rfind(L"query ", 0) == 0)
        {
            const size_t second = line.find(L' ', line.find(L' ', 6) + 1);
            return line.substr(second + 1);
        }
    return {};
}
} // namespace

TEST_P(KitExamplesTest, ServeAFirstMenuALiveEntryAndACommand)
{
    // The handler starts the companion for this right-click: its request
    // is waiting when the kit starts.
    const std::wstring out = StartHost(threeLines, L"--hold-ms 3000 --invoke 1");
    const std::vector<std::wstring> lines = Report(0, out);
    EXPECT_EQ(Shown(lines), L"Say hello") << Joined(lines);
    EXPECT_TRUE(HasLine(lines, L"update Lines: 3")) << Joined(lines);
    EXPECT_TRUE(WaitUntil([&] { return Log().find(L"hello " + threeLines + L"\r\n") == 0; }, 5000))
        << Log();
}

TEST_F(KitCompanionTest, HostProcessesRightClickingTogetherEachGetTheirOwnMenu)
{
    // Started first, so that both right-clicks find it running.
    UniqueHandle companion = StartProgram(L"\"" + Companion() + L"\"");
    ASSERT_TRUE(companion);
    Sleep(500);
    const std::wstring at = std::to_wstring(GetTickCount64() + 1000);
    const std::wstring outs[] = {StartHost(threeLines, L"--hold-ms 3000 --start-at " + at),
                                 StartHost(oneLine, L"--hold-ms 3000 --start-at " + at)};
    const wchar_t* const counts[] = {L"update Lines: 3", L"update Lines: 1"};
    int updated = 0;
    for (size_t host = 0; host < 2; ++host)
    {
        const std::vector<std::wstring> lines = Report(host, outs[host]);
        SCOPED_TRACE(testing::Message() << "host " << host);
        const std::wstring shown = Shown(lines);
        EXPECT_TRUE(shown == L"Say hello" || shown == L"Corvane (*)") << Joined(lines);
        for (const std::wstring& line : lines)
            if (line.rfind(L"update ", 0) == 0)
            {
                EXPECT_EQ(line, counts[host]) << "another file's count";
                ++updated;
            }
    }
    // The menu asked for last keeps its updates.
    EXPECT_GE(updated, 1);
}

TEST_P(KitExamplesTest, StopAndUninstallExitWithTheCodesTheInstallersRelyOn)
{
    const std::wstring companion = L"\"" + Companion() + L"\"";
    UniqueHandle running = StartProgram(companion);
    ASSERT_TRUE(running);
    // A second instance leaves at once, with 0.
    Sleep(500);
    EXPECT_EQ(RunToEnd(companion), 0);
    EXPECT_EQ(WaitForSingleObject(running.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

    // 0 only once the instance's process has ended: an installer replaces
    // its file right after.
    EXPECT_EQ(RunToEnd(companion + L" --stop"), 0);
    EXPECT_EQ(WaitForSingleObject(running.Get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(RunToEnd(companion + L" --stop"), 1);

    running = StartProgram(companion);
    ASSERT_TRUE(running);
    Sleep(500);
    WriteTextFile(dir + L"RaVedozud.log", L"hello\n");
    EXPECT_EQ(RunToEnd(companion + L" --uninstall"), 0);
    EXPECT_EQ(WaitForSingleObject(running.Get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(GetFileAttributesW((dir + L"RaVedozud.log").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(RunToEnd(companion + L" --uninstall"), 1);
}

TEST_F(KitCompanionTest, AnInstanceThatDoesNotStopGivesCodeTwo)
{
    // This process holds the instance and never stops.
    RvKit* kit = nullptr;
    RvKitOptions options{};
    options.size = sizeof(options);
    options.onMenu = NoMenu;
    ASSERT_EQ(RvKitCreate(&options, &kit), RVKIT_OK);
    // Claimed on one thread, destroyed on another: the kit holds it.
    std::thread([&] { EXPECT_EQ(RvKitClaimInstance(kit), RVKIT_OK); }).join();
    EXPECT_EQ(RvKitClaimInstance(kit), RVKIT_E_STATE);
    EXPECT_EQ(RvKitWaitForStopRequest(kit, 0), RVKIT_E_TIMEOUT);
    EXPECT_EQ(RunToEnd(L"\"" + Companion() + L"\" --stop"), 2);
    EXPECT_EQ(RvKitWaitForStopRequest(kit, 0), RVKIT_OK);
    void* event = nullptr;
    EXPECT_EQ(RvKitGetStopRequestHandle(kit, &event), RVKIT_OK);
    EXPECT_NE(event, nullptr);
    // A wait in flight ends when the kit is destroyed.
    RvKitResult waited = RVKIT_OK;
    std::thread waiter([&] {
        ResetEvent(event);
        waited = RvKitWaitForStopRequest(kit, RVKIT_INFINITE);
    });
    Sleep(100);
    EXPECT_EQ(RvKitDestroy(kit), RVKIT_OK);
    waiter.join();
    EXPECT_EQ(waited, RVKIT_E_STATE);
    EXPECT_EQ(RunToEnd(L"\"" + Companion() + L"\" --stop"), 1);
}

INSTANTIATE_TEST_SUITE_P(Examples, KitExamplesTest,
                         ::testing::Values(L"live_menu.exe", L"live_menu_cpp.exe"));

namespace
{
// The example a vendor writes first (kit/examples/file_facts.c) as the
// companion, right-clicked through the stand-in.
class FileFactsTest : public KitCompanionTest
{
  protected:
    const wchar_t* Example() const override { return L"file_facts.exe"; }

    // A file of zeros of that size (sparse: it takes no room).
    std::wstring Zeros(const wchar_t* name, LONGLONG bytes)
    {
        const std::wstring path = dir + name;
        UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        LARGE_INTEGER size{};
        size.QuadPart = bytes;
        EXPECT_TRUE(SetFilePointerEx(file.Get(), size, nullptr, FILE_BEGIN) &&
                    SetEndOfFile(file.Get()));
        return path;
    }

    static ProgramRun StandIn(const std::wstring& arguments)
    {
        return RunProgram(L"\"" + BinDir() + L"rightclick.exe\" " + arguments);
    }
};

std::wstring ClipboardText()
{
    std::wstring text;
    if (!OpenClipboard(nullptr))
        return text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT))
    {
        if (const wchar_t* units = static_cast<const wchar_t*>(GlobalLock(data)))
            text = units;
        GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
}
} // namespace

TEST_F(FileFactsTest, ShowsTheSizeAndTheChecksumAsItGoesAndCopiesThePath)
{
    const std::wstring file = Zeros(L"zeros.bin", 256LL << 20);
    const ProgramRun run = StandIn(L"--watch 5 --invoke-caption \"copy path\" \"" + file + L"\"");
    const std::wstring& out = run.output;
    EXPECT_EQ(run.exitCode, 0u) << Narrow(out);
    // The size is known at once: it comes with the menu's reply or right
    // after it. The checksum takes a while, and shows how far it has come.
    for (const wchar_t* part : {
             L"\"File facts\"  id 28672  offset 0 (0x0)  string  enabled  submenu:\n",
             L"\"Open in &Notepad\"  id 28673  offset 1 (0x1)",
             L"Size: 268435456 bytes",
             L"offset 5 (0x5): caption 'SHA-256: ",
             L"%' -> 'SHA-256: a6d72ac7690f53be...', grayed -> enabled",
             L"InvokeCommand(offset 2) = 0x00000000",
         })
        EXPECT_NE(out.find(part), std::wstring::npos) << Narrow(part) << "\nin:\n" << Narrow(out);
    EXPECT_TRUE(WaitUntil([&] { return ClipboardText() == file; }, 5000))
        << Narrow(ClipboardText());

    // Larger than 1 GB: no checksum.
    const std::wstring huge = Zeros(L"huge.bin", (1LL << 30) + 1);
    const ProgramRun second = StandIn(L"--watch 1.5 \"" + huge + L"\"");
    EXPECT_NE(second.output.find(L"SHA-256: over 1 GB, not worked out"), std::wstring::npos)
        << Narrow(second.output);
}

namespace
{
// A companion on the kit that behaves as each test tells it: a menu callback
// slow for some files, a late start, menus that fill the section, updates
// too large (tests/kit/KitTestCompanion.cpp).
class KitBesideTheDllTest : public FileFactsTest
{
  protected:
    const wchar_t* Example() const override { return L"kit_test_companion.exe"; }

    void WriteArguments(const std::vector<std::wstring>& arguments)
    {
        std::wstring text;
        for (const std::wstring& argument : arguments)
            text += argument + L"\n";
        WriteTextFile(dir + L"RaVedozud.args", text);
    }
};
} // namespace

// A menu callback that outlasts its right-click (the first menu of
// Windows 11 gives up after 1 s, the classic one after 3 s, and a companion
// started cold loses its start-up from that time) never has its late reply
// taken by the next right-click, on another file: that one gets its own
// menu.
TEST_F(KitBesideTheDllTest, ALateReplyNeverAnswersTheNextRightClick)
{
    const struct
    {
        const char* name;
        bool windows11;
        bool cold;
        DWORD startDelayMs;
        DWORD slowMs;
        DWORD nextAfterMs; // the next right-click, after the first began
    } cases[] = {
        {"classic menu, warm", false, false, 0, 5000, 3800},
        {"classic menu, cold", false, true, 2000, 2000, 3600},
        {"Windows 11 menu, warm", true, false, 0, 2500, 1600},
        {"Windows 11 menu, cold", true, true, 300, 1500, 1600},
    };
    ASSERT_TRUE(RegisterCommandAt(dir + L"RiVudezer.dll"));
    const std::wstring slow = dir + L"slowA.txt";
    const std::wstring next = dir + L"fileB.txt";
    WriteTextFile(slow, L"a");
    WriteTextFile(next, L"b");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteArguments({L"--start-delay-ms", std::to_wstring(c.startDelayMs), L"--slow",
                        L"slowA.txt=" + std::to_wstring(c.slowMs)});
        DeleteFileW((dir + L"RaVedozud.log").c_str());
        if (!c.cold)
        {
            hosts.push_back(StartProgram(L"\"" + Companion() + L"\""));
            ASSERT_TRUE(
                WaitUntil([&] { return Log().find(L"serving") != std::wstring::npos; }, 10000));
        }
        const ULONGLONG start = GetTickCount64();
        const std::wstring at = std::to_wstring(start + c.nextAfterMs);
        ProgramRun first;
        std::thread asker([&] {
            first = c.windows11 ? StandIn(L"--windows11 \"" + slow + L"\"")
                                : StandIn(L"\"" + slow + L"\"");
        });
        const std::wstring out = StartHost(next, L"--start-at " + at);
        asker.join();
        const std::vector<std::wstring> lines = Report(hosts.size() - 1, out);
        EXPECT_EQ(Shown(lines), L"Open fileB.txt") << Joined(lines);
        EXPECT_EQ(first.output.find(L"Open slowA.txt"), std::wstring::npos) << Narrow(first.output);
        EXPECT_TRUE(WaitUntil([&] { return Log().find(L"closed slowA.txt") != std::wstring::npos; },
                              c.slowMs + 3000))
            << Narrow(Log());
        EXPECT_EQ(RunToEnd(L"\"" + Companion() + L"\" --stop"), 0);
    }
    UnregisterCommand();
}

// A companion started cold for a right-click counts its time from when the
// handler wrote the request, which the handler stamps: started in time it
// answers, started after the handler has given up it writes nothing at all
// (a reply left in the section would be another right-click's to take).
TEST_F(KitBesideTheDllTest, ACompanionStartedColdAnswersOnlyWithinTheHandlersTime)
{
    const std::wstring file = dir + L"fileA.txt";
    WriteTextFile(file, L"a");
    PeerSections sections;
    for (const DWORD startDelayMs : {1000u, 3500u})
    {
        SCOPED_TRACE(testing::Message() << "started " << startDelayMs << " ms late");
        WriteArguments({L"--start-delay-ms", std::to_wstring(startDelayMs)});
        DeleteFileW((dir + L"RaVedozud.log").c_str());
        // The host keeps its menu open, and with it the link, as Explorer
        // keeps it.
        const std::wstring out =
            StartHost(file, L"--hold-ms " + std::to_wstring(startDelayMs + 2500));
        ASSERT_TRUE(WaitUntil([&] { return Log().find(L"serving") != std::wstring::npos; }, 10000));
        Sleep(1000);
        const bool inTime = startDelayMs < 2000;
        EXPECT_EQ(Log().find(L"menu fileA.txt") != std::wstring::npos, inTime) << Narrow(Log());
        EXPECT_EQ(sections.ReceiveUnits()[0], L'\0');
        const std::vector<std::wstring> lines = Report(hosts.size() - 1, out);
        EXPECT_EQ(Shown(lines), inTime ? L"Open fileA.txt" : L"Corvane (*)") << Joined(lines);
        EXPECT_EQ(RunToEnd(L"\"" + Companion() + L"\" --stop"), 0);
    }
}

// A companion killed while it wrote a reply leaves the reply's head in the
// receive section, which the handler never clears (it clears complete
// replies) and an older kit never wrote over (it writes into a cleared
// section only): the next instance clears it as it starts, and the
// right-click that started it gets its menu.
TEST_F(KitBesideTheDllTest, TheNextInstanceClearsWhatAKilledOneLeftMidReply)
{
    const std::wstring file = dir + L"fileA.txt";
    WriteTextFile(file, L"a");
    PeerSections sections;
    const std::wstring head = L"<LumoMessage><Status>Success</Status><menubar value=\"Kit";
    std::copy(head.begin(), head.end(), sections.ReceiveUnits());
    const std::vector<std::wstring> lines = Report(0, StartHost(file, L"--hold-ms 100"));
    EXPECT_EQ(Shown(lines), L"Open fileA.txt") << Joined(lines);
    EXPECT_NE(Log().find(L"event 12 0 the receive section"), std::wstring::npos) << Narrow(Log());
}

namespace
{
// The reply's length as the handler reads it: the menu of fixed pieces with
// captions of these lengths below the top entry "Kit test".
size_t ReplyUnits(const std::vector<size_t>& captions)
{
    size_t units = std::wstring(L"<LumoMessage><Status>Success</Status>"
                                L"<menubar value=\"Kit test\" enabled=\"true\">"
                                L"</menubar></LumoMessage>")
                       .size();
    for (size_t caption : captions)
        units += std::wstring(L"<item value=\"\" enabled=\"true\"/>").size() + caption;
    return units;
}

// The number of command identifiers the stand-in's right-click used.
std::wstring IdentifiersUsed(const std::wstring& out)
{
    const size_t used = out.find(L" identifiers used");
    if (used == std::wstring::npos)
        return L"none";
    const size_t start = out.rfind(L' ', used - 1);
    return out.substr(start + 1, used - start - 1);
}
} // namespace

// A menu whose reply is exactly the 4095 units the handler reads is shown
// whole; one unit more is refused as the entry is added, and the menu comes
// without that entry.
TEST_F(KitBesideTheDllTest, AMenuOfExactly4095UnitsIsShownWhole)
{
    std::vector<size_t> captions(1, std::wstring(L"Open exact.txt").size());
    captions.insert(captions.end(), 54, 40);
    const size_t last = 4095 - ReplyUnits(captions) - ReplyUnits({0}) + ReplyUnits({});
    WriteArguments({L"--exact", L"exact.txt=54," + std::to_wstring(last), L"--exact",
                    L"above.txt=54," + std::to_wstring(last + 1)});
    for (const wchar_t* name : {L"exact.txt", L"above.txt"})
        WriteTextFile(dir + name, L"a");
    const ProgramRun exact = StandIn(L"\"" + dir + L"exact.txt\"");
    EXPECT_EQ(IdentifiersUsed(exact.output), L"57") << Narrow(exact.output);
    const ProgramRun over = StandIn(L"\"" + dir + L"above.txt\"");
    EXPECT_EQ(IdentifiersUsed(over.output), L"56") << Narrow(over.output);
    EXPECT_NE(Log().find(L"exact last 0\n"), std::wstring::npos) << Narrow(Log());
    EXPECT_NE(Log().find(L"exact last -10\n"), std::wstring::npos) << Narrow(Log());
}

// Filled to the brim in its callback, a menu to which an update from another
// thread and a longer title would no longer fit still comes, as it fits;
// both are refused when they are asked for.
TEST_F(KitBesideTheDllTest, WhatNoLongerFitsDuringTheCallbackLeavesTheMenuThatFits)
{
    WriteArguments({L"--fill", L"full.txt"});
    WriteTextFile(dir + L"full.txt", L"a");
    const ProgramRun run = StandIn(L"\"" + dir + L"full.txt\"");
    EXPECT_NE(run.output.find(L"\"Kit test\"  id 28672  offset 0 (0x0)  string  enabled"),
              std::wstring::npos)
        << Narrow(run.output);
    EXPECT_EQ(IdentifiersUsed(run.output), L"57") << Narrow(run.output);
    EXPECT_NE(Log().find(L"fill 55 update -10 title -10\n"), std::wstring::npos) << Narrow(Log());
}

// An update the section could never carry is refused when it is posted, and
// the update after it reaches the host's menu; the control characters a
// caption holds never do.
TEST_F(KitBesideTheDllTest, TheHostGetsOnlyUpdatesItCanTakeAndNoControlCharacters)
{
    WriteArguments({L"--huge-update", L"huge.txt", L"--controls", L"controls.txt"});
    for (const wchar_t* name : {L"huge.txt", L"controls.txt"})
        WriteTextFile(dir + name, L"a");
    const ProgramRun huge = StandIn(L"--watch 2 \"" + dir + L"huge.txt\"");
    EXPECT_NE(huge.output.find(L"caption 'Open huge.txt' -> 'Opened'"), std::wstring::npos)
        << Narrow(huge.output);
    EXPECT_NE(Log().find(L"huge update -10\n"), std::wstring::npos) << Narrow(Log());
    const ProgramRun controls = StandIn(L"\"" + dir + L"controls.txt\"");
    EXPECT_NE(controls.output.find(L"\"Open controls.txt\"  id 28673"), std::wstring::npos)
        << Narrow(controls.output);
}

// A command picked while the command callback is still at work on the one
// before is read at once and queued, so that the unload request written over
// it moments later does not lose it.
TEST_F(KitBesideTheDllTest, ACommandDuringALongCommandCallbackIsNotLost)
{
    WriteArguments({L"--slow-command", L"1000"});
    const UniqueHandle companion = StartProgram(L"\"" + Companion() + L"\"");
    ASSERT_TRUE(companion);
    ASSERT_TRUE(WaitUntil([&] { return Log().find(L"serving") != std::wstring::npos; }, 10000));
    const ULONGLONG pick = GetTickCount64() + 1500;
    const std::wstring first =
        StartHost(threeLines, L"--invoke 1 --invoke-at " + std::to_wstring(pick));
    Sleep(500);
    const std::wstring second =
        StartHost(oneLine, L"--invoke 1 --invoke-at " + std::to_wstring(pick + 150) +
                               L" --keep-handler 1 --unload-at " + std::to_wstring(pick + 300));
    for (size_t host : {hosts.size() - 2, hosts.size() - 1})
        Report(host, host == hosts.size() - 2 ? first : second);
    for (const wchar_t* name : {L"three lines.txt", L"one & line.txt"})
        EXPECT_TRUE(WaitUntil(
            [&] { return Log().find(std::wstring(L"command 1 ") + name) != std::wstring::npos; },
            3000))
            << Narrow(Log());
}

TEST(KitCommandLine, RecognisesOnlyTheInstallersArguments)
{
    const struct
    {
        const wchar_t* commandLine;
        uint32_t handled;
        uint32_t code;
    } cases[] = {
        {L"RaVedozud.exe", RVKIT_INSTALLER_NONE, 7},
        {L"RaVedozud.exe --other", RVKIT_INSTALLER_NONE, 7},
        {L"RaVedozud.exe --Stop", RVKIT_INSTALLER_NONE, 7},
        {L"\"C:\\a b\\RaVedozud.exe\" --stop", RVKIT_INSTALLER_STOP, 1},
        {L"RaVedozud.exe \"--uninstall\"", RVKIT_INSTALLER_UNINSTALL, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.commandLine);
        uint32_t code = 7;
        uint32_t handled = 9;
        EXPECT_EQ(RvKitHandleCommandLine(c.commandLine, &handled, &code), RVKIT_OK);
        EXPECT_EQ(handled, c.handled);
        EXPECT_EQ(code, c.code);
    }
}
