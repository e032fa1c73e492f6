// The packaged command's reading of a reply, against the classic menu's build
// of the same reply: both must number, gray and separate the same entries, so
// that either menu sends the companion the same offset for the same entry.

#include "command/CommandTree.h"
#include "handler/MenuBuilder.h"
#include "support/MenuReader.h"
#include "support/ReplyText.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace
{
// One entry of a menu tree laid out as a list, so that a test can compare it by index. The node is
// borrowed from the CompanionMenu it was taken from; that menu must outlive the list and stay
// unchanged, or the pointers dangle.
struct FlatNode
{
    unsigned depth;
    const CommandNode* node;
};

// Appends the node before its children, one level deeper each time, which gives pre-order. An
// entry's index in the list is therefore the offset the tests expect it to carry.
void Flatten(const CommandNode& node, unsigned depth, std::vector<FlatNode>& out)
{
    out.push_back({depth, &node});
    for (const CommandNode& child : node.children)
        Flatten(child, depth + 1, out);
}

// Starts at the root, so index 0 is the menubar itself and its direct entries have depth 1.
std::vector<FlatNode> Flattened(const CompanionMenu& menu)
{
    std::vector<FlatNode> out;
    Flatten(menu.root, 0, out);
    return out;
}

class CommandTreeTest : public ::testing::Test
{
  protected:
    // gtest builds a new fixture for each test, and a member outlives the test body's locals, so
    // the apartment is still there when the menus read in the body are destroyed.
    ComApartment apartment;
};

// Eleven entries counting the menubar, nested up to depth 3. The enabled attributes vary on
// purpose: "TRUE" and "True" must count as enabled, "no" and an empty text as disabled, and
// Checksums says "false" although it has children.
const std::wstring NestedMenu = ReplyText(
    L"Success",
    MenuElement(L"menubar", L"Corvane", L"true",
                MenuElement(L"item", L"Open", L"true") + MenuElement(L"separator", L"", L"false") +
                    MenuElement(L"item", L"Size", L"false") +
                    MenuElement(L"item", L"Checksums", L"false",
                                MenuElement(L"item", L"SHA-256", L"TRUE") +
                                    MenuElement(L"item", L"MD5", L"no")) +
                    MenuElement(L"item", L"More", L"true",
                                MenuElement(L"item", L"Deeper", L"true",
                                            MenuElement(L"item", L"Deepest", L"True"))) +
                    MenuElement(L"item", L"Last", L"")));
} // namespace

TEST_F(CommandTreeTest, TheTreeHoldsCaptionsStatesSeparatorsAndPreOrderOffsets)
{
    const auto menu = ReadCompanionMenu(NestedMenu.c_str());
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->kind, ReplyKind::Menu);
    // One row per entry in pre-order, the row number being the expected offset. Separators and
    // entries with children use up a number too: the separator is 2, Size 3, Checksums 4, SHA-256
    // 5, and Last ends at 10.
    struct Expected
    {
        unsigned depth;
        const wchar_t* caption;
        bool enabled;
        bool separator;
        // Direct children only: Corvane has 6, although ten entries lie below it.
        size_t children;
    };
    // An entry with children shows enabled whatever its attribute says, as
    // an entry that owns a submenu does in the classic menu.
    const Expected expected[] = {
        {0, L"Corvane", true, false, 6},   {1, L"Open", true, false, 0},
        {1, L"", false, true, 0},          {1, L"Size", false, false, 0},
        {1, L"Checksums", true, false, 2}, {2, L"SHA-256", true, false, 0},
        {2, L"MD5", false, false, 0},      {1, L"More", true, false, 1},
        {2, L"Deeper", true, false, 1},    {3, L"Deepest", true, false, 0},
        {1, L"Last", false, false, 0},
    };
    const std::vector<FlatNode> flat = Flattened(*menu);
    // Fatal on a mismatch, because the loop indexes expected by positions in flat.
    ASSERT_EQ(flat.size(), std::size(expected));
    for (size_t i = 0; i < flat.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(flat[i].node->offset, i);
        EXPECT_EQ(flat[i].depth, expected[i].depth);
        EXPECT_EQ(flat[i].node->label.Caption(), expected[i].caption);
        EXPECT_EQ(flat[i].node->label.IsEnabled(), expected[i].enabled);
        EXPECT_EQ(flat[i].node->separator, expected[i].separator);
        EXPECT_EQ(flat[i].node->children.size(), expected[i].children);
    }
}

