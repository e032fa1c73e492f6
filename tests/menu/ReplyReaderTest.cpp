// The one reading of a reply, against what its users do with it: for every
// case the classic build and the packaged command handle, the reading's kind,
// the problem and HRESULT of a malformed reply and the entry it stopped at,
// and the build's own result on the same text (the same error, the same
// frame left behind), and the command's kind.

#include "command/CommandTree.h"
#include "handler/MenuBuilder.h"
#include "reply/ReplyReader.h"
#include "platform/Raii.h"
#include "platform/XmlError.h"
#include "support/ReplyText.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace
{
constexpr UINT First = 100;
// Far above what these replies need, so the range of identifiers limits the build only where a
// test passes a smaller last value.
constexpr UINT Last = 0x7FFF;

// GoogleTest constructs the fixture anew for each test, so every test has its own apartment around
// the documents it reads.
class ReplyReaderTest : public ::testing::Test
{
  protected:
    ComApartment apartment;
};

// An enabled entry; with children it becomes the owner of a submenu.
std::wstring Entry(const std::wstring& caption, const std::wstring& children = L"")
{
    return MenuElement(L"item", caption, L"true", children);
}

// The menubar is itself entry 0 of a reading, so the first child given here has offset 1.
std::wstring Menubar(const std::wstring& children)
{
    return MenuElement(L"menubar", L"Tools", L"true", children);
}

// What the classic build raises for text, and how many entries it leaves
// above the host's own one.
struct BuildResult
{
    // Stays S_OK when the build throws nothing.
    HRESULT raised = S_OK;
    UINT used = 0;
    // Counts the top level only, since GetMenuItemCount does not look into submenus.
    int entriesLeft = 0;
};

// Runs the build on a fresh popup menu that already holds one entry. Only an XmlError is turned
// into a result; another exception leaves this function and fails the test.
BuildResult Build(const std::wstring& text, UINT last = Last)
{
    UniqueMenu menu(CreatePopupMenu());
    AppendMenuW(menu.Get(), MF_STRING, 1, L"Open");
    BuildResult result;
    try
    {
        std::optional<std::wstring> status;
        result.used = BuildMenuFromReplyText(text.c_str(), menu.Get(), First, last, &status);
    }
    catch (const XmlError& error)
    {
        result.raised = error.Result();
    }
    // Counted after the catch, so entries added before an error are included. The one subtracted
    // is "Open".
    result.entriesLeft = GetMenuItemCount(menu.Get()) - 1;
    return result;
}
} // namespace

