// The Go companion (go/, built with Go's own toolchain against
// RiVudezerKit.dll) installed as RaVedozud.exe beside the real DLL and the
// kit's DLL, and right-clicked through the stand-in: Go's runtime calls the
// kit from goroutines on threads of its own choosing and serves the kit's
// callbacks on the kit's threads, which Go did not make.

#include "platform/Raii.h"
#include "support/HandlerRegistration.h"
#include "support/Installation.h"
#include "support/TestPaths.h"
#include "support/TestText.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace
{
class GoCompanionTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        for (const wchar_t* name : {ServerDllFileName, L"RiVudezerKit.dll"})
            ASSERT_TRUE(CopyFileW((BinDir() + name).c_str(), (dir + name).c_str(), FALSE));
        ASSERT_TRUE(
            CopyFileW((BinDir() + L"go_companion.exe").c_str(), Companion().c_str(), FALSE));
        ASSERT_TRUE(RegisterHandlerAt(dir + ServerDllFileName, L"Apartment"));
        WriteTextFile(file, L"one\ntwo\n");
    }

    void TearDown() override
    {
        Stop();
        RegDeleteKeyW(HKEY_CLASSES_ROOT, HandlerServerKey().c_str());
        RegDeleteKeyW(HKEY_CLASSES_ROOT, HandlerClassKey().c_str());
    }

    std::wstring Companion() const { return dir + L"RaVedozud.exe"; }
    std::wstring Log() const { return ReadTextFile(dir + L"RaVedozud.log"); }
    DWORD Stop() const { return RunProgram(L"\"" + Companion() + L"\" --stop", 20000).exitCode; }

    std::wstring dir = MakeScratchDir(L"go-companion");
    // A name that UTF-16 and the captions' escaping both have to carry.
    std::wstring file = dir + L"Zo\u00EB & notes.txt";
};
} // namespace

TEST_F(GoCompanionTest, ServesALiveEntryFromAGoroutineAndACommandWithItsTagAndPath)
{
    // The handler starts the companion for this right-click, as it does on
    // a desktop: Go's runtime starts and the kit answers the request that
    // waits for it.
    const ProgramRun run = RunProgram(L"\"" + BinDir() +
                                      L"rightclick.exe\" --watch 2.5 --invoke-caption "
                                      L"\"Say goodbye\" --unload \"" +
                                      file + L"\"");
    const std::wstring& out = run.output;
    EXPECT_EQ(run.exitCode, 0u) << Narrow(out);
    const wchar_t* const expected[] = {
        L"  \"Go companion\"  id 28672  offset 0 (0x0)  string  enabled  submenu:\n",
        L"      \"Seconds shown: 0\"  id 28673  offset 1 (0x1)  radiocheck  grayed\n",
        L"      \"Say hello\"  id 28674  offset 2 (0x2)  radiocheck  enabled\n",
        L"      \"More\"  id 28675  offset 3 (0x3)  radiocheck  enabled  submenu:\n",
        L"          \"Say goodbye\"  id 28676  offset 4 (0x4)  radiocheck  enabled\n",
        // The goroutine's updates, while the menu is shown.
        L"offset 1 (0x1): caption 'Seconds shown: 0' -> 'Seconds shown: ",
        L"grayed -> enabled",
        L"InvokeCommand(offset 4) = 0x00000000",
    };
    for (const wchar_t* part : expected)
        EXPECT_NE(out.find(part), std::wstring::npos) << Narrow(part) << "\nin:\n" << Narrow(out);

    // The command reached the callback with the entry's tag and the path
    // of its menu; the handler's unload closed the menu, which stopped the
    // goroutine.
    const std::wstring commanded = L"command 9 " + file + L"\r\n";
    const std::wstring closed = L"closed " + file + L"\r\n";
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::wstring log = Log();
            return log.find(commanded) != std::wstring::npos &&
                   log.find(closed) != std::wstring::npos;
        },
        10000))
        << Narrow(Log());
    EXPECT_NE(Log().find(L"menu " + file + L"\r\n"), std::wstring::npos) << Narrow(Log());

    // The installers' contract: --stop returns 0 once the process has
    // ended, and then finds none running.
    EXPECT_EQ(Stop(), 0u);
    EXPECT_EQ(Stop(), 1u);
}
