// The reply checker says what the handler does with a reply; where the
// handler's own builder can run without showing anything, the checker's
// verdict is held against it.

#include "tools/ReplyCheck.h"

#include "handler/MenuBuilder.h"
#include "handler/MenuUpdate.h"
#include "platform/Raii.h"
#include "platform/XmlError.h"
#include "support/IconFile.h"
#include "support/TestPaths.h"
#include "support/TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Wrapped around the menu or update of a case that needs the exact status 'Success'. This opening
// is 37 characters long, and the columns in the expected findings count it: in NotWellFormed the
// text up to the ampersand adds 18 more, so the '&' stands at column 56. A longer or shorter
// opening moves that number.
const std::wstring Ok = L"<LumoMessage><Status>Success</Status>";
const std::wstring End = L"</LumoMessage>";

// One reply with what CheckReply must say of it. The rows are listed in the suite below and a
// single test body reads them, so another reply to cover needs a row and no code.
struct Case
{
    // Seen only through the operator below, when gtest prints the parameter. The suite passes no
    // name generator, so the tests themselves are numbered by their place in the list.
    const wchar_t* name;
    // Decides which rules apply to the reply. 'Success' must match exactly in a first reply, while
    // an update is applied with 'SUCCESS' too.
    CheckedReply kind;
    std::wstring reply;
    // True when the handler gets something to show or apply from the reply. The status 'Busy' is
    // therefore usable as a first reply, which gives one grayed entry, and unusable as an update,
    // which is ignored.
    bool usable;
    // Each part is searched for on its own from the start of the report, so their order does not
    // matter. An empty list leaves only the verdict to be checked, as for the blanks after the
    // closing tag.
    std::vector<std::wstring> expected; // parts of the report, verdict and findings
};

// Lets gtest print a failing row by its name; without it gtest falls back to dumping the bytes of
// the struct. It must stay in the namespace of Case to be found by argument-dependent lookup. Each
// wide character is cut to a char, so the names have to be ASCII.
std::ostream& operator<<(std::ostream& out, const Case& c)
{
    return out << std::string(c.name, c.name + wcslen(c.name));
}

// Needed only to carry the parameter. The instantiated tests run as the suite Replies/ReplyCheck,
// which keeps them apart from the plain TEST(ReplyCheck, ...) tests further down, whose fixture is
// testing::Test; gtest does not let one suite mix two fixtures.
class ReplyCheck : public testing::TestWithParam<Case>
{
};
} // namespace

