#include "handler/MenuBuilder.h"
#include "platform/XmlError.h"

#include "support/ErrorBoxCloser.h"
#include "support/MenuReader.h"
#include "support/ReplyText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Identifiers for the builder start at 100, well away from the host's 1 and 2, so an entry's
// identifier tells where it came from.
constexpr UINT First = 100;
constexpr UINT Last = 0x7FFF;

// menubar { A { A1, A2 }, separator, B }: offsets 0 to 5 in pre-order.
std::wstring TreeReply()
{
    // The flags differ on purpose: A is disabled but owns a submenu, A2 is a disabled leaf, and B
    // writes its flag in capitals.
    return ReplyText(L"Success",
                     MenuElement(L"menubar", L"Tools", L"true",
                                 MenuElement(L"item", L"A", L"false",
                                             MenuElement(L"item", L"A1", L"true") +
                                                 MenuElement(L"item", L"A2", L"false")) +
                                     MenuElement(L"separator", L"", L"true") +
                                     MenuElement(L"item", L"B", L"TRUE")));
}

// What ExpectEntry compares. A submenu's handle is not known in advance, so only its presence is
// recorded.
struct Expected
{
    UINT id;
    UINT type;
    UINT state;
    bool ownsSubmenu;
    const wchar_t* caption;
};

void ExpectEntry(HMENU menu, UINT position, const Expected& expected)
{
    SCOPED_TRACE(testing::Message() << "position " << position);
    const MenuEntry entry = EntryAt(menu, position);
    // A failed ASSERT leaves this helper but not the calling test. It stops here because a missing
    // entry holds only default values, which would add misleading failures.
    ASSERT_TRUE(entry.found);
    EXPECT_EQ(entry.id, expected.id);
    EXPECT_EQ(entry.type, expected.type);
    EXPECT_EQ(entry.state, expected.state);
    EXPECT_EQ(entry.submenu != nullptr, expected.ownsSubmenu);
    EXPECT_EQ(entry.caption, expected.caption);
}

// The menu service decides the state of a separator it inserts itself.
void ExpectFramingSeparator(HMENU menu, UINT position)
{
    SCOPED_TRACE(testing::Message() << "separator at " << position);
    const MenuEntry entry = EntryAt(menu, position);
    ASSERT_TRUE(entry.found);
    // Identifier 0 sets a framing separator apart from a separator of the reply, which is numbered
    // like any other entry (First + 4 in TreeReply).
    EXPECT_EQ(entry.id, 0u);
    EXPECT_EQ(entry.type, UINT(MFT_SEPARATOR));
    EXPECT_EQ(entry.submenu, nullptr);
}

std::vector<UINT> IdsOf(HMENU menu)
{
    std::vector<UINT> ids;
    // GetMenuItemCount gives -1 for a null menu, so a submenu that is not there yields an empty
    // list, just as an empty submenu does.
    for (int i = 0; i < GetMenuItemCount(menu); ++i)
        ids.push_back(EntryAt(menu, i).id);
    return ids;
}

class MenuBuilderTest : public ::testing::Test
{
  protected:
    // Repeated calls within one test add to the same host menu, so a loop may use this only if its
    // replies insert nothing.
    UINT Build(const std::wstring& reply, UINT last = Last)
    {
        return BuildMenuFromReplyText(reply.c_str(), host.Get(), First, last);
    }
    HMENU Submenu(HMENU menu, UINT position) const { return EntryAt(menu, position).submenu; }

    // The XML DOM behind the builder needs COM on this thread. As the first member, the apartment
    // is set up before the menu and torn down after it.
    const ComApartment apartment;
    UniqueMenu host = MakeHostMenu();
};
} // namespace

