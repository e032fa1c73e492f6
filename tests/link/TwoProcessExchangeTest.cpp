/*
 * Runs one whole exchange over a DesktopChannel with a real second process. The reply goes to a
 * file first, the companion is started with that file, and the test then sends a menu request,
 * waits, reads and acknowledges. The unload request ends the companion, and its log is read only
 * after that.
 */
#include "link/DesktopChannel.h"
#include "link/Messages.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <string>

// A companion in another process opens both sections by name, reads the
// request, answers with its closing tag last and sees the acknowledgement.
TEST(TwoProcessExchange, RequestReplyAcknowledge)
{
    const std::wstring dir = MakeScratchDir(L"two-process");
    const std::wstring reply = L"<LumoMessage><Status>Success</Status><menubar value=\"R\" "
                               L"enabled=\"true\"/></LumoMessage>";
    WriteTextFile(dir + L"reply.xml", reply);

    DesktopChannel channel;
    std::wstring command = L"\"" + BinDir() + L"test_companion.exe\" --log \"" + dir +
                           L"log.txt\" --reply \"" + dir + L"reply.xml\" --lifetime-ms 20000";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer
    // and not a literal.
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process));
    UniqueHandle processHandle(process.hProcess);
    UniqueHandle threadHandle(process.hThread);

    channel.Send(MenuRequest(L"C:\\docs\\a & b.txt").c_str());
    ASSERT_EQ(channel.WaitForReply(ReplyClosingTag, 10), 0);
    UniqueBstr text(channel.ReadReply());
    EXPECT_EQ(std::wstring(text.Text()), reply);
    channel.Acknowledge();

    channel.Send(UnloadRequest);
    // The exit must come first: for a running process GetExitCodeProcess gives STILL_ACTIVE, and
    // the log could still be growing.
    ASSERT_EQ(WaitForSingleObject(processHandle.Get(), 10000), WAIT_OBJECT_0);
    DWORD exitCode = 99;
    GetExitCodeProcess(processHandle.Get(), &exitCode);
    EXPECT_EQ(exitCode, 0u);

    const std::wstring log = ReadTextFile(dir + L"log.txt");
    EXPECT_NE(log.find(MenuRequest(L"C:\\docs\\a & b.txt") + L"\n"), std::wstring::npos);
    EXPECT_NE(log.find(std::wstring(UnloadRequest) + L"\n"), std::wstring::npos);
}
