/*
 * Checks what an update reply does to a menu built from an earlier reply. The fixture builds the
 * companion's submenu inside a host menu; its tests then pass reply text to ApplyUpdateReplyText,
 * directly or through Apply, and read the menu back by position or as one description. Expected
 * failures arrive as an XmlError, whose HRESULT is compared. The last test builds its own menus
 * instead, because it needs other first identifiers than the fixture's. Every call is made
 * directly on the test's thread, so the menu can be read as soon as it returns.
 */
#include "handler/MenuBuilder.h"
#include "handler/MenuUpdate.h"
#include "platform/XmlError.h"

#include "support/MenuReader.h"
#include "support/ReplyText.h"
#include "UpdateReplies.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
class ApplyUpdateTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test reads positions in a
        // half-built menu.
        ASSERT_EQ(BuildMenuFromReplyText(FirstReply().c_str(), host.Get(), First, Last),
                  FirstReplyElements);
    }

    // Turns the outcome into one comparable value: the HRESULT carried by an XmlError, or S_OK
    // when nothing was thrown. Any other exception passes through and fails the test.
    HRESULT Apply(const std::wstring& reply)
    {
        try
        {
            ApplyUpdateReplyText(reply.c_str(), host.Get(), First);
        }
        catch (const XmlError& error)
        {
            return error.Result();
        }
        return S_OK;
    }

    // Found by position, not by identifier: entry 1 of the host menu owns the companion's submenu,
    // and B is entry 2 in it. The lookup therefore still works when an update has changed the
    // caption.
    std::wstring CaptionOfB() const { return EntryAt(EntryAt(host.Get(), 1).submenu, 2).caption; }

    // Declared ahead of the menu so that it is constructed first and destroyed last; SetUp already
    // parses a reply and relies on it.
    const ComApartment apartment;
    UniqueMenu host = MakeHostMenu();
};

const wchar_t* const ChangeB = L"<item menuID=\"5\" value=\"changed\" enabled=\"true\"/>";

// The menu's own entries, without what lies in their submenus.
std::wstring TopLevelOf(HMENU menu)
{
    std::wstring out;
    // One line per entry, in order, so that comparing two results also reveals an entry that was
    // added, removed or moved.
    for (int i = 0; i < GetMenuItemCount(menu); ++i)
    {
        const MenuEntry entry = EntryAt(menu, static_cast<UINT>(i));
        out += std::to_wstring(entry.id) + L" " + std::to_wstring(entry.type) + L" " +
               std::to_wstring(entry.state) + L" [" + entry.caption + L"]\n";
    }
    return out;
}
} // namespace

TEST_F(ApplyUpdateTest, MalformedRepliesRaiseAndKeepWhatWasApplied)
{
    struct Case
    {
        const char* name;
        std::wstring itemsAfterB; // inside <menu menuID="0">, after an item changing B
        HRESULT result;
    };
    const Case cases[] = {
        {"well formed", L"", S_OK},
        {"item without value", L"<item menuID=\"6\" enabled=\"true\"/>", E_POINTER},
        {"item without menuID", L"<item value=\"x\" enabled=\"true\"/>", E_POINTER},
        {"parent without menuID", L"<g><item menuID=\"6\" value=\"x\" enabled=\"true\"/></g>",
         E_POINTER},
    };
    // The cases share one menu. Each begins by setting B back to "B"; otherwise "changed" could be
    // left over from the case before.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ApplyUpdateReplyText(
            L"<LumoMessage><Status>Success</Status><menu menuID=\"0\">"
            L"<item menuID=\"5\" value=\"B\" enabled=\"true\"/></menu></LumoMessage>",
            host.Get(), First);
        const std::wstring reply = std::wstring(L"<LumoMessage><Status>Success</Status>") +
                                   L"<menu menuID=\"0\">" + ChangeB + c.itemsAfterB +
                                   L"</menu></LumoMessage>";
        // The item for B stands ahead of the faulty one, so both checks hold together: the call
        // fails with E_POINTER, yet B keeps its new caption. Items are applied one after another
        // and nothing is rolled back.
        EXPECT_EQ(Apply(reply), c.result);
        EXPECT_EQ(CaptionOfB(), L"changed");
    }
}