TEST_P(ReplyCheck, SaysWhatTheHandlerDoesAndWhy)
{
    // Declared first so that it is destroyed last, after the report and every other local of the
    // test. The other tests here keep the same order.
    const ComApartment com;
    const Case& c = GetParam();
    ReplyCheckOptions options;
    options.kind = c.kind;
    ReplyReport report = CheckReply(c.reply, options);
    const std::wstring text = FormatReport(report);
    // The whole report goes into the message, because a wrong verdict is best explained by the
    // findings that led to it.
    EXPECT_EQ(report.usable, c.usable) << Narrow(text);
    for (const std::wstring& part : c.expected)
        EXPECT_NE(text.find(part), std::wstring::npos) << Narrow(part) << "\nin:\n" << Narrow(text);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyCheck,
    testing::Values(
        Case{L"ValidTree",
             CheckedReply::First,
             Ok +
                 L"<menubar value=\"Top\" enabled=\"true\"><item value=\"A\" enabled=\"true\">"
                 L"<item value=\"A1\" enabled=\"false\"/></item><separator value=\"\" "
                 L"enabled=\"true\"/></menubar>" +
                 End,
             true,
             {L"builds the menu: a separator, 'Top' with a submenu of 2 entries",
              L"4 identifiers used (offsets 0 to 3)", L"0 (0x0)  menubar 'Top' submenu",
              L"2 (0x2)      item 'A1' grayed", L"3 (0x3)    separator"}},
        Case{L"NotWellFormed",
             CheckedReply::First,
             Ok + L"<menubar value=\"R & D\" enabled=\"true\"/>" + End,
             false,
             {L"invalid: the reply is not well-formed XML",
              L"first problem at line 1, column 56: '&' that does not start an entity reference: "
              L"write &amp; for an ampersand",
              L"Explorer shows nothing"}},
        Case{L"MismatchedTag",
             CheckedReply::First,
             Ok +
                 L"<menubar value=\"T\" enabled=\"true\">\n<item value=\"a<b\" "
                 L"enabled=\"true\"/></Menubar>" +
                 End,
             false,
             {L"first problem at line 2, column 15: '<' inside the value of attribute 'value'"}},
        Case{L"TextAfterClosingTag",
             CheckedReply::First,
             Ok + L"<menubar value=\"T\" enabled=\"true\"/>" + End + L"\r\n  x",
             false,
             {L"text after the closing tag, at line 2, column 3: 'x'", L"not well-formed"}},
        Case{L"BlanksAfterClosingTagAreFine",
             CheckedReply::First,
             Ok + L"<menubar value=\"T\" enabled=\"true\"/>" + End + L"\r\n \t",
             true,
             {}},
        Case{L"NoClosingTag",
             CheckedReply::First,
             L"<LumoMessage><Status>Success</Status>",
             false,
             {L"never sees the reply as complete", L"'Corvane (*)'"}},
        Case{L"NoStatus",
             CheckedReply::First,
             L"<LumoMessage><status>Success</status></LumoMessage>",
             false,
             {L"invalid: no 'Status' element", L"/LumoMessage/status: an element named 'status'"}},
        Case{L"StatusInSmallLetters",
             CheckedReply::First,
             L"<LumoMessage><Status>success</Status></LumoMessage>",
             false,
             {L"message box with the text 'success'",
              L"differs from 'Success' only in letter case or blanks"}},
        Case{L"BusyInSmallLetters",
             CheckedReply::First,
             L"<LumoMessage><Status>busy</Status></LumoMessage>",
             false,
             {L"differs from 'Busy' only"}},
        Case{L"ErrorStatus",
             CheckedReply::First,
             L"<LumoMessage><Status>Disk not ready</Status></LumoMessage>",
             false,
             {L"message box with the text 'Disk not ready'"}},
        Case{L"Busy",
             CheckedReply::First,
             L"<LumoMessage><Status>Busy</Status></LumoMessage>",
             true,
             {L"one grayed entry 'Corvane'"}},
        Case{L"NoMenubar",
             CheckedReply::First,
             Ok + L"<MenuBar value=\"T\" enabled=\"true\"/>" + End,
             false,
             {L"there is no 'menubar' element", L"an element named 'MenuBar' is there"}},
        Case{L"TextNodeInTree",
             CheckedReply::First,
             Ok +
                 L"<menubar value=\"T\" enabled=\"true\"><item value=\"A\" enabled=\"true\"/>"
                 L"stray<item value=\"B\" enabled=\"true\"/></menubar>" +
                 End,
             false,
             {L"/LumoMessage/menubar (offset 0 (0x0)): a text node 'stray' inside the menu tree "
              L"(child 2)",
              L"stops at the first problem"}},
        Case{L"CommentInTree",
             CheckedReply::First,
             Ok +
                 L"<menubar value=\"T\" enabled=\"true\"><item value=\"A\" enabled=\"true\">"
                 L"<!-- later --></item></menubar>" +
                 End,
             false,
             {L"/LumoMessage/menubar/item (offset 1 (0x1)): a comment node 'later'"}},
        Case{L"MissingValue",
             CheckedReply::First,
             Ok +
                 L"<menubar value=\"T\" enabled=\"true\"><item enabled=\"true\"/><item "
                 L"value=\"B\" enabled=\"true\"/><separator enabled=\"true\"/></menubar>" +
                 End,
             false,
             {L"/LumoMessage/menubar/item[1] (offset 1 (0x1)): no 'value' attribute",
              L"/LumoMessage/menubar/separator (offset 3 (0x3)): no 'value' attribute"}},
        Case{L"MissingEnabled",
             CheckedReply::First,
             Ok + L"<menubar value=\"T\"><item value=\"A\" enabled=\"true\"/></menubar>" + End,
             false,
             {L"/LumoMessage/menubar (offset 0 (0x0)): no 'enabled' attribute"}},
        Case{L"EnabledValuesAndNames",
             CheckedReply::First,
             Ok +
                 L"<menubar value=\"T\" enabled=\"false\"><item value=\"A\" enabled=\"yes\"/>"
                 L"<Separator value=\"S\" enabled=\"TRUE\"/><item value=\"R&amp; D\" "
                 L"enabled=\"True\"/></menubar>" +
                 End,
             true,
             {L"/LumoMessage/menubar/item[1] (offset 1 (0x1)): enabled='yes' gives a grayed entry",
              L"(offset 0 (0x0)): it owns a submenu, so it shows enabled",
              L"'Separator' is an ordinary entry, not a separator line",
              L"write '&&' for an ampersand", L"1 (0x1)    item 'A' grayed",
              L"2 (0x2)    Separator 'S' enabled"}},
        Case{L"UpdateValid",
             CheckedReply::Update,
             Ok +
                 L"<menu menuID=\"3\"><item menuID=\"1A\" value=\"X\" enabled=\"TRUE\"/>"
                 L"<item menuID=\"0x1a\" value=\"Y\" enabled=\"no\"/></menu>" +
                 End,
             true,
             {L"applies 2 item(s)",
              L"1: offset 26 (0x1a) in the submenu of offset 3 (0x3) <- 'X' enabled",
              L"(menuID '0x1a' = offset 26 (0x1a)): enabled='no' disables"}},
        Case{L"UpdateStatusInAnyCase",
             CheckedReply::Update,
             L"<LumoMessage><Status>SUCCESS</Status><m menuID=\"0\"><item menuID=\"1\" "
             L"value=\"X\" enabled=\"true\"/></m></LumoMessage>",
             true,
             {L"applies 1 item(s)"}},
        Case{L"UpdateStatusBusyIsIgnored",
             CheckedReply::Update,
             L"<LumoMessage><Status>Busy</Status></LumoMessage>",
             false,
             {L"acknowledges the reply and ignores it (status 'Busy')"}},
        Case{L"UpdateWithoutMenuId",
             CheckedReply::Update,
             Ok +
                 L"<m menuID=\"0\"><item menuID=\"1\" value=\"A\" enabled=\"true\"/>"
                 L"<item value=\"B\" enabled=\"true\"/></m>" +
                 End,
             false,
             {L"/LumoMessage/m/item[2]: no 'menuID' attribute",
              L"applies 1 of 2 items, stops at item 2"}},
        Case{L"UpdateParentWithoutMenuId",
             CheckedReply::Update,
             Ok + L"<m><item menuID=\"1\" value=\"A\" enabled=\"true\"/></m>" + End,
             false,
             {L"/LumoMessage/m/item: its parent 'm' has no 'menuID'"}},
        Case{
            L"UpdateDecimalLookingId",
            CheckedReply::Update,
            Ok +
                L"<m menuID=\"0\"><item menuID=\"12\" value=\"A\" enabled=\"true\"/>"
                L"<item value=\"ignored\"/><item menuID=\"zz\" value=\"B\" enabled=\"true\"/></m>" +
                End,
            true,
            {L"'12' is offset 18, not 12", L"1 'item' element(s) without 'enabled' are ignored",
             L"'menuID' has no hexadecimal digits: it names offset 0"}}));

