// A companion on the kit beside an older copy of the DLL, as Explorer keeps
// one loaded after an upgrade until it restarts: the copy from before a
// command stood in the send section and before its writes were signalled
// (tests/kit/CMakeLists.txt builds it from the repository's history). Such a
// copy writes its command and, when the host unloads it, its unload request
// over it moments later; and it keeps odd a sequence word that a writer
// killed midway left odd. The kit sees the commands, and answers past the
// abandoned word. (The in-process tests of the kit have writers of every
// older kind, one that follows its command with the unload request 8 ms
// later among them.)

#include "platform/Raii.h"
#include "platform/SharedSection.h"
#include "protocol/TurnSection.h"
#include "support/HandlerRegistration.h"
#include "support/Installation.h"
#include "support/TestPaths.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace
{
bool RunToEnd(const std::wstring& commandLine)
{
    UniqueHandle process = StartProgram(commandLine);
    return process && WaitForSingleObject(process.Get(), 60000) == WAIT_OBJECT_0;
}

size_t Count(const std::wstring& text, const std::wstring& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class OlderDllTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(CopyFileW((BinDir() + L"older\\RiVudezer.dll").c_str(),
                              (dir + L"RiVudezer.dll").c_str(), FALSE))
            << "no older DLL beside the tests";
        ASSERT_TRUE(CopyFileW((BinDir() + L"RiVudezerKit.dll").c_str(),
                              (dir + L"RiVudezerKit.dll").c_str(), FALSE));
        ASSERT_TRUE(
            CopyFileW((BinDir() + L"kit_test_companion.exe").c_str(), Companion().c_str(), FALSE));
        ASSERT_TRUE(RegisterHandlerAt(dir + L"RiVudezer.dll", L"Apartment"));
        WriteTextFile(dir + L"fileA.txt", L"a");
        WriteTextFile(dir + L"fileB.txt", L"b");
    }

    void TearDown() override
    {
        RunToEnd(L"\"" + Companion() + L"\" --stop");
        RegDeleteKeyW(HKEY_CLASSES_ROOT, HandlerServerKey().c_str());
        RegDeleteKeyW(HKEY_CLASSES_ROOT, HandlerClassKey().c_str());
    }

    std::wstring Companion() const { return dir + L"RaVedozud.exe"; }
    std::wstring Log() const { return ReadTextFile(dir + L"RaVedozud.log"); }

    // A host process that right-clicks file with the older DLL.
    UniqueHandle Host(const wchar_t* file, const std::wstring& options)
    {
        return StartProgram(L"\"" + BinDir() + L"test_host.exe\" --out \"" + dir + file +
                            L".host.txt\" --file \"" + dir + file + L"\" " + options);
    }

    std::wstring dir = MakeScratchDir(L"kit-older-dll");
};
} // namespace

TEST_F(OlderDllTest, TheKitSeesTheCommandsItsUnloadRequestOverwritesMomentsLater)
{
    UniqueHandle companion = StartProgram(L"\"" + Companion() + L"\"");
    ASSERT_TRUE(companion);
    ASSERT_TRUE(WaitUntil([&] { return Log().find(L"serving") != std::wstring::npos; }, 10000));
    constexpr int Rounds = 4;
    for (int round = 0; round < Rounds; ++round)
    {
        // The user reads the menu for a few seconds and picks an entry; the
        // host asks COM to unload the DLL right after, and the copy writes
        // its unload request over the command (tens of milliseconds later,
        // the time its update thread takes to stop).
        const ULONGLONG pick = GetTickCount64() + 3800;
        UniqueHandle host =
            Host(L"fileA.txt", L"--invoke 1 --invoke-at " + std::to_wstring(pick) +
                                   L" --keep-handler 1 --unload-at " + std::to_wstring(pick + 8));
        ASSERT_TRUE(host);
        EXPECT_EQ(WaitForSingleObject(host.Get(), 30000), WAIT_OBJECT_0);
    }
    std::wstring log;
    EXPECT_TRUE(WaitUntil(
        [&] {
            log = Log();
            return Count(log, L"command 1 fileA.txt") == Rounds;
        },
        2000))
        << std::string(log.begin(), log.end());
    EXPECT_EQ(Count(log, L"menu fileA.txt"), static_cast<size_t>(Rounds));
}

// A host killed between the two steps of its write left the sequence word
// odd, and this copy keeps it odd with every write of its own: the kit
// takes the word for abandoned and answers, right-click after right-click.
TEST_F(OlderDllTest, AWordAKilledWriterLeftOddDoesNotMakeTheKitDeaf)
{
    SharedSection turn(TurnSectionName, TurnSectionBytes);
    ASSERT_TRUE(turn);
    TurnSection* words = turn.As<TurnSection>();
    words->layout = TurnSectionLayout;
    InterlockedIncrement(&words->sendSequence);
    UniqueHandle companion = StartProgram(L"\"" + Companion() + L"\"");
    ASSERT_TRUE(companion);
    ASSERT_TRUE(WaitUntil([&] { return Log().find(L"serving") != std::wstring::npos; }, 10000));
    for (int round = 0; round < 3; ++round)
    {
        UniqueHandle host = Host(L"fileA.txt", L"--hold-ms 100");
        ASSERT_TRUE(host);
        EXPECT_EQ(WaitForSingleObject(host.Get(), 30000), WAIT_OBJECT_0);
        const std::wstring report = ReadTextFile(dir + L"fileA.txt.host.txt");
        EXPECT_NE(report.find(L" Open fileA.txt\n"), std::wstring::npos)
            << std::string(report.begin(), report.end());
        DeleteFileW((dir + L"fileA.txt.host.txt").c_str());
    }
    EXPECT_EQ(words->sendSequence & 1, 1);
}