TEST_F(CommandTreeTest, EveryEntryMatchesTheClassicMenusEntryForTheSameReply)
{
    const std::wstring replies[] = {
        NestedMenu,
        ReplyText(L"Success", MenuElement(L"menubar", L"Alone", L"false")),
        // Whitespace between the elements, a Status after the menubar.
        L"<LumoMessage>\n  <menubar value=\"A\" enabled=\"true\">\n    <item value=\"x\" "
        L"enabled=\"true\"/>\n    <separator value=\"\" enabled=\"true\"/>\n  </menubar>\n  "
        L"<Status>Success</Status>\n</LumoMessage>",
    };
    // Not zero, so that a menu identifier cannot be mistaken for an offset: SHA-256, offset 5,
    // must get identifier 105.
    constexpr UINT first = 100;
    for (const std::wstring& reply : replies)
    {
        SCOPED_TRACE(std::string(reply.begin(), reply.end()));
        const auto menu = ReadCompanionMenu(reply.c_str());
        ASSERT_TRUE(menu);
        ASSERT_EQ(menu->kind, ReplyKind::Menu);
        const std::vector<FlatNode> flat = Flattened(*menu);

        UniqueMenu host(CreatePopupMenu());
        const UINT used = BuildMenuFromReplyText(reply.c_str(), host.Get(), first, ~0u);
        // The classic builder must use one identifier per node, menubar and separators included:
        // 11 for NestedMenu, 1 for the lone menubar.
        ASSERT_EQ(used, flat.size());
        std::vector<ShapeEntry> classic;
        // Keeps the entries whose identifiers lie in the range just used, 100 to 110 for
        // NestedMenu. The count check after it makes pairing by index valid.
        for (const ShapeEntry& entry : MenuShape(host.Get()))
            if (entry.id >= first && entry.id < first + used)
                classic.push_back(entry);
        ASSERT_EQ(classic.size(), flat.size());
        for (size_t i = 0; i < flat.size(); ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(classic[i].id - first, flat[i].node->offset);
            EXPECT_EQ(classic[i].depth, flat[i].depth);
            EXPECT_EQ((classic[i].type & MFT_SEPARATOR) != 0, flat[i].node->separator);
            EXPECT_EQ(classic[i].hasSubmenu, !flat[i].node->children.empty());
            // A separator's enabled state is left out of the comparison, since nobody can pick it.
            if (!flat[i].node->separator)
            {
                // MFS_GRAYED covers more than one bit, so the test against zero demands that none
                // of them is set.
                EXPECT_EQ((classic[i].state & MFS_GRAYED) == 0, flat[i].node->label.IsEnabled());
            }
        }
    }
}

// Status words match by exact case: "Busy" and "Success" have a meaning of their own, while "busy"
// and "success" are read as error texts.
TEST_F(CommandTreeTest, StatusesOtherThanAMenuAreReadAsTheirKind)
{
    const struct
    {
        const char* what;
        std::wstring reply;
        ReplyKind kind;
        // The root's expected caption: the status text for an error status, empty for a malformed
        // reply or an update.
        const wchar_t* caption;
    } rows[] = {
        {"busy", ReplyText(L"Busy"), ReplyKind::Busy, BusyCaption},
        {"busy with a small initial is an error status", ReplyText(L"busy"),
         ReplyKind::StatusMessage, L"busy"},
        {"an error status keeps its text", ReplyText(L"No such file"), ReplyKind::StatusMessage,
         L"No such file"},
        {"success with a small initial is an error status in a first reply",
         ReplyText(L"success", MenuElement(L"menubar", L"C", L"true")), ReplyKind::StatusMessage,
         L"success"},
        {"success without a menubar is an update",
         ReplyText(L"Success", L"<m menuID=\"0\"><item menuID=\"1\" value=\"x\" "
                               L"enabled=\"true\"/></m>"),
         ReplyKind::NotAnAnswer, L""},
        {"not well-formed", L"<LumoMessage><Status>Success</Status>", ReplyKind::Malformed, L""},
        {"no status", L"<LumoMessage><menubar value=\"C\" enabled=\"true\"/></LumoMessage>",
         ReplyKind::Malformed, L""},
        {"an entry without its caption",
         ReplyText(L"Success", L"<menubar value=\"C\" enabled=\"true\"><item "
                               L"enabled=\"true\"/></menubar>"),
         ReplyKind::Malformed, L""},
        {"an entry without its enabled attribute", ReplyText(L"Success", L"<menubar value=\"C\"/>"),
         ReplyKind::Malformed, L""},
        {"text among the entries",
         ReplyText(L"Success", L"<menubar value=\"C\" enabled=\"true\">text<item value=\"x\" "
                               L"enabled=\"true\"/></menubar>"),
         ReplyKind::Malformed, L""},
        {"empty", L"", ReplyKind::Malformed, L""},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        const auto menu = ReadCompanionMenu(row.reply.c_str());
        // Even empty or malformed text gives a menu object; the failure shows in its kind, not as
        // a null result.
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->kind, row.kind);
        // Nothing of a rejected reply may show through: the rows whose menubar is captioned "C"
        // still expect an empty caption or the status text, with no children and a disabled root.
        EXPECT_EQ(menu->root.label.Caption(), row.caption);
        EXPECT_TRUE(menu->root.children.empty());
        EXPECT_FALSE(menu->root.label.IsEnabled());
    }
}