TEST(ReplyCheck, TooLongAReplyCannotBeDelivered)
{
    const ComApartment com;
    std::wstring items;
    // An entry is 36 characters long, so the loop stops after 114 of them, at 4104. The entries
    // alone are then over the 4096 the section holds, whatever the text around them adds. The
    // reply is otherwise well-formed, which leaves its length as the only reason to refuse it.
    while (items.size() < 4100)
        items += L"<item value=\"entry\" enabled=\"true\"/>";
    ReplyReport report = CheckReply(
        Ok + L"<menubar value=\"T\" enabled=\"true\">" + items + L"</menubar>" + End, {});
    EXPECT_FALSE(report.usable);
    // The refusal has to be in the verdict itself; the limit behind it may stand anywhere in the
    // formatted report.
    EXPECT_NE(report.verdict.find(L"cannot be delivered"), std::wstring::npos);
    EXPECT_NE(FormatReport(report).find(L"the receive section holds 4096"), std::wstring::npos);
}

TEST(ReplyCheck, SaysWhichIconsShowAndWhyTheOthersDoNot)
{
    const ComApartment com;
    // The path goes into the icon attributes below as it is, so the folder and file names chosen
    // here must hold no character that XML escapes, such as '&'.
    const std::wstring icon = MakeScratchDir(L"check-icons") + L"tool.ico";
    // Without a real icon on disk entry A would show none either, and the checks below would say
    // nothing about the checker.
    ASSERT_TRUE(WriteTestIcon(icon));
    // One entry for each outcome, at offsets 1 to 5: A names a readable icon, B a file that is not
    // there, C the real file with an index it has no icon at, D a location whose index is not a
    // number, and E no icon at all.
    const std::wstring reply =
        Ok + L"<menubar value=\"T\" enabled=\"true\"><item value=\"A\" enabled=\"true\" icon=\"" +
        icon +
        L"\"/><item value=\"B\" enabled=\"true\" icon=\"C:\\none\\x.ico\"/>"
        L"<item value=\"C\" enabled=\"true\" icon=\"" +
        icon +
        L",4\"/><item value=\"D\" enabled=\"true\" icon=\"x.dll,first\"/>"
        L"<item value=\"E\" enabled=\"true\"/></menubar>" +
        End;
    const ReplyReport report = CheckReply(reply, {});
    // An icon that cannot be shown costs the entry its picture only; the menu is still built, so
    // the reply stays usable.
    EXPECT_TRUE(report.usable);
    const std::wstring text = FormatReport(report);
    // The last two parts end in a line break on purpose: it pins the end of the listed line, so
    // B's line is matched only if the word 'icon' does not follow 'enabled'.
    const wchar_t* expected[] = {
        L"offset 1 (0x1)): shows the icon",
        (L"offset 2 (0x2)): the icon 'C:\\none\\x.ico' names a file that cannot be read here; "
         L"the entry shows none"),
        L"names an index the file has no icon at; the entry shows none",
        L"the icon 'x.dll,first' is not an icon location",
        L"1 (0x1)    item 'A' enabled icon\n",
        L"2 (0x2)    item 'B' enabled\n",
    };
    for (const wchar_t* part : expected)
        EXPECT_NE(text.find(part), std::wstring::npos)
            << std::string(part, part + wcslen(part)) << "\nin:\n"
            << std::string(text.begin(), text.end());
    EXPECT_NE(text.find(L"5 (0x5)    item 'E' enabled\n"), std::wstring::npos);
}

