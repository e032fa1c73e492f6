#pragma once

#include "CompanionProcesses.h"
#include "ModuleRegistration.h"
#include "link/CompanionLink.h"
#include "link/LinkState.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <string>

// Each test starts and ends with the link closed, the handler's registration
// as the prefix had it, and no companion copy of its own still running.
class LinkFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        scratch = MakeScratchDir(L"companion-link");
        ASSERT_FALSE(TheLinkState().linkOpen.load());
    }

    void TearDown() override
    {
        EXPECT_TRUE(CloseCompanionLink());
        EndProcessesUnder(scratch);
    }

    // The link's part of a right-click up to its request, as the exchange
    // runs it: the link opened under its turn, the companion started if
    // need be under the turn across processes, and the conversation marked
    // as this process's.
    static void OpenLinkNow()
    {
        const LinkTurn linkTurn(GetTickCount64());
        ASSERT_TRUE(linkTurn);
        const HeldLinkTurn& turn = *linkTurn.Held();
        OpenCompanionLink(turn);
        const LogonTurnSection* turns = LogonTurns(turn);
        ASSERT_NE(turns, nullptr);
        LogonTurn logonTurn(*turns, GetTickCount64());
        ASSERT_TRUE(logonTurn);
        EnsureCompanionRuns(turn, logonTurn);
        StartConversation(turn, logonTurn);
    }

    // A fresh folder for one scenario, with a trailing backslash.
    std::wstring Folder(const std::wstring& name)
    {
        const std::wstring dir = scratch + name + L"\\";
        CreateDirectoryW(dir.c_str(), nullptr);
        return dir;
    }

    ModuleRegistration registration;
    std::wstring scratch;
};
