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
        scratch_ = MakeScratchDir(L"companion-link");
        ASSERT_FALSE(TheLinkState().linkOpen.load());
    }

    void TearDown() override
    {
        EXPECT_TRUE(CloseCompanionLink());
        EndProcessesUnder(scratch_);
    }

    // OpenCompanionLink as a right-click calls it, with the link's turn.
    static void OpenLinkNow()
    {
        const LinkTurn turn(GetTickCount64());
        ASSERT_TRUE(turn);
        OpenCompanionLink(turn);
    }

    // A fresh folder for one scenario, with a trailing backslash.
    std::wstring Folder(const std::wstring& name)
    {
        const std::wstring dir = scratch_ + name + L"\\";
        CreateDirectoryW(dir.c_str(), nullptr);
        return dir;
    }

    ModuleRegistration registration_;
    std::wstring scratch_;
};