TEST(ReplyCheck, FlagsTreesLargerThanTheHostRange)
{
    const ComApartment com;
    std::wstring items;
    // Twelve entries and the menubar that owns them need 13 identifiers, which is more than either
    // range tried below.
    for (int i = 0; i < 12; ++i)
        items += L"<item value=\"e\" enabled=\"true\"/>";
    const std::wstring reply =
        Ok + L"<menubar value=\"T\" enabled=\"true\">" + items + L"</menubar>" + End;
    ReplyCheckOptions options;
    // A limit to warn about, set low here so that a small tree passes it: 13 identifiers against
    // 10.
    options.typicalRange = 10;
    EXPECT_NE(
        FormatReport(CheckReply(reply, options)).find(L"more than a typical host range of 10"),
        std::wstring::npos);
    // Now the range a host really grants: 100 to 107 are 8 identifiers, which offsets 0 to 7 use
    // up. Offset 8 would need 108, so the entries from there on are left out.
    options.firstCommandId = 100;
    options.lastCommandId = 107;
    EXPECT_NE(FormatReport(CheckReply(reply, options))
                  .find(L"the host grants 8 (100 to 107): the entries from offset 8 (0x8) on are "
                        L"not shown"),
              std::wstring::npos);
}

TEST(ReplyCheck, MatchesUpdatesWithTheMenuTheyApplyTo)
{
    const ComApartment com;
    ReplyCheckOptions options;
    options.kind = CheckedReply::Update;
    // Offsets: menubar 0, A 1, B 2 (owns C 3 and D 4), E 5.
    options.menuReply = Ok +
                        L"<menubar value=\"T\" enabled=\"true\"><item value=\"A\" "
                        L"enabled=\"true\"/><item value=\"B\" enabled=\"true\"><item "
                        L"value=\"C\" enabled=\"true\"/><item value=\"D\" enabled=\"true\"/>"
                        L"</item><item value=\"E\" enabled=\"true\"/></menubar>" +
                        End;
    // Of the five items only the first fits the menu: D lies in the submenu of offset 2, as its
    // parent says. B owns a submenu, C lies under offset 2 and not 0, offset 9 does not exist, and
    // offset 1, named as the parent of E, has no submenu.
    const std::wstring update =
        Ok +
        L"<m menuID=\"2\"><item menuID=\"4\" value=\"D!\" enabled=\"true\"/>"
        L"<item menuID=\"2\" value=\"B!\" enabled=\"true\"/></m>"
        L"<m menuID=\"0\"><item menuID=\"3\" value=\"C!\" enabled=\"true\"/>"
        L"<item menuID=\"9\" value=\"?\" enabled=\"true\"/></m>"
        L"<m menuID=\"1\"><item menuID=\"5\" value=\"E!\" enabled=\"true\"/></m>" +
        End;
    const std::wstring text = FormatReport(CheckReply(update, options));
    // The count is of the items the handler works through, not of the entries that change: all 5
    // are counted, though a single caption ends up different.
    EXPECT_NE(text.find(L"applies 5 item(s)"), std::wstring::npos) << Narrow(text);
    // This is how a finding about the item for D would be labelled. Its absence shows that the one
    // item that fits draws no complaint.
    EXPECT_EQ(text.find(L"menuID '4' = offset 4 (0x4)): "), std::wstring::npos) << Narrow(text);
    EXPECT_NE(text.find(L"this entry ('B') owns a submenu: the handler leaves it unchanged"),
              std::wstring::npos);
    EXPECT_NE(text.find(L"the entry lies in the submenu of offset 2 (0x2), but the parent's menuID "
                        L"names offset 0 (0x0): the handler leaves the entry unchanged"),
              std::wstring::npos);
    EXPECT_NE(text.find(L"no entry of the menu has this offset"), std::wstring::npos);
    EXPECT_NE(text.find(L"names offset 1 (0x1), which owns no submenu"), std::wstring::npos);

    // The handler's own update code does what the checker says: only D
    // changes.
    UniqueMenu menu(CreatePopupMenu());
    // Six entries take the identifiers 10 to 15. The rest of the test reads captions by
    // identifier, so it stops here if the menu is not the expected one.
    ASSERT_EQ(BuildMenuFromReplyText(options.menuReply.c_str(), menu.Get(), 10, 0x7FFF), 6u);
    // The first identifier must be the one the menu was built with, because an entry is found as
    // 10 plus its offset: menuID 4 means the entry with identifier 14.
    ApplyUpdateReplyText(update.c_str(), menu.Get(), 10);
    // Indexed by offset. The four items that do not fit must leave their captions without the '!'.
    const wchar_t* captions[] = {L"T", L"A", L"B", L"C", L"D!", L"E"};
    for (UINT offset = 0; offset < 6; ++offset)
    {
        wchar_t caption[32] = {};
        // A lookup by command also searches the submenus, so the top menu's handle is enough to
        // reach C and D. If an entry is not found the buffer stays empty and the comparison fails.
        GetMenuStringW(menu.Get(), 10 + offset, caption, 32, MF_BYCOMMAND);
        EXPECT_STREQ(caption, captions[offset]) << offset;
    }
}

