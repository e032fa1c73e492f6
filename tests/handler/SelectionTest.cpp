// The whole selection as both menus take it from what the shell hands them:
// the classic handler's drop list from the shell's own data object, and the
// Windows 11 command's item array, for real files and folders; and the limits
// beyond which a selection is counted instead of kept.

#include "handler/Selection.h"
#include "protocol/SelectionSection.h"

#include "support/ShellSelection.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <shlobj.h>
#include <windows.h>

#include <string>
#include <vector>

namespace
{
// What both menus take from the shell's selection of paths: the classic
// handler the drop list of the shell's own data object, the Windows 11
// command (unless windows11 is false) the item array the shell makes for
// the same selection.
struct BothMenus
{
    SelectedItems classic;
    SelectedItems windows11;
};

BothMenus SelectionsOf(const std::vector<std::wstring>& paths, bool windows11 = true)
{
    BothMenus both;
    const ComPtr<IDataObject> data = ShellSelection(paths);
    if (!data)
    {
        ADD_FAILURE() << "no data object";
        return both;
    }
    FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium = {};
    EXPECT_EQ(data->GetData(&format, &medium), S_OK);
    if (medium.tymed == TYMED_HGLOBAL)
    {
        both.classic = SelectionOfDrop(static_cast<HDROP>(medium.hGlobal));
        ReleaseStgMedium(&medium);
    }
    if (!windows11)
        return both;
    ComPtr<IShellItemArray> items;
    EXPECT_EQ(
        SHCreateShellItemArrayFromDataObject(data.Get(), IID_IShellItemArray, items.PutVoid()),
        S_OK);
    both.windows11 = SelectionOfItems(items.Get());
    return both;
}

class SelectionTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite() { apartment = std::make_unique<ComApartment>(); }
    static void TearDownTestSuite() { apartment.reset(); }

    // count files in a fresh folder, each name nameUnits long, in the order
    // they are made.
    static std::vector<std::wstring> MakeFiles(const wchar_t* folder, size_t count,
                                               size_t nameUnits = 0)
    {
        const std::wstring dir = MakeScratchDir(folder);
        std::vector<std::wstring> paths;
        for (size_t i = 0; i < count; ++i)
        {
            std::wstring name = L"f" + std::to_wstring(i);
            if (name.size() + 4 < nameUnits)
                name.append(nameUnits - name.size() - 4, L'n');
            paths.push_back(dir + name + L".txt");
            WriteTextFile(paths.back(), L"x");
        }
        return paths;
    }

    static std::unique_ptr<ComApartment> apartment;
};

std::unique_ptr<ComApartment> SelectionTest::apartment;
} // namespace

TEST_F(SelectionTest, BothMenusTakeEveryFileAndFolderInTheHostsOrder)
{
    const std::wstring dir = MakeScratchDir(L"selection-order");
    // Not in the folder's own order, a folder and a name with an ampersand
    // among them.
    const std::vector<std::wstring> paths = {dir + L"zeta.txt", dir + L"a & b.txt", dir + L"Folder",
                                             dir + L"alpha.txt"};
    WriteTextFile(paths[0], L"z");
    WriteTextFile(paths[1], L"a");
    ASSERT_TRUE(CreateDirectoryW(paths[2].c_str(), nullptr));
    WriteTextFile(paths[3], L"x");

    const struct
    {
        const char* menu;
        std::vector<std::wstring> selected;
    } cases[] = {
        {"three files", {paths[0], paths[1], paths[3]}},
        {"a folder alone", {paths[2]}},
        {"files and a folder", paths},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.menu);
        const BothMenus both = SelectionsOf(c.selected);
        EXPECT_EQ(both.classic.paths, c.selected);
        EXPECT_EQ(both.classic.omitted, 0);
        EXPECT_EQ(both.windows11.paths, c.selected);
        EXPECT_EQ(both.windows11.omitted, 0);
    }
}

// Beyond either limit the selection is kept up to it, in order, and the rest
// is counted: a thousand paths, or the section's text, whichever comes first.
// Both menus count alike (the text's limit through the classic menu only: the
// shell's item array takes about a millisecond a path under Wine).
TEST_F(SelectionTest, ASelectionBeyondTheLimitsIsKeptUpToThemAndTheRestCounted)
{
    const std::vector<std::wstring> many = MakeFiles(L"selection-many", SelectionPathLimit + 3);
    // Paths of about 240 units: the text fills up long before the count.
    const std::vector<std::wstring> longNames = MakeFiles(L"selection-long", 600, 200);
    size_t fitting = 0;
    for (size_t units = 0; units + longNames[fitting].size() + 1 <= SelectionTextUnits;)
        units += longNames[fitting++].size() + 1;
    ASSERT_LT(fitting, longNames.size());

    const struct
    {
        const char* selection;
        const std::vector<std::wstring>& paths;
        size_t kept;
        bool windows11;
    } cases[] = {
        {"beyond the count", many, static_cast<size_t>(SelectionPathLimit), true},
        {"beyond the text", longNames, fitting, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.selection);
        const std::vector<std::wstring> kept(c.paths.begin(), c.paths.begin() + c.kept);
        const LONG omitted = static_cast<LONG>(c.paths.size() - c.kept);
        const BothMenus both = SelectionsOf(c.paths, c.windows11);
        EXPECT_EQ(both.classic.paths, kept);
        EXPECT_EQ(both.classic.omitted, omitted);
        if (c.windows11)
        {
            EXPECT_EQ(both.windows11.paths, kept);
            EXPECT_EQ(both.windows11.omitted, omitted);
        }
    }
}

TEST_F(SelectionTest, NothingGivesNoSelection)
{
    EXPECT_TRUE(SelectionOfDrop(nullptr).Empty());
    EXPECT_TRUE(SelectionOfItems(nullptr).Empty());
}
