#include "platform/ProcessListing.h"

#include <gtest/gtest.h>

#include <string>

// The listing the companion search walks, against what this process knows
// of itself.

namespace
{
// This program's own base name, as the system would list it.
std::wstring OwnBaseName()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring full(path);
    const size_t slash = full.find_last_of(L'\\');
    return slash == std::wstring::npos ? full : full.substr(slash + 1);
}
} // namespace

TEST(ProcessListing, ListsThisProcessUnderItsImageNameOnce)
{
    struct Seen
    {
        std::wstring own;
        std::wstring upper;
        int listed = 0;
        int self = 0;
        std::wstring selfName;
        bool exactMatches = false;
        bool otherCaseMatches = false;
        bool partMatches = true;
        bool longerMatches = true;
    } seen;
    seen.own = OwnBaseName();
    seen.upper = seen.own;
    for (wchar_t& c : seen.upper)
        c = towupper(c);

    const DWORD accepted = FindListedProcess(
        [](void* context, const ListedProcess& process) {
            Seen& tally = *static_cast<Seen*>(context);
            ++tally.listed;
            if (process.processId != GetCurrentProcessId())
                return false;
            ++tally.self;
            tally.selfName.assign(process.imageName, process.imageNameUnits);
            tally.exactMatches = process.ImageNameIs(tally.own.c_str());
            tally.otherCaseMatches = process.ImageNameIs(tally.upper.c_str());
            // A name is the whole name, not a part of it or more.
            tally.partMatches = process.ImageNameIs(tally.own.substr(1).c_str());
            tally.longerMatches = process.ImageNameIs((tally.own + L"x").c_str());
            return false;
        },
        &seen);

    EXPECT_EQ(accepted, 0u);
    EXPECT_EQ(seen.self, 1);
    EXPECT_EQ(seen.selfName, seen.own);
    EXPECT_TRUE(seen.exactMatches);
    EXPECT_TRUE(seen.otherCaseMatches);
    EXPECT_FALSE(seen.partMatches);
    EXPECT_FALSE(seen.longerMatches);
    // The system's own processes are listed too.
    EXPECT_GT(seen.listed, 1);

    // The walk ends at the process accepted, and gives its identifier.
    int calls = 0;
    struct Count
    {
        int* calls;
    } count{&calls};
    EXPECT_EQ(FindListedProcess(
                  [](void* context, const ListedProcess& process) {
                      ++*static_cast<Count*>(context)->calls;
                      return process.processId == GetCurrentProcessId();
                  },
                  &count),
              GetCurrentProcessId());
    EXPECT_LE(calls, seen.listed);
}
