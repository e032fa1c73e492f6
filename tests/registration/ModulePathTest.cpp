// The path rules registration applies to the module's own path.

#include "server/registration/ModulePath.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct PathCase
{
    const wchar_t* path;
    const wchar_t* expected;
};

// In C:\Apps.v2\RiVudezer the only dot belongs to the folder; cutting at the last dot of the whole
// path would give C:\Apps.tlb.
TEST(ModulePathTest, TypeLibraryFileReplacesOnlyTheFileNamesExtension)
{
    for (const PathCase& c :
         {PathCase{L"C:\\Apps\\RiVudezer.dll", L"C:\\Apps\\RiVudezer.tlb"},
          PathCase{L"C:\\Apps.v2\\RiVudezer", L"C:\\Apps.v2\\RiVudezer.tlb"},
          PathCase{L"C:\\Apps\\Ri.Vu.dll", L"C:\\Apps\\Ri.Vu.tlb"},
          PathCase{L"RiVudezer", L"RiVudezer.tlb"}, PathCase{L"C:\\Apps\\.dll", L"C:\\Apps\\.tlb"}})
        EXPECT_EQ(TypeLibraryFilePath(c.path), c.expected) << c.path;
}

// Backslash, slash and drive colon all count as separators, and the separator itself is kept. A
// bare file name gives an empty directory.
TEST(ModulePathTest, HelpDirectoryEndsAtTheLastSeparator)
{
    for (const PathCase& c : {PathCase{L"C:\\Help\\RiVudezer.chm", L"C:\\Help\\"},
                              PathCase{L"C:\\Help/sub/RiVudezer.hlp", L"C:\\Help/sub/"},
                              PathCase{L"C:RiVudezer.hlp", L"C:"}, PathCase{L"RiVudezer.hlp", L""}})
        EXPECT_EQ(HelpDirectoryOf(c.path), c.expected) << c.path;
}

// Each quote is doubled by itself, so an existing pair becomes four and reads back as two.
TEST(ModulePathTest, SingleQuotesAreDoubledForAScriptText)
{
    EXPECT_EQ(DoubleSingleQuotes(L"C:\\O'Brien's\\x.dll"), L"C:\\O''Brien''s\\x.dll");
    EXPECT_EQ(DoubleSingleQuotes(L"''"), L"''''");
    EXPECT_EQ(DoubleSingleQuotes(L"plain"), L"plain");
}
} // namespace