// For every first reply that shows no message box, the handler's own builder
// agrees with the checker: a usable reply builds entries, an unusable one
// raises the error that makes the handler show nothing.
TEST(ReplyCheck, AgreesWithTheHandlersOwnBuilder)
{
    const ComApartment com;
    // No outcome is written beside a reply, since the test only holds checker and builder against
    // each other. A status such as 'Disk not ready' must stay out of this list: the handler
    // answers it with a message box, which would open in the middle of the test run.
    const std::wstring replies[] = {
        Ok + L"<menubar value=\"T\" enabled=\"true\"><item value=\"A\" enabled=\"1\"/></menubar>" +
            End,
        Ok + L"<menubar value=\"T\" enabled=\"true\">x</menubar>" + End,
        Ok + L"<menubar value=\"T\" enabled=\"true\"><item value=\"A\"/></menubar>" + End,
        Ok +
            L"<menubar value=\"T\" enabled=\"true\"><item value=\"A\" enabled=\"true\"/>"
            L"<!-- c --></menubar>" +
            End,
        Ok + End,
        Ok + L"<menubar value=\"T\" enabled=\"true\"/>" + End + L"junk",
        L"<LumoMessage><Status>Busy</Status></LumoMessage>",
        Ok +
            L"<menubar value=\"T\" enabled=\"true\">\r\n  <item value=\"A\" enabled=\"true\"/>\r\n"
            L"</menubar>" +
            End,
    };
    for (const std::wstring& reply : replies)
    {
        ReplyReport report = CheckReply(reply, {});
        // A new menu for each reply, so that no entries of the one before are left in it.
        UniqueMenu menu(CreatePopupMenu());
        bool built = false;
        // Only XmlError stands for a reply the builder rejects. Another exception leaves the loop
        // and gtest reports it as a failure, so it cannot pass for agreement with an unusable
        // verdict.
        try
        {
            // A builder that returns without throwing but adds no entries counts as not built
            // either.
            built = BuildMenuFromReplyText(reply.c_str(), menu.Get(), 1, 0x7FFF) != 0;
        }
        catch (const XmlError&)
        {
            built = false;
        }
        EXPECT_EQ(report.usable, built) << Narrow(reply) << "\n" << Narrow(FormatReport(report));
    }
}
