#include "companion/CommandLine.h"
#include "platform/Raii.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace
{
// Arguments that break naive quoting: blanks, quotes, backslashes before a
// quote or at the end, ampersands and other characters a shell would act on.
const std::vector<std::wstring> AwkwardArguments = {
    L"plain",
    L"",
    L"two words",
    L"C:\\Program Files\\",
    L"C:\\dir with blank\\\\",
    L"say \"hi\"",
    L"\\\"",
    L"a\\\\\\\"b",
    L"back\\slash\\inside",
    L"R&D & more | pipes > out ^ %PATH% !x!",
    L"\t tab",
    L"\"",
    L"trailing\\",
};

std::vector<std::wstring> SplitLikeTheSystem(const std::wstring& commandLine)
{
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(commandLine.c_str(), &count);
    std::vector<std::wstring> arguments;
    for (int i = 0; argv != nullptr && i < count; ++i)
        arguments.push_back(argv[i]);
    LocalFree(argv);
    return arguments;
}
} // namespace

TEST(CommandLine, QuotesOnlyWhatNeedsIt)
{
    struct Case
    {
        const wchar_t* argument;
        const wchar_t* quoted;
    };
    const Case cases[] = {
        {L"plain", L"plain"},
        {L"C:\\dir\\file.txt", L"C:\\dir\\file.txt"},
        {L"", L"\"\""},
        {L"two words", L"\"two words\""},
        {L"C:\\Program Files\\", L"\"C:\\Program Files\\\\\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"a&b", L"a&b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuoteArgument(c.argument), c.quoted);
}

// The system's own splitter gives back every argument unchanged.
TEST(CommandLine, SplitsBackIntoTheSameArguments)
{
    const std::wstring program = L"C:\\Program Files\\Vendor Tool\\tool.exe";
    std::vector<std::wstring> expected = {program};
    expected.insert(expected.end(), AwkwardArguments.begin(), AwkwardArguments.end());
    EXPECT_EQ(SplitLikeTheSystem(BuildCommandLine(program, AwkwardArguments)), expected);
}

// A real program started the way the companion starts an action receives
// every argument as it was given, and runs in the folder it was given.
TEST(CommandLine, StartedProgramReceivesEveryArgument)
{
    const std::wstring dir = MakeScratchDir(L"argv & echo");
    const std::wstring output = dir + L"argv.txt";
    std::vector<std::wstring> arguments = {output};
    arguments.insert(arguments.end(), AwkwardArguments.begin(), AwkwardArguments.end());

    StartedProgram started = StartProgram(BinDir() + L"argv_echo.exe", arguments, dir);
    ASSERT_TRUE(started.started) << started.error;
    UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, started.processId));
    if (process)
        WaitForSingleObject(process.Get(), 10000);
    for (int i = 0; i < 100 && ReadTextFile(output).empty(); ++i)
        Sleep(50);

    std::wstring expected;
    for (const std::wstring& argument : AwkwardArguments)
        expected += L"[" + argument + L"]\n";
    std::wstring folder = dir.substr(0, dir.size() - 1); // without the trailing backslash
    expected += L"cwd " + folder + L"\n";
    EXPECT_EQ(ReadTextFile(output), expected);
}

TEST(CommandLine, ReportsAProgramThatCannotBeFound)
{
    StartedProgram started = StartProgram(L"no-such-program-here", {}, L"");
    EXPECT_FALSE(started.started);
    EXPECT_NE(started.error, 0u);
}