TEST_F(ReplyReaderTest, EachReplyReadsAsItsKindAndAMalformedOneStopsWhereTheBuildStops)
{
    struct Case
    {
        const char* name;
        std::wstring reply;
        ReplyKind kind;
        ReplyProblem problem;
        // Counts entries in pre-order with the menubar as 0. For the comment inside a submenu,
        // menubar, A and A1 are 0, 1 and 2, so the comment is met at 3.
        long long stopOffset; // -1 before the tree
        // Set only for a child that is not an element: its position among its parent's children,
        // from 0. In the case with a text child, A is at 0 and the text at 1. Other problems leave
        // it at -1.
        long childPosition;
        // A menu and "Busy" both leave three entries at the top level. A reply that breaks inside
        // its tree leaves one, and a message, a reply without a menubar or a failure ahead of the
        // tree leaves none.
        int entriesLeft; // by the classic build, besides the host's own
    };
    // Four entries in all, yet the build adds three at the top level, because A, B and B1 lie
    // below the menubar.
    const std::wstring menubar = Menubar(Entry(L"A") + Entry(L"B", Entry(L"B1")));
    const Case cases[] = {
        {"a menu", ReplyText(L"Success", menubar), ReplyKind::Menu, ReplyProblem::None, -1, -1, 3},
        {"busy", ReplyText(L"Busy"), ReplyKind::Busy, ReplyProblem::None, -1, -1, 3},
        {"busy in other capitals is a message", ReplyText(L"busy"), ReplyKind::StatusMessage,
         ReplyProblem::None, -1, -1, 0},
        {"a message", ReplyText(L"No such file"), ReplyKind::StatusMessage, ReplyProblem::None, -1,
         -1, 0},
        {"success in other capitals is a message", ReplyText(L"SUCCESS", menubar),
         ReplyKind::StatusMessage, ReplyProblem::None, -1, -1, 0},
        {"no menubar", ReplyText(L"Success", L"<other/>"), ReplyKind::NotAnAnswer,
         ReplyProblem::None, -1, -1, 0},
        {"does not parse", L"<LumoMessage><Status>Success</Status>" + menubar, ReplyKind::Malformed,
         ReplyProblem::NotWellFormed, -1, -1, 0},
        {"empty", L"", ReplyKind::Malformed, ReplyProblem::NotWellFormed, -1, -1, 0},
        {"no status", L"<LumoMessage>" + menubar + L"</LumoMessage>", ReplyKind::Malformed,
         ReplyProblem::NoStatus, -1, -1, 0},
        {"a text child", ReplyText(L"Success", Menubar(Entry(L"A") + L"text")),
         ReplyKind::Malformed, ReplyProblem::NotAnElement, 2, 1, 1},
        {"a comment inside a submenu",
         ReplyText(L"Success", Menubar(Entry(L"A", Entry(L"A1") + L"<!-- note -->"))),
         ReplyKind::Malformed, ReplyProblem::NotAnElement, 3, 1, 1},
        {"an entry without value",
         ReplyText(L"Success", Menubar(Entry(L"A") + L"<item enabled=\"true\"/>")),
         ReplyKind::Malformed, ReplyProblem::NoCaption, 2, -1, 1},
        {"an entry without enabled", ReplyText(L"Success", Menubar(L"<item value=\"A\"/>")),
         ReplyKind::Malformed, ReplyProblem::NoEnabled, 1, -1, 1},
        {"an owner without enabled",
         ReplyText(L"Success", Menubar(L"<item value=\"A\">" + Entry(L"A1") + L"</item>")),
         ReplyKind::Malformed, ReplyProblem::NoEnabled, 1, -1, 1},
        // The children come first: the child's problem is met before its
        // parent's.
        {"a menubar without value and a child without enabled",
         ReplyText(L"Success", L"<menubar enabled=\"true\"><item value=\"A\"/></menubar>"),
         ReplyKind::Malformed, ReplyProblem::NoEnabled, 1, -1, 1},
        {"a menubar without value, after its children",
         ReplyText(L"Success", L"<menubar enabled=\"true\">" + Entry(L"A") + L"</menubar>"),
         ReplyKind::Malformed, ReplyProblem::NoCaption, 0, -1, 1},
        {"a separator without attributes", ReplyText(L"Success", Menubar(L"<separator/>")),
         ReplyKind::Malformed, ReplyProblem::NoCaption, 1, -1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const MenuReplyReading reading = ReadMenuReply(c.reply.c_str());
        EXPECT_EQ(reading.kind, c.kind);
        EXPECT_EQ(reading.failure.problem, c.problem);
        EXPECT_EQ(reading.failure.offset, c.stopOffset);
        EXPECT_EQ(reading.failure.childPosition, c.childPosition);
        // A failure is inside the tree exactly when it has an offset, so the column for the offset
        // serves for both checks.
        EXPECT_EQ(reading.failure.inTree, c.stopOffset >= 0);
        // Every malformed reply carries the same HRESULT, whatever its problem; only the problem,
        // offset and child position tell the cases apart. The other kinds, messages included, are
        // no errors.
        const HRESULT expected = c.kind == ReplyKind::Malformed ? E_POINTER : S_OK;
        EXPECT_EQ(reading.failure.result, expected);

        // The build is given the same text and held to the same HRESULT, so the reading and the
        // build cannot come to differ on a case unnoticed.
        const BuildResult built = Build(c.reply);
        EXPECT_EQ(built.raised, expected);
        EXPECT_EQ(built.entriesLeft, c.entriesLeft);

        const auto command = ReadCompanionMenu(c.reply.c_str());
        // Stops here when nothing came back, because the next line dereferences the result.
        ASSERT_TRUE(command);
        EXPECT_EQ(command->kind, c.kind);
    }
}

TEST_F(ReplyReaderTest, EntriesComeInPreOrderWithTheirParentsSubtreesAndShownStates)
{
    // menubar { A, sep, B (grayed), C { C1 (TRUE), C2 ("no") { } }, D (enabled="") }
    const std::wstring reply =
        ReplyText(L"Success", Menubar(Entry(L"A") + MenuElement(L"separator", L"", L"false") +
                                      MenuElement(L"item", L"B", L"false") +
                                      MenuElement(L"item", L"C", L"false",
                                                  MenuElement(L"item", L"C1", L"TRUE") +
                                                      MenuElement(L"item", L"C2", L"no")) +
                                      MenuElement(L"Item", L"D", L"")));
    const MenuReplyReading reading = ReadMenuReply(reply.c_str());
    ASSERT_EQ(reading.kind, ReplyKind::Menu);
    EXPECT_STREQ(reading.status.Text(), L"Success");
    struct Expected
    {
        // An index into the entries, not an identifier. C is entry 4, so C1 and C2 name 4 as their
        // parent; the menubar has none and holds NoParent.
        size_t parent;
        size_t depth;
        // Counts the entry itself with everything below it: C with C1 and C2 gives 3, an entry
        // without children 1, the menubar all 8. In pre-order, an entry's index plus this size is
        // the index just past its subtree.
        size_t subtreeSize;
        EntryName name;
        bool ownsChildren;
        // The state to show, not the attribute's text. Without children, "TRUE" reads as enabled,
        // while "no", "false" and an empty value read as disabled.
        bool enabled;
        const wchar_t* caption;
    };
    const Expected expected[] = {
        {NoParent, 0, 8, EntryName::Menubar, true, true, L"Tools"},
        {0, 1, 1, EntryName::Other, false, true, L"A"},
        {0, 1, 1, EntryName::Separator, false, false, L""},
        {0, 1, 1, EntryName::Other, false, false, L"B"},
        // An owner shows enabled whatever its attribute says.
        {0, 1, 3, EntryName::Other, true, true, L"C"},
        {4, 2, 1, EntryName::Other, false, true, L"C1"},
        {4, 2, 1, EntryName::Other, false, false, L"C2"},
        // Names compare with case: "Item" is an ordinary entry too.
        {0, 1, 1, EntryName::Other, false, false, L"D"},
    };
    // Ends the test on a different count, since the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(reading.entries.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        SCOPED_TRACE(i);
        const ReplyEntry& entry = reading.entries[i];
        EXPECT_EQ(entry.parent, expected[i].parent);
        EXPECT_EQ(entry.depth, expected[i].depth);
        EXPECT_EQ(entry.subtreeSize, expected[i].subtreeSize);
        EXPECT_EQ(entry.name, expected[i].name);
        EXPECT_EQ(entry.ownsChildren, expected[i].ownsChildren);
        EXPECT_EQ(entry.enabled, expected[i].enabled);
        // No limit was passed to the reading, so the text of every entry has been read.
        EXPECT_TRUE(entry.textRead);
        EXPECT_STREQ(entry.caption.Text(), expected[i].caption);
    }
}