TEST_F(MenuBuilderTest, TreeGetsPreOrderIdentifiersAheadOfTheHostEntries)
{
    // Tools is 100, A 101, A1 102, A2 103, the separator 104 and B 105, which makes six. The two
    // framing separators take no identifier.
    EXPECT_EQ(Build(TreeReply()), 6u);

    ASSERT_EQ(GetMenuItemCount(host.Get()), 5);
    ExpectFramingSeparator(host.Get(), 0);
    ExpectEntry(host.Get(), 1, {First, MFT_STRING, MFS_ENABLED, true, L"Tools"});
    ExpectFramingSeparator(host.Get(), 2);
    // The host's entries keep their identifiers and only move down by three, from positions 0 and
    // 1 to 3 and 4.
    ExpectEntry(host.Get(), 3, {1, MFT_STRING, 0, false, L"Open"});
    ExpectEntry(host.Get(), 4, {2, MFT_STRING, 0, false, L"Properties"});

    const HMENU top = Submenu(host.Get(), 1);
    ASSERT_EQ(GetMenuItemCount(top), 3);
    // A owns a submenu, so its "false" has no effect.
    ExpectEntry(top, 0, {First + 1, MFT_RADIOCHECK, MFS_ENABLED, true, L"A"});
    ExpectEntry(top, 1, {First + 4, MFT_SEPARATOR, MFS_ENABLED, false, L""});
    ExpectEntry(top, 2, {First + 5, MFT_RADIOCHECK, MFS_ENABLED, false, L"B"});

    const HMENU a = Submenu(top, 0);
    ASSERT_EQ(GetMenuItemCount(a), 2);
    ExpectEntry(a, 0, {First + 2, MFT_RADIOCHECK, MFS_ENABLED, false, L"A1"});
    ExpectEntry(a, 1, {First + 3, MFT_RADIOCHECK, MFS_GRAYED, false, L"A2"});
}

TEST_F(MenuBuilderTest, MenubarWithoutChildrenIsOnePlainEntry)
{
    EXPECT_EQ(Build(ReplyText(L"Success", MenuElement(L"menubar", L"Tools", L"false"))), 1u);
    ASSERT_EQ(GetMenuItemCount(host.Get()), 5);
    ExpectFramingSeparator(host.Get(), 0);
    // Without children there is no submenu to own, so the menubar's "false" takes effect here and
    // grays the entry.
    ExpectEntry(host.Get(), 1, {First, MFT_STRING, MFS_GRAYED, false, L"Tools"});
    ExpectFramingSeparator(host.Get(), 2);
}

