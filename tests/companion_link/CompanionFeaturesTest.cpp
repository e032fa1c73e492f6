#include "LinkFixture.h"

#include "link/LinkLimits.h"
#include "link/MenuExchange.h"
#include "platform/SharedSection.h"
#include "protocol/CompanionState.h"
#include "protocol/SelectionSection.h"
#include "support/ReplyText.h"

#include <string>
#include <vector>

// What the link gives a companion beyond the protocol, decided by what the
// companion says of itself: the test companion acts on the sections as the
// companion kit does (--kit-features).

namespace
{
// The selection section's bytes, all zero when nobody has written it.
bool SelectionIsUnwritten(const SharedSection& selection)
{
    const auto* bytes = selection.As<unsigned char>();
    for (DWORD i = 0; i < SelectionSectionBytes; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}
} // namespace

// The whole selection, in the host's order, goes beside the menu request to
// a companion that says it reads it, with the count of the items the menu
// left out beyond the section's limits; one that does not say so never
// finds the section written. The request itself carries the first path
// alone.
TEST_F(LinkFixture, TheWholeSelectionIsWrittenOnlyForACompanionThatReadsIt)
{
    SharedSection selection(SelectionSectionName, SelectionSectionBytes);
    ASSERT_TRUE(selection);
    for (const bool reads : {true, false})
    {
        SCOPED_TRACE(reads ? "reads the selection" : "does not say so");
        const std::wstring dir = Folder(reads ? L"reads" : L"ignores");
        const std::wstring replyFile = dir + L"reply.xml";
        WriteTextFile(replyFile, FileNamingMenuReply);
        const LONG features = reads ? LONG{CompanionFeatureTakesSelection} : 0;
        InstallCompanionCopy(dir, CompanionFileName,
                             {L"--log " + dir + L"log.txt", L"--ready " + dir + L"ready.txt",
                              L"--reply " + replyFile, L"--lifetime-ms 60000",
                              L"--kit-features " + std::to_wstring(features)});
        registration.SetPath(dir + L"RiVudezer.dll");
        ZeroMemory(selection.As<void>(), SelectionSectionBytes);
        // Running before the right-click, so that it has said what it reads.
        OwnedProcess companion = OwnedProcess::Start(L"\"" + dir + CompanionFileName + L"\"");
        ASSERT_TRUE(companion);
        ASSERT_TRUE(WaitForLine(dir + L"ready.txt", 15000));

        const std::vector<std::wstring> paths = {dir + L"one.txt", dir + L"two & three.txt",
                                                 dir + L"four.txt"};
        const ExchangeOutcome outcome = ExchangeMenuRequest(
            paths[0].c_str(), MenuRequestDetails{RequestOriginContextMenu, paths, 5},
            ExchangeLimits(), [](const wchar_t*) { return ReplyUse(); });
        EXPECT_EQ(outcome, ExchangeOutcome::Replied);
        const std::wstring log = ReadTextFile(dir + L"log.txt");
        EXPECT_NE(log.find(L"<File>" + paths[0] + L"</File>"), std::wstring::npos);
        if (reads)
        {
            const std::wstring expected = L"SELECTION 3 5\nPATH " + paths[0] + L"\nPATH " +
                                          paths[1] + L"\nPATH " + paths[2] + L"\n";
            EXPECT_NE(log.find(expected), std::wstring::npos) << testing::PrintToString(log);
        }
        else
        {
            EXPECT_TRUE(SelectionIsUnwritten(selection));
        }
        EXPECT_TRUE(CloseCompanionLink());
        companion.End();
    }
}

// The unload query closes the link and leaves the unload request standing
// for its grace period. A right-click right after it, on the link opened
// anew, finds the request standing: a companion that signals, and has seen
// the request, ends the wait at once, as for any command; one that does not
// signal is served as before: the rest of the grace period, then the request
// and the look 100 ms after it.
TEST_F(LinkFixture, ARightClickAfterTheUnloadQueryWaitsForTheUnloadRequestOnlyUntilItIsSeen)
{
    for (const bool signals : {true, false})
    {
        SCOPED_TRACE(signals ? "signals" : "does not signal");
        const std::wstring dir = Folder(signals ? L"signals" : L"silent");
        const std::wstring replyFile = dir + L"reply.xml";
        WriteTextFile(replyFile, FileNamingMenuReply);
        const LONG features = signals ? LONG{CompanionFeatureSignals} : 0;
        InstallCompanionCopy(dir, CompanionFileName,
                             {L"--log " + dir + L"log.txt", L"--ready " + dir + L"ready.txt",
                              L"--reply " + replyFile, L"--lifetime-ms 60000", L"--ignore-unload 1",
                              L"--kit-features " + std::to_wstring(features)});
        registration.SetPath(dir + L"RiVudezer.dll");
        OwnedProcess companion = OwnedProcess::Start(L"\"" + dir + CompanionFileName + L"\"");
        ASSERT_TRUE(companion);
        ASSERT_TRUE(WaitForLine(dir + L"ready.txt", 15000));

        const std::wstring path = dir + L"one.txt";
        auto rightClick = [&] {
            return ExchangeMenuRequest(path.c_str(),
                                       MenuRequestDetails{RequestOriginContextMenu, {path}},
                                       ExchangeLimits(), [](const wchar_t*) { return ReplyUse(); });
        };
        ASSERT_EQ(rightClick(), ExchangeOutcome::Replied);
        ASSERT_TRUE(CloseCompanionLink());
        const ULONGLONG start = GetTickCount64();
        EXPECT_EQ(rightClick(), ExchangeOutcome::Replied);
        const ULONGLONG elapsed = GetTickCount64() - start;
        EXPECT_NE(ReadTextFile(dir + L"log.txt").find(L"<Command>Unload</Command>"),
                  std::wstring::npos);
        if (signals)
        {
            EXPECT_LT(elapsed, CommandGraceMs - 30) << "the seen unload request was waited out";
        }
        else
        {
            EXPECT_GE(elapsed, CommandGraceMs + ReplyLookMs - 20)
                << "the unload request did not stand its grace period";
        }
        EXPECT_TRUE(CloseCompanionLink());
        companion.End();
    }
}
