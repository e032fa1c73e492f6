#include "companion/MenuDefinition.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
const std::wstring Header = L"title \"Corvane\"\nfiles *\n";

struct BadDefinition
{
    const wchar_t* text;
    // Counted from 1; 0 stands for a fault of the whole text, such as a missing title, that no
    // single line can be blamed for.
    int line;
    const wchar_t* message; // a part of the message that must be there
};

class RejectedDefinition : public testing::TestWithParam<BadDefinition>
{
};
} // namespace

// Every rejection names the line and says what is wrong in words a vendor
// can act on.
TEST_P(RejectedDefinition, NamesLineAndReason)
{
    const BadDefinition& bad = GetParam();
    DefinitionParse parsed = ParseMenuDefinition(bad.text);
    ASSERT_FALSE(parsed.ok);
    EXPECT_EQ(parsed.error.line, bad.line);
    EXPECT_NE(parsed.error.message.find(bad.message), std::wstring::npos) << parsed.error.message;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, RejectedDefinition,
    testing::Values(
        BadDefinition{L"files *\nitem \"A\" size\n", 0, L"no 'title' line"},
        BadDefinition{L"title \"T\"\n", 0, L"no 'files' or 'folders' section"},
        BadDefinition{L"title \"T\"\ntitle \"U\"\n", 2, L"first is on line 1"},
        BadDefinition{L"title T\n", 1, L"needs a caption in double quotes"},
        BadDefinition{L"title \"\"\n", 1, L"must not be empty"},
        BadDefinition{L"title \"T\"\nfiles *\nitme \"A\" size\n", 3, L"unknown keyword 'itme'"},
        BadDefinition{L"title \"T\"\nitem \"A\" size\n", 2, L"before the first 'files'"},
        BadDefinition{L"title \"T\"\nfiles *\nitem \"A\n", 3, L"no closing quote"},
        BadDefinition{L"title \"T\"\nfiles *\nitem \"A\"size\n", 3, L"followed by a blank"},
        BadDefinition{L"title \"T\"\nfiles *\nitem \"A\"\n", 3, L"has no action"},
        BadDefinition{L"title \"T\"\nfiles *\nitem \"A\" siz\n", 3, L"unknown action 'siz'"},
        BadDefinition{L"title \"T\"\nfiles *\nitem \"A\" run\n", 3, L"needs the program"},
        BadDefinition{L"title \"T\"\nfiles *\nitem \"A\" size extra\n", 3, L"after 'size'"},
        BadDefinition{L"title \"T\"\nfiles txt\n", 2, L"'txt' is not an extension"},
        BadDefinition{L"title \"T\"\nfiles * .txt\n", 2, L"'*' stands alone"},
        BadDefinition{L"title \"T\"\nfiles *\nend\n", 3, L"'end' without an open 'submenu'"},
        BadDefinition{L"title \"T\"\nfiles *\nsubmenu \"S\"\nitem \"A\" size\n", 3,
                      L"has no matching 'end'"},
        BadDefinition{L"title \"T\"\nfiles *\nsubmenu \"S\"\nend\n", 3, L"has no entries"},
        BadDefinition{L"title \"T\"\nfiles *\nsubmenu \"S\"\nfiles .txt\n", 4, L"opened on line 3"},
        BadDefinition{L"title \"T\"\nfiles *\nseparator x\n", 3, L"after 'separator'"},
        BadDefinition{L"title \"T\"\nfiles *\n\"item\" \"A\" size\n", 3, L"start with a keyword"},
        BadDefinition{L"title \"T\"\nfolders *\n", 2, L"takes nothing after it"},
        BadDefinition{L"title \"T\"\nfolders\nitem \"A\" size\n", 3, L"works on files only"},
        BadDefinition{L"title \"T\"\nfolders\nitem \"A\" sha256\n", 3, L"works on files only"},
        BadDefinition{L"title \"T\"\nfiles *\nsubmenu \"S\"\nfolders\n", 4, L"opened on line 3"}));

TEST(MenuDefinition, DescribesErrorWithLine)
{
    EXPECT_EQ(DescribeDefinitionError({4, L"x"}), L"line 4: x");
    EXPECT_EQ(DescribeDefinitionError({0, L"x"}), L"x");
}