// Where the reply's Status and menubar stand, and how its captions are
// written, as the builder sees them: the first of each name in document
// order, matched as written; a caption is its attribute node's text.
TEST_F(MenuBuilderTest, RepliesAreReadWhereverTheirPartsStand)
{
    struct Case
    {
        const char* what;
        std::wstring reply;
        UINT used;
        const wchar_t* caption;    // the companion's entry
        const wchar_t* firstChild; // its submenu's first entry; null for none
    };
    const std::wstring tools =
        MenuElement(L"menubar", L"Tools", L"true", MenuElement(L"item", L"A", L"true"));
    const std::wstring other = MenuElement(L"menubar", L"Other", L"true");
    // The used count helps tell which element was chosen: tools takes 2 identifiers, for itself
    // and A, and other takes 1. In the nested Status row the first Status in document order is
    // Busy, so the placeholder takes 1 although tools is in the reply. The white space rows write
    // tabs and line breaks as character references, because an XML parser turns literal ones in an
    // attribute into spaces.
    const Case cases[] = {
        {"a default namespace on the root",
         L"<LumoMessage xmlns=\"urn:reply\"><Status>Success</Status>" + tools + L"</LumoMessage>",
         2, L"Tools", L"A"},
        {"a Status nested inside an earlier element",
         L"<LumoMessage><x><Status>Busy</Status></x><Status>Success</Status>" + tools +
             L"</LumoMessage>",
         1, BusyCaption, nullptr},
        {"a menubar inside another element, and a later one",
         L"<LumoMessage><Status>Success</Status><x><y>" + tools + L"</y></x>" + other +
             L"</LumoMessage>",
         2, L"Tools", L"A"},
        {"a menubar ahead of the Status",
         L"<LumoMessage>" + tools + L"<Status>Success</Status>" + other + L"</LumoMessage>", 2,
         L"Tools", L"A"},
        {"a prefixed menubar ahead of the plain one",
         L"<LumoMessage xmlns:p=\"urn:p\"><Status>Success</Status>"
         L"<p:menubar value=\"P\" enabled=\"true\"/>" +
             tools + L"</LumoMessage>",
         2, L"Tools", L"A"},
        {"a caption of white space only",
         ReplyText(L"Success", MenuElement(L"menubar", L" &#9;&#10; ", L"true")), 1, L"", nullptr},
        {"captions with spaces, tabs, line breaks and entities around them",
         ReplyText(L"Success", MenuElement(L"menubar", L" T &amp; t ", L"true",
                                           MenuElement(L"item", L"&#9;A&#10;", L"true"))),
         2, L" T & t ", L"\tA\n"},
        {"an empty caption", ReplyText(L"Success", MenuElement(L"menubar", L"", L"true")), 1, L"",
         nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        UniqueMenu menu = MakeHostMenu();
        EXPECT_EQ(BuildMenuFromReplyText(c.reply.c_str(), menu.Get(), First, Last), c.used);
        ASSERT_EQ(GetMenuItemCount(menu.Get()), 5);
        // Position 1 is the entry between the two framing separators.
        const MenuEntry entry = EntryAt(menu.Get(), 1);
        EXPECT_EQ(entry.caption, c.caption);
        if (c.firstChild == nullptr)
        {
            EXPECT_EQ(entry.submenu, nullptr);
            continue;
        }
        ASSERT_NE(entry.submenu, nullptr);
        EXPECT_EQ(EntryAt(entry.submenu, 0).caption, c.firstChild);
    }
}

TEST_F(MenuBuilderTest, BusyGivesOneGrayedPlaceholder)
{
    // The reply carries a usable menubar, but the status decides and the menubar is not shown. The
    // caption below is compared with literal text and not with BusyCaption, so a changed constant
    // fails here.
    EXPECT_EQ(Build(ReplyText(L"Busy", MenuElement(L"menubar", L"Tools", L"true"))), 1u);
    ASSERT_EQ(GetMenuItemCount(host.Get()), 5);
    ExpectFramingSeparator(host.Get(), 0);
    ExpectEntry(host.Get(), 1, {First, MFT_STRING, MFS_GRAYED, false, L"Corvane"});
    ExpectFramingSeparator(host.Get(), 2);
}

TEST_F(MenuBuilderTest, OtherStatusesShowTheirTextInAMessageBoxAndAddNothing)
{
    // The first member is markup for the reply, the second the text after parsing: an entity such
    // as &amp; reaches the box as the plain character.
    struct Case
    {
        const wchar_t* statusXml;
        const wchar_t* shown;
    };
    // The DOM trims white space around element text, so only a blank it keeps
    // (CDATA) reaches the comparison.
    const Case cases[] = {
        {L"success", L"success"},
        {L"<![CDATA[Success ]]>", L"Success "},
        {L"", L""},
        {L"busy", L"busy"},
        {L"Disk full &amp; no retry", L"Disk full & no retry"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "status " << testing::PrintToString(c.shown));
        // The closer must be running before the build starts, because a message box blocks the
        // calling thread until it is closed. Stop then hands over the boxes it saw.
        ErrorBoxCloser closer;
        const UINT used = Build(ReplyText(c.statusXml, MenuElement(L"menubar", L"Tools", L"true")));
        const std::vector<SeenErrorBox> boxes = closer.Stop();

        EXPECT_EQ(used, 0u);
        // The cases can share the fixture's host menu because none of them inserts anything, so
        // the count is still 2 after each.
        EXPECT_EQ(GetMenuItemCount(host.Get()), 2);
        // The checks below index the first box, so the test must end here if none was seen.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.shown);
        EXPECT_FALSE(boxes[0].hasOwner);
        EXPECT_TRUE(boxes[0].hasOk);
        EXPECT_FALSE(boxes[0].hasCancel);
    }
}

TEST_F(MenuBuilderTest, EnabledIsTrueInAnyCaseAndNothingElse)
{
    struct Case
    {
        const wchar_t* enabled;
        UINT state;
    };
    // Letter case is ignored, but nothing is trimmed and no other word or number counts as true:
    // "1" and " true" with its leading blank both gray the entry.
    const Case cases[] = {
        {L"true", MFS_ENABLED}, {L"TRUE", MFS_ENABLED}, {L"True", MFS_ENABLED},
        {L"1", MFS_GRAYED},     {L"yes", MFS_GRAYED},   {L"false", MFS_GRAYED},
        {L"", MFS_GRAYED},      {L" true", MFS_GRAYED},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "enabled " << testing::PrintToString(c.enabled));
        UniqueMenu menu = MakeHostMenu();
        // The flag under test sits on a leaf. An item that owns a submenu comes out enabled
        // whatever its flag says, which would hide the result.
        const std::wstring reply =
            ReplyText(L"Success", MenuElement(L"menubar", L"Tools", L"true",
                                              MenuElement(L"item", L"A", c.enabled)));
        EXPECT_EQ(BuildMenuFromReplyText(reply.c_str(), menu.Get(), First, Last), 2u);
        EXPECT_EQ(EntryAt(Submenu(menu.Get(), 1), 0).state, c.state);
    }
}