TEST_F(ApplyUpdateTest, EachItemTakesTheOffsetOfItsOwnParent)
{
    const HMENU top = EntryAt(host.Get(), 1).submenu;
    // B (5) named under the menubar (0), then under A (1), whose submenu does
    // not hold it; A1 (2) named inside the item for A.
    const std::wstring reply = ReplyText(
        L"Success", L"<m menuID=\"0\"><item menuID=\"5\" value=\"first\" enabled=\"true\"/></m>"
                    L"<m menuID=\"1\"><item menuID=\"5\" value=\"second\" enabled=\"true\"/></m>"
                    L"<m menuID=\"0\"><item menuID=\"1\" value=\"A\" enabled=\"true\">"
                    L"<item menuID=\"2\" value=\"A1 changed\" enabled=\"true\"/></item></m>");
    // An item that is not found under its parent is no error: "second" is dropped, the call still
    // succeeds and the later item for A1 is applied.
    EXPECT_EQ(Apply(reply), S_OK);
    EXPECT_EQ(CaptionOfB(), L"first");
    EXPECT_EQ(EntryAt(EntryAt(top, 0).submenu, 0).caption, L"A1 changed");

    // An item that is the document element has the document for its parent.
    EXPECT_EQ(Apply(L"<item menuID=\"5\" value=\"root\" enabled=\"true\">"
                    L"<Status>Success</Status></item>"),
              E_POINTER);
    EXPECT_EQ(CaptionOfB(), L"first");
}