// The second argument of ReadMenuReply limits how many entries have their text read, the menubar
// included. With 2 these are the menubar and A; B and B1 are still listed, so the reading has all
// 4 entries.
TEST_F(ReplyReaderTest, EntriesBeyondTheShownOnesAreCheckedButNotRead)
{
    const std::wstring reply =
        ReplyText(L"Success", Menubar(Entry(L"A") + Entry(L"B", Entry(L"B1"))));
    const MenuReplyReading reading = ReadMenuReply(reply.c_str(), 2);
    ASSERT_EQ(reading.kind, ReplyKind::Menu);
    ASSERT_EQ(reading.entries.size(), 4u);
    EXPECT_TRUE(reading.entries[1].textRead);
    EXPECT_STREQ(reading.entries[1].caption.Text(), L"A");
    for (size_t i = 2; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_FALSE(reading.entries[i].textRead);
        // Null, not an empty string: a caption that was not read differs from one that is empty.
        EXPECT_EQ(reading.entries[i].caption.Get(), nullptr);
    }
    // Still checked for both attributes.
    for (const wchar_t* beyond : {L"<item enabled=\"true\"/>", L"<item value=\"Y\"/>"})
    {
        // The menubar is 0 and X is 1, so the broken entry has offset 2, the first one past the
        // limit. The first variant lacks the value, the second the enabled attribute.
        const std::wstring broken = ReplyText(L"Success", Menubar(Entry(L"X") + beyond));
        const MenuReplyReading stopped = ReadMenuReply(broken.c_str(), 2);
        EXPECT_EQ(stopped.kind, ReplyKind::Malformed);
        EXPECT_EQ(stopped.failure.offset, 2);
        // The build meets the same error with First + 1 as its last identifier, that is with 100
        // and 101 for the menubar and X.
        EXPECT_EQ(Build(broken, First + 1).raised, E_POINTER);
    }
}

