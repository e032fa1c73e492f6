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
    const std::wstring own = OwnBaseName();
    std::wstring upper = own;
    for (wchar_t& c : upper)
        c = towupper(c);

    ProcessListing listing;
    ListedProcess process{};
    int listed = 0;
    int self = 0;
    while (listing.Next(process))
    {
        ++listed;
        if (process.processId != GetCurrentProcessId())
            continue;
        ++self;
        EXPECT_EQ(std::wstring(process.imageName, process.imageNameUnits), own);
        EXPECT_TRUE(process.ImageNameIs(own.c_str()));
        EXPECT_TRUE(process.ImageNameIs(upper.c_str()));
        // A name is the whole name, not a part of it or more.
        EXPECT_FALSE(process.ImageNameIs(own.substr(1).c_str()));
        EXPECT_FALSE(process.ImageNameIs((own + L"x").c_str()));
    }
    EXPECT_EQ(self, 1);
    // The system's own processes are listed too.
    EXPECT_GT(listed, 1);
    // Past the end it stays at the end.
    EXPECT_FALSE(listing.Next(process));
}