// The Status an update goes by and the items it applies are the first
// Status and the "item" elements with an "enabled" attribute, in document
// order and by their names as written; captions are their attribute nodes'
// text.
TEST_F(ApplyUpdateTest, UpdatesAreReadWhereverTheirPartsStand)
{
    struct Case
    {
        const char* what;
        std::wstring reply;
        const wchar_t* captionOfB;
    };
    // The caption goes into the markup unescaped, so a case can write entities in it and leave
    // their decoding to the parser.
    auto item = [](const std::wstring& caption) {
        return L"<item menuID=\"5\" value=\"" + caption + L"\" enabled=\"true\"/>";
    };
    const std::wstring group = L"<menu menuID=\"0\">" + item(L"changed") + L"</menu>";
    // A caption of "B" means the reply was accepted without an error but changed nothing, since B
    // is reset to that before each case.
    const Case cases[] = {
        {"a default namespace on the root",
         L"<LumoMessage xmlns=\"urn:reply\"><Status>Success</Status>" + group + L"</LumoMessage>",
         L"changed"},
        {"a Status nested inside an earlier element",
         L"<LumoMessage><x><Status>Busy</Status></x><Status>Success</Status>" + group +
             L"</LumoMessage>",
         L"B"},
        {"a nested Success ahead of a later Busy",
         L"<LumoMessage><x><Status>success</Status></x><Status>Busy</Status>" + group +
             L"</LumoMessage>",
         L"changed"},
        {"items ahead of the Status, the later one winning",
         L"<LumoMessage><menu menuID=\"0\">" + item(L"first") + L"</menu>" +
             L"<Status>Success</Status><menu menuID=\"0\">" + item(L"second") +
             L"</menu></LumoMessage>",
         L"second"},
        {"an item whose enabled is prefixed, and one of another case",
         L"<LumoMessage xmlns:p=\"urn:p\"><Status>Success</Status><menu menuID=\"0\">"
         L"<item menuID=\"5\" value=\"p\" p:enabled=\"true\"/>"
         L"<Item menuID=\"5\" value=\"I\" enabled=\"true\"/></menu></LumoMessage>",
         L"B"},
        {"a caption of white space only",
         ReplyText(L"Success", L"<menu menuID=\"0\">" + item(L" &#9; ") + L"</menu>"), L""},
        {"a caption with spaces and entities around it",
         ReplyText(L"Success", L"<menu menuID=\"0\">" + item(L" x &amp; y ") + L"</menu>"),
         L" x & y "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ApplyUpdateReplyText(
            ReplyText(L"Success", L"<menu menuID=\"0\">" + item(L"B") + L"</menu>").c_str(),
            host.Get(), First);
        // Stops the test if the reset failed, as the cases that expect "B" would then prove
        // nothing.
        ASSERT_EQ(CaptionOfB(), L"B");
        EXPECT_EQ(Apply(c.reply), S_OK);
        EXPECT_EQ(CaptionOfB(), c.captionOfB);
    }
}

TEST_F(ApplyUpdateTest, RepliesWithoutDocumentOrStatusRaiseEPointer)
{
    const std::wstring before = DescribeMenu(host.Get());
    // The root element is never closed, so there is no document to read; the empty text below ends
    // the same way.
    EXPECT_EQ(Apply(L"<LumoMessage><Status>Success</Status>"), E_POINTER);
    EXPECT_EQ(Apply(L""), E_POINTER);
    EXPECT_EQ(Apply(L"<LumoMessage><menu menuID=\"0\">" + std::wstring(ChangeB) +
                    L"</menu></LumoMessage>"),
              E_POINTER);
    // Unlike a faulty item further on in a reply, these failures leave the whole menu as it was.
    EXPECT_EQ(DescribeMenu(host.Get()), before);
}

TEST_F(ApplyUpdateTest, MenuWithoutTheCompanionsEntryChangesNothing)
{
    // Only the host's own entries are in this menu, because no reply was built into it. The update
    // has no submenu to work on and must return without throwing.
    UniqueMenu other = MakeHostMenu();
    const std::wstring before = DescribeMenu(other.Get());
    ApplyUpdateReplyText((L"<LumoMessage><Status>Success</Status><menu menuID=\"0\">" +
                          std::wstring(ChangeB) + L"</menu></LumoMessage>")
                             .c_str(),
                         other.Get(), First);
    EXPECT_EQ(DescribeMenu(other.Get()), before);
}

// A host may grant identifiers from 0, which the separators around the
// companion's entry, and the host's own separators, carry as well.
TEST(ApplyUpdateFirstIdentifier, UpdatesReachTheirEntriesFromAFirstIdentifierOf0Or1)
{
    const ComApartment apartment;
    // With 0 the companion's own entry would share identifier 0 with the separators, so a search
    // by identifier alone could stop at the wrong entry.
    for (UINT first : {0u, 1u})
    {
        SCOPED_TRACE(first);
        // The host's own entries lie outside the range it grants.
        UniqueMenu host(CreatePopupMenu());
        AppendMenuW(host.Get(), MF_STRING, 40000, L"Open");
        AppendMenuW(host.Get(), MF_SEPARATOR, 0, nullptr);
        AppendMenuW(host.Get(), MF_STRING, 40001, L"Properties");
        ASSERT_EQ(BuildMenuFromReplyText(FirstReply().c_str(), host.Get(), first, Last),
                  FirstReplyElements);
        const HMENU top = EntryAt(host.Get(), 1).submenu;
        ASSERT_NE(top, nullptr);
        const std::wstring hostBefore = TopLevelOf(host.Get());

        // Reaches three depths: B directly in the companion's submenu, A2 in the submenu of offset
        // 1, and C1a in the submenu of offset 7.
        ApplyUpdateReplyText(UpdateReply(L"Success", {{L"0", {{L"5", L"B changed", L"false"}}},
                                                      {L"1", {{L"3", L"A2 on", L"true"}}},
                                                      {L"7", {{L"8", L"C1a changed", L"true"}}}})
                                 .c_str(),
                             host.Get(), first);

        const MenuEntry b = EntryAt(top, 2);
        EXPECT_EQ(b.caption, L"B changed");
        // Identifiers are the first one plus the item's offset, here 5 or 6, and an update leaves
        // them alone.
        EXPECT_EQ(b.id, first + 5);
        EXPECT_EQ(b.state & MFS_GRAYED, UINT(MFS_GRAYED));
        const MenuEntry a2 = EntryAt(EntryAt(top, 0).submenu, 1);
        EXPECT_EQ(a2.caption, L"A2 on");
        EXPECT_EQ(a2.state & MFS_GRAYED, 0u);
        // Entry 3 of the companion's submenu leads to the owner with offset 7, whose first entry
        // is C1a.
        const MenuEntry c1a = EntryAt(EntryAt(EntryAt(top, 3).submenu, 0).submenu, 0);
        EXPECT_EQ(c1a.caption, L"C1a changed");
        EXPECT_EQ(c1a.id, first + 8);

        // Nothing of the host's level changed: its separators, its own
        // entries and the companion's entry are where and as they were.
        EXPECT_EQ(TopLevelOf(host.Get()), hostBefore);
        // Three entries appended above, plus the companion's entry and the separators on either
        // side of it.
        EXPECT_EQ(GetMenuItemCount(host.Get()), 6);
    }
}