TEST_F(ReplyReaderTest, CaptionsAreTheAttributeNodesText)
{
    // A value of white space only reads as empty through the attribute node,
    // unlike getAttribute; the menus show what the node's text gives.
    const std::wstring reply =
        ReplyText(L"Success", Menubar(MenuElement(L"item", L"   ", L"true") +
                                      MenuElement(L"item", L" padded ", L"true")));
    const MenuReplyReading reading = ReadMenuReply(reply.c_str());
    ASSERT_EQ(reading.kind, ReplyKind::Menu);
    // Index 1, as the menubar is entry 0. Three blanks come back as no text, while the blanks
    // around a word in the next entry are kept.
    EXPECT_STREQ(reading.entries[1].caption.Text(), L"");
    EXPECT_STREQ(reading.entries[2].caption.Text(), L" padded ");
}

// A broken item ends the reading, but the changes read before it stay in the result. With items 5,
// 6 and 7 where 6 has no value, the offsets are {5}: the sound item 7 is not reached.
TEST_F(ReplyReaderTest, AnUpdateReadsIntoItsChangesAndStopsAtTheFirstBrokenItem)
{
    struct Case
    {
        const char* name;
        std::wstring reply;
        ReplyKind kind;
        ReplyProblem problem;
        // In the order of the items in the reply, and empty when the update is ignored or breaks
        // before its first change.
        std::vector<long> offsets; // of the changes read
    };
    const auto group = [](const std::wstring& parent, const std::wstring& items) {
        return UpdateGroupElement(parent, items);
    };
    // The menuID is read as hexadecimal, so "a" gives the offset 10, and the cases that apply this
    // pair expect {5, 10}.
    const std::wstring two =
        UpdatedItemElement(L"5", L"five", L"true") + UpdatedItemElement(L"a", L"ten", L"no");
    // Unlike a menu reply, where "SUCCESS" is only a message, an update compares its status
    // without regard to case. An item without enabled is skipped rather than reported, as it does
    // not count as an updated item at all; a missing value, menuID or parent makes the reply
    // malformed.
    const Case cases[] = {
        {"applied",
         ReplyText(L"Success", group(L"0", two)),
         ReplyKind::Update,
         ReplyProblem::None,
         {5, 10}},
        {"any letter case applies",
         ReplyText(L"sUcCeSs", group(L"0", two)),
         ReplyKind::Update,
         ReplyProblem::None,
         {5, 10}},
        {"another status is ignored",
         ReplyText(L"Busy", group(L"0", two)),
         ReplyKind::IgnoredUpdate,
         ReplyProblem::None,
         {}},
        {"no status",
         L"<LumoMessage>" + group(L"0", two) + L"</LumoMessage>",
         ReplyKind::Malformed,
         ReplyProblem::NoStatus,
         {}},
        {"does not parse",
         L"<LumoMessage><Status>Success</Status>",
         ReplyKind::Malformed,
         ReplyProblem::NotWellFormed,
         {}},
        {"items without enabled are not items",
         ReplyText(L"Success", group(L"0", L"<item menuID=\"3\" value=\"x\"/>" + two)),
         ReplyKind::Update,
         ReplyProblem::None,
         {5, 10}},
        {"an item without value stops after the ones before",
         ReplyText(L"Success", group(L"0", UpdatedItemElement(L"5", L"five", L"true") +
                                               L"<item menuID=\"6\" enabled=\"true\"/>" +
                                               UpdatedItemElement(L"7", L"seven", L"true"))),
         ReplyKind::Malformed,
         ReplyProblem::NoCaption,
         {5}},
        {"an item without menuID",
         ReplyText(L"Success", group(L"0", L"<item value=\"x\" enabled=\"true\"/>")),
         ReplyKind::Malformed,
         ReplyProblem::NoOffset,
         {}},
        {"a parent without menuID",
         ReplyText(L"Success", L"<m>" + UpdatedItemElement(L"5", L"five", L"true") + L"</m>"),
         ReplyKind::Malformed,
         ReplyProblem::NoOffset,
         {}},
        {"an item as the document element",
         L"<item menuID=\"1\" value=\"x\" enabled=\"true\"><Status>Success</Status></item>",
         ReplyKind::Malformed,
         ReplyProblem::NoParentEntry,
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const UpdateReplyReading reading = ReadUpdateReply(c.reply.c_str());
        EXPECT_EQ(reading.kind, c.kind);
        EXPECT_EQ(reading.failure.problem, c.problem);
        // As with menus, each malformed update has E_POINTER; an ignored one is no error.
        EXPECT_EQ(reading.failure.result, c.kind == ReplyKind::Malformed ? E_POINTER : S_OK);
        std::vector<long> offsets;
        for (const UpdateChange& change : reading.changes)
            offsets.push_back(change.offset);
        EXPECT_EQ(offsets, c.offsets);
        if (c.problem == ReplyProblem::NoCaption)
        {
            // The place of the broken item among the items, counted from 0, and not its menuID,
            // which is 6 in this case.
            EXPECT_EQ(reading.failure.offset, 1);
        }
    }

    // A parent other than 0, to show that the group's menuID arrives in each change beside the
    // item's own.
    const UpdateReplyReading applied =
        ReadUpdateReply(ReplyText(L"Success", group(L"3", two)).c_str());
    ASSERT_EQ(applied.changes.size(), 2u);
    EXPECT_EQ(applied.changes[0].parentOffset, 3);
    EXPECT_STREQ(applied.changes[0].caption.Text(), L"five");
    EXPECT_TRUE(applied.changes[0].enabled);
    EXPECT_STREQ(applied.changes[1].caption.Text(), L"ten");
    // The attribute says "no"; as in menus, that reads as disabled.
    EXPECT_FALSE(applied.changes[1].enabled);
}

TEST_F(ReplyReaderTest, IconsAreReadForShownEntriesThatAreNoSeparators)
{
    const std::wstring reply = ReplyText(
        L"Success", L"<menubar value=\"M\" enabled=\"true\" icon=\"C:\\m.ico\">"
                    L"<item value=\"A\" enabled=\"true\" icon=\"C:\\Tools\\tool.dll,-101\"/>"
                    L"<separator value=\"\" enabled=\"true\" icon=\"C:\\s.ico\"/>"
                    L"<item value=\"B\" enabled=\"true\"/>"
                    L"<item value=\"C\" enabled=\"true\" icon=\"C:\\c.ico\"/></menubar>");
    // The limit of 4 covers the menubar, A, the separator and B. C is entry 4, just beyond it, so
    // its icon attribute must stay unread.
    const MenuReplyReading reading = ReadMenuReply(reply.c_str(), 4);
    ASSERT_EQ(reading.kind, ReplyKind::Menu);
    ASSERT_EQ(reading.entries.size(), 5u);
    EXPECT_STREQ(reading.entries[0].icon.Text(), L"C:\\m.ico");
    // The attribute's text as written; the file and the index after the comma are not separated by
    // the reading.
    EXPECT_STREQ(reading.entries[1].icon.Text(), L"C:\\Tools\\tool.dll,-101");
    // The reply does give this separator an icon, and it lies within the limit, so null here comes
    // from its being a separator.
    EXPECT_EQ(reading.entries[2].icon.Get(), nullptr) << "a separator";
    EXPECT_EQ(reading.entries[3].icon.Get(), nullptr) << "no icon";
    EXPECT_EQ(reading.entries[4].icon.Get(), nullptr) << "beyond the shown entries";
}

// One document read again and again, as the update thread reads its
// replies: what a load finds is that text's alone, whatever came before.
TEST_F(ReplyReaderTest, AReusedDocumentReadsEachReplyAsANewOneWould)
{
    // Outlives every reading below, which is what makes a leftover from an earlier reply possible
    // at all.
    Xml::ReusedDocument document;
    const struct
    {
        std::wstring reply;
        ReplyKind kind;
        ReplyProblem problem;
        // How many changes the reading must hold; one carried over from an earlier reply would
        // make the count too high.
        size_t changes;
    } replies[] = {
        {ReplyText(L"Success", L"<m menuID=\"0\"><item menuID=\"1\" value=\"A\" "
                               L"enabled=\"true\"/></m>"),
         ReplyKind::Update, ReplyProblem::None, 1},
        {L"<LumoMessage><Status>Success</Status><m menuID=\"0\">", ReplyKind::Malformed,
         ReplyProblem::NotWellFormed, 0},
        {L"<LumoMessage><m menuID=\"0\"/></LumoMessage>", ReplyKind::Malformed,
         ReplyProblem::NoStatus, 0},
        {ReplyText(L"Busy"), ReplyKind::IgnoredUpdate, ReplyProblem::None, 0},
        {L"", ReplyKind::Malformed, ReplyProblem::NotWellFormed, 0},
        {ReplyText(L"success", L"<m menuID=\"0\"><item menuID=\"2\" value=\"B\" "
                               L"enabled=\"false\"/><item menuID=\"3\" value=\"C\" "
                               L"enabled=\"true\"/></m>"),
         ReplyKind::Update, ReplyProblem::None, 2},
    };
    // The second round puts the first reply after the last, so a document that has just given two
    // changes must give exactly one.
    for (int round = 0; round < 2; ++round)
        for (const auto& r : replies)
        {
            // Copies each wide character into a char, which is enough for these texts because they
            // are plain ASCII.
            SCOPED_TRACE(std::string(r.reply.begin(), r.reply.end()));
            // Passing the document makes the reading load into it; the other update test leaves
            // this argument out.
            const UpdateReplyReading reading = ReadUpdateReply(r.reply.c_str(), &document);
            EXPECT_EQ(reading.kind, r.kind);
            EXPECT_EQ(reading.failure.problem, r.problem);
            EXPECT_EQ(reading.changes.size(), r.changes);
        }
}