TEST_F(MenuBuilderTest, OnlyExactNamesMakeSeparatorsAndPlainEntries)
{
    // "Separator" and "MenuBar" differ from the special names only in case, so they become
    // radio-check items with their captions, like any other element. The exact "separator" loses
    // its caption "s" but still takes its state from its flag and an identifier of its own: Tools
    // is 100, i 101, S 102, M 103 and the separator 104.
    const std::wstring reply =
        ReplyText(L"Success", MenuElement(L"menubar", L"Tools", L"true",
                                          MenuElement(L"item", L"i", L"true") +
                                              MenuElement(L"Separator", L"S", L"true") +
                                              MenuElement(L"MenuBar", L"M", L"true") +
                                              MenuElement(L"separator", L"s", L"false")));
    EXPECT_EQ(Build(reply), 5u);
    const HMENU top = Submenu(host.Get(), 1);
    ExpectEntry(top, 0, {First + 1, MFT_RADIOCHECK, MFS_ENABLED, false, L"i"});
    ExpectEntry(top, 1, {First + 2, MFT_RADIOCHECK, MFS_ENABLED, false, L"S"});
    ExpectEntry(top, 2, {First + 3, MFT_RADIOCHECK, MFS_ENABLED, false, L"M"});
    ExpectEntry(top, 3, {First + 4, MFT_SEPARATOR, MFS_GRAYED, false, L""});
}

TEST_F(MenuBuilderTest, InsertMenuEntryFillsTypeStateAndSubmenu)
{
    struct Case
    {
        const wchar_t* nodeName;
        bool enabled;
        bool withSubmenu;
        UINT type;
        UINT state;
    };
    // The two item rows with a false flag differ only in the submenu: without one the entry is
    // grayed, with one it is enabled. An empty node name is no special name and gives a
    // radio-check entry.
    const Case cases[] = {
        {L"menubar", true, false, MFT_STRING, MFS_ENABLED},
        {L"menubar", false, false, MFT_STRING, MFS_GRAYED},
        {L"item", false, false, MFT_RADIOCHECK, MFS_GRAYED},
        {L"item", false, true, MFT_RADIOCHECK, MFS_ENABLED},
        {L"separator", true, false, MFT_SEPARATOR, MFS_ENABLED},
        {L"", true, false, MFT_RADIOCHECK, MFS_ENABLED},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(c.nodeName) << " enabled "
                                        << c.enabled << " submenu " << c.withSubmenu);
        UniqueMenu menu = MakeHostMenu();
        // In rows without a submenu this holds null, which is then passed on as the submenu
        // argument and expected back from the entry.
        UniqueMenu submenu(c.withSubmenu ? CreateMenu() : nullptr);
        // The new entry goes in at position 1, between Open and Properties, with an identifier
        // that neither of them has.
        EXPECT_EQ(
            InsertMenuEntry(menu.Get(), submenu.Get(), 1, 42, L"Caption", c.enabled, c.nodeName),
            1);
        const MenuEntry entry = EntryAt(menu.Get(), 1);
        EXPECT_EQ(entry.id, 42u);
        EXPECT_EQ(entry.type, c.type);
        EXPECT_EQ(entry.state, c.state);
        EXPECT_EQ(entry.submenu, submenu.Get());
        // The caption is passed for a separator as well, but a separator displays no text, so it
        // is not compared.
        if (c.type != MFT_SEPARATOR)
        {
            EXPECT_EQ(entry.caption, L"Caption");
        }
        // Destroying a menu also destroys the submenus attached to it, so the handle must not stay
        // with a second owner.
        submenu.Release(); // the entry owns it
    }
}