TEST(MenuDefinition, ReadsTreeActionsAndQuoting)
{
    // The text mixes the forms the parser has to accept: a byte order mark, CRLF line ends, a
    // blank line, comments and indentation. A # starts a comment only outside quotes, and a
    // doubled quote inside them stands for one, so "Corvane ""tools""" reads as Corvane "tools".
    DefinitionParse parsed = ParseMenuDefinition(
        L"\xFEFF# comment\r\n"
        L"title \"Corvane \"\"tools\"\"\"  # trailing comment\r\n"
        L"\r\n"
        L"files *\r\n"
        L"item \"Open # here\" run \"C:\\Program Files\\Tool\\tool.exe\" --fast \"two words\"\r\n"
        L"separator\r\n"
        L"submenu \"More\"\r\n"
        L"  item \"Size\" size\r\n"
        L"  submenu \"Deeper\"\r\n"
        L"    item \"Sum\" sha256\r\n"
        L"  end\r\n"
        L"end\r\n"
        L"files .TXT .log\r\n"
        L"item \"Copy\" copy-path\r\n");
    ASSERT_TRUE(parsed.ok) << DescribeDefinitionError(parsed.error);
    const MenuDefinition& definition = parsed.definition;
    EXPECT_EQ(definition.title, L"Corvane \"tools\"");
    ASSERT_EQ(definition.sections.size(), 2u);
    // An empty list is how "files *" is stored: there is no extension to compare, so every file
    // matches. Listed extensions are kept in lower case, .TXT as .txt.
    EXPECT_TRUE(definition.sections[0].extensions.empty());
    EXPECT_EQ(definition.sections[1].extensions, (std::vector<std::wstring>{L".txt", L".log"}));

    const std::vector<MenuEntry>& entries = definition.sections[0].entries;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].caption, L"Open # here");
    const RunAction* run = std::get_if<RunAction>(&entries[0].action);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->program, L"C:\\Program Files\\Tool\\tool.exe");
    EXPECT_EQ(run->arguments, (std::vector<std::wstring>{L"--fast", L"two words"}));
    // Comment and blank lines count: comment 1, title 2, blank 3, files 4, item 5.
    EXPECT_EQ(entries[0].line, 5);
    EXPECT_EQ(entries[1].kind, MenuEntry::Kind::Separator);
    ASSERT_EQ(entries[2].kind, MenuEntry::Kind::Submenu);
    // Sizes are asserted before indexing because a failed EXPECT would go on and read past the
    // end.
    ASSERT_EQ(entries[2].children.size(), 2u);
    EXPECT_TRUE(IsLiveAction(entries[2].children[0]));
    ASSERT_EQ(entries[2].children[1].children.size(), 1u);
    EXPECT_EQ(std::get<BuiltinAction>(entries[2].children[1].children[0].action),
              BuiltinAction::Sha256);
    EXPECT_FALSE(IsLiveAction(definition.sections[1].entries[0]));
}

// A folder gets the "folders" sections and nothing of the "files" sections,
// whatever its name looks like; a file never gets a "folders" section.
TEST(MenuDefinition, FolderGetsTheFolderSectionsOnly)
{
    DefinitionParse parsed = ParseMenuDefinition(L"title \"T\"\n"
                                                 L"files *\nitem \"All files\" size\n"
                                                 L"folders\nitem \"Open here\" run \"cmd.exe\"\n"
                                                 L"files .txt\nitem \"Text\" size\n"
                                                 L"folders\nitem \"Copy path\" copy-path\n");
    ASSERT_TRUE(parsed.ok) << parsed.error.message;
    std::vector<std::wstring> folder;
    for (const MenuEntry* entry : EntriesForFolder(parsed.definition))
        folder.push_back(entry->caption);
    EXPECT_EQ(folder, (std::vector<std::wstring>{L"Open here", L"Copy path"}));
    std::vector<std::wstring> file;
    for (const MenuEntry* entry : EntriesForFile(parsed.definition, L"C:\\a\\notes.txt"))
        file.push_back(entry->caption);
    EXPECT_EQ(file, (std::vector<std::wstring>{L"All files", L"Text"}));

    DefinitionParse onlyFolders = ParseMenuDefinition(L"title \"T\"\nfolders\n"
                                                      L"item \"Copy path\" copy-path\n");
    ASSERT_TRUE(onlyFolders.ok) << onlyFolders.error.message;
    EXPECT_TRUE(EntriesForFile(onlyFolders.definition, L"C:\\a\\notes.txt").empty());
}

TEST(MenuDefinition, FileGetsEveryMatchingSectionInOrder)
{
    DefinitionParse parsed = ParseMenuDefinition(L"title \"T\"\n"
                                                 L"files .txt\nitem \"Text\" size\n"
                                                 L"files *\nitem \"All\" size\n"
                                                 L"files .md .TXT\nitem \"Docs\" size\n");
    ASSERT_TRUE(parsed.ok);
    struct Case
    {
        const wchar_t* path;
        std::vector<std::wstring> captions;
    };
    const Case cases[] = {
        {L"C:\\a\\notes.txt", {L"Text", L"All", L"Docs"}},
        {L"C:\\a\\NOTES.TxT", {L"Text", L"All", L"Docs"}},
        {L"C:\\a\\readme.md", {L"All", L"Docs"}},
        {L"C:\\a\\archive.tar.gz", {L"All"}},
        {L"C:\\dir.txt\\plain", {L"All"}},            // a dot in a folder name is no extension
        {L"C:\\a\\.txt", {L"Text", L"All", L"Docs"}}, // a name from its dot on is all extension
        {L"C:\\a\\trailing.", {L"All"}},
    };
    for (const Case& c : cases)
    {
        std::vector<std::wstring> captions;
        for (const MenuEntry* entry : EntriesForFile(parsed.definition, c.path))
            captions.push_back(entry->caption);
        EXPECT_EQ(captions, c.captions) << c.path;
    }
}
