// The examples as the companion: live_menu.exe (and its C++ twin) installed
// as RaVedozud.exe beside the real DLL and RiVudezerKit.dll, started by the
// handler itself for the first right-click (so that request is waiting when it starts),
// and right-clicked from host processes of their own (test_host.exe) as
// Explorer and the file dialogs do. Then the installers' contract: the exit
// codes of --stop and --uninstall, and one instance per logon.

#include "kit/include/rivudezer_kit.h"
#include "platform/Raii.h"
#include "support/HandlerRegistration.h"
#include "support/TestPaths.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr DWORD HostTimeoutMs = 60000;

UniqueHandle StartProcess(std::wstring commandLine)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return UniqueHandle();
    CloseHandle(process.hThread);
    return UniqueHandle(process.hProcess);
}

// Runs the command line to its end; its exit code, or -1.
int RunToEnd(const std::wstring& commandLine)
{
    UniqueHandle process = StartProcess(commandLine);
    DWORD code = 0;
    if (!process || WaitForSingleObject(process.Get(), 30000) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.Get(), &code))
        return -1;
    return static_cast<int>(code);
}

std::vector<std::wstring> Lines(const std::wstring& text)
{
    std::vector<std::wstring> lines;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos)
            end = text.size();
        if (end > start)
            lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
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
        hosts.push_back(StartProcess(L"\"" + BinDir() + L"test_host.exe\" --out \"" + out +
                                     L"\" --file \"" + path + L"\" " + options));
        EXPECT_TRUE(hosts.back());
        return out;
    }

    // The host's report once it has finished.
    std::vector<std::wstring> Report(size_t host, const std::wstring& out)
    {
        EXPECT_EQ(WaitForSingleObject(hosts[host].Get(), HostTimeoutMs), WAIT_OBJECT_0);
        return Lines(ReadTextFile(out));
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
    UniqueHandle companion = StartProcess(L"\"" + Companion() + L"\"");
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
    UniqueHandle running = StartProcess(companion);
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

    running = StartProcess(companion);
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