TEST_F(MenuBuilderTest, MalformedRepliesRaiseTheirErrorAndKeepWhatWasInserted)
{
    struct Case
    {
        const char* name;
        std::wstring reply;
        HRESULT result;
        int entriesLeft; // in the host menu, besides its own two
    };
    const std::wstring menubar = MenuElement(L"menubar", L"Tools", L"true");
    const Case cases[] = {
        {"does not parse", L"<LumoMessage><Status>Success</Status>" + menubar, E_POINTER, 0},
        {"text after the root", ReplyText(L"Success", menubar) + L"tail", E_POINTER, 0},
        {"no status", L"<LumoMessage>" + menubar + L"</LumoMessage>", E_POINTER, 0},
        // An update reply, which answers no menu request: nothing, and no
        // error.
        {"no menubar", ReplyText(L"Success", L"<other/>"), S_OK, 0},
        {"text child",
         ReplyText(L"Success", L"<menubar value=\"Tools\" enabled=\"true\">text</menubar>"),
         E_POINTER, 1},
        {"comment child",
         ReplyText(L"Success",
                   L"<menubar value=\"Tools\" enabled=\"true\"><item value=\"A\" enabled=\"true\"/>"
                   L"<!-- note --></menubar>"),
         E_POINTER, 1},
        {"entry without value",
         ReplyText(L"Success",
                   MenuElement(L"menubar", L"Tools", L"true", L"<item enabled=\"true\"/>")),
         E_POINTER, 1},
        {"entry without enabled",
         ReplyText(L"Success", MenuElement(L"menubar", L"Tools", L"true", L"<item value=\"A\"/>")),
         E_POINTER, 1},
        {"owner without enabled",
         ReplyText(L"Success", MenuElement(L"menubar", L"Tools", L"true",
                                           L"<item value=\"A\">" +
                                               MenuElement(L"item", L"A1", L"true") + L"</item>")),
         E_POINTER, 1},
        {"separator without attributes",
         ReplyText(L"Success", MenuElement(L"menubar", L"Tools", L"true", L"<separator/>")),
         E_POINTER, 1},
        {"menubar without value, after its children",
         ReplyText(L"Success", L"<menubar enabled=\"true\">" + MenuElement(L"item", L"A", L"true") +
                                   L"</menubar>"),
         E_POINTER, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UniqueMenu menu = MakeHostMenu();
        HRESULT raised = S_OK;
        try
        {
            BuildMenuFromReplyText(c.reply.c_str(), menu.Get(), First, Last);
        }
        catch (const XmlError& error)
        {
            raised = error.Result();
        }
        EXPECT_EQ(raised, c.result);
        ASSERT_EQ(GetMenuItemCount(menu.Get()), 2 + c.entriesLeft);
        if (c.entriesLeft == 1)
        {
            ExpectFramingSeparator(menu.Get(), 0);
        }
        ExpectEntry(menu.Get(), c.entriesLeft, {1, MFT_STRING, 0, false, L"Open"});
    }
}

TEST_F(MenuBuilderTest, SubmenusBuiltBeforeAnErrorAreDestroyed)
{
    // menubar { A { A1 }, B without "enabled" }: the submenus of menubar and
    // of A exist when B fails, and neither is attached to the host menu.
    const std::wstring reply = ReplyText(
        L"Success",
        MenuElement(L"menubar", L"Tools", L"true",
                    MenuElement(L"item", L"A", L"true", MenuElement(L"item", L"A1", L"true")) +
                        L"<item value=\"B\"/>"));
    // The check relies on freed slots being handed out again. Two probes in a row must agree
    // first, otherwise a difference after the build would prove nothing and the test is skipped.
    const std::set<WORD> before = FreshMenuSlots(4);
    if (FreshMenuSlots(4) != before)
        GTEST_SKIP() << "the menu service does not hand freed handle slots out again";

    EXPECT_THROW(Build(reply), XmlError);
    // A submenu that outlived the error would still occupy its slot, and the four probe menus
    // would then get a different set.
    EXPECT_EQ(FreshMenuSlots(4), before);
}

TEST_F(MenuBuilderTest, EntriesBeyondTheHostsLastIdentifierAreLeftOut)
{
    struct Case
    {
        UINT last;
        std::vector<UINT> topIds;
        std::vector<UINT> aIds; // of A's submenu, when A is there
    };
    // The limit is inclusive. With First + 2, which is 102, there is room for Tools 100, A 101 and
    // A1 102, while A2 103, the separator 104 and B 105 are left out. Leaving out an entry does
    // not renumber the others.
    const Case cases[] = {
        {First + 5, {First + 1, First + 4, First + 5}, {First + 2, First + 3}},
        {First + 4, {First + 1, First + 4}, {First + 2, First + 3}},
        {First + 2, {First + 1}, {First + 2}},
        {First + 1, {First + 1}, {}},
        {First, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "last " << c.last);
        UniqueMenu menu = MakeHostMenu();
        // The count stays 6 in each case, even when only Tools fits: entries left out still use up
        // their numbers.
        EXPECT_EQ(BuildMenuFromReplyText(TreeReply().c_str(), menu.Get(), First, c.last), 6u);
        ASSERT_EQ(GetMenuItemCount(menu.Get()), 5);
        // Tools owns a submenu even when the limit is First and nothing fits into it.
        ExpectEntry(menu.Get(), 1, {First, MFT_STRING, MFS_ENABLED, true, L"Tools"});
        const HMENU top = EntryAt(menu.Get(), 1).submenu;
        EXPECT_EQ(IdsOf(top), c.topIds);
        // When A itself was left out, its submenu cannot be reached through the top menu. With a
        // limit of First + 1, A is there and its list of children is empty.
        if (!c.topIds.empty())
        {
            EXPECT_EQ(IdsOf(EntryAt(top, 0).submenu), c.aIds);
        }
    }
}

TEST_F(MenuBuilderTest, SubtreeWhoseOwnerIsBeyondTheRangeIsSkippedWhole)
{
    // menubar { X, Y, A { A1, A2 } } with room up to Y.
    const std::wstring reply = ReplyText(
        L"Success",
        MenuElement(L"menubar", L"Tools", L"true",
                    MenuElement(L"item", L"X", L"true") + MenuElement(L"item", L"Y", L"true") +
                        MenuElement(L"item", L"A", L"true",
                                    MenuElement(L"item", L"A1", L"true") +
                                        MenuElement(L"item", L"A2", L"true"))));
    // X is 101, Y 102, A 103, A1 104 and A2 105. The limit is 102, so A is left out and takes its
    // children with it, but all six entries are counted.
    EXPECT_EQ(Build(reply, First + 2), 6u);
    EXPECT_EQ(IdsOf(Submenu(host.Get(), 1)), (std::vector<UINT>{First + 1, First + 2}));
}

TEST_F(MenuBuilderTest, EntriesBeyondTheRangeMustStillCarryBothAttributes)
{
    // menubar { X, Y } with room for X only: Y goes nowhere, but a Y without
    // either attribute still makes the reply malformed.
    for (const wchar_t* y : {L"<item enabled=\"true\"/>", L"<item value=\"Y\"/>"})
    {
        const std::wstring reply =
            ReplyText(L"Success", MenuElement(L"menubar", L"Tools", L"true",
                                              MenuElement(L"item", L"X", L"true") + y));
        UniqueMenu menu = MakeHostMenu();
        HRESULT raised = S_OK;
        try
        {
            // The limit of 101 has room for Tools at 100 and X at 101, and Y would be 102.
            BuildMenuFromReplyText(reply.c_str(), menu.Get(), First, First + 1);
        }
        catch (const XmlError& error)
        {
            raised = error.Result();
        }
        EXPECT_EQ(raised, E_POINTER);
    }
}
