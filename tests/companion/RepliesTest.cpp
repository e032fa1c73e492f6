// The companion's replies, read back through the handler's own menu builder
// on a real menu: the numbering both sides rely on is checked against the
// code that Explorer runs, not against a second copy of the rule.

#include "companion/MenuDefinition.h"
#include "companion/Requests.h"
#include "companion/ShownMenu.h"
#include "handler/MenuBuilder.h"
#include "platform/Raii.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// The example tree: A; a separator; B holding C and D; E.
MenuDefinition ExampleDefinition()
{
    // Numbered in the order of the text with the title as 0: A 1, the separator 2, B 3, C 4, D 5,
    // E 6. The tests below use these offsets.
    DefinitionParse parsed = ParseMenuDefinition(L"title \"Top & <more>\"\n"
                                                 L"files *\n"
                                                 L"item \"A\" copy-path\n"
                                                 L"separator\n"
                                                 L"submenu \"B\"\n"
                                                 L"item \"C\" run \"c.exe\"\n"
                                                 L"item \"D \"\"quoted\"\"\" size\n"
                                                 L"end\n"
                                                 L"item \"E\" sha256\n");
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so only
    // compiles in a void function.
    EXPECT_TRUE(parsed.ok) << DescribeDefinitionError(parsed.error);
    return parsed.definition;
}

std::wstring Caption(HMENU menu, UINT id)
{
    wchar_t text[256] = {};
    GetMenuStringW(menu, id, text, 256, MF_BYCOMMAND);
    return text;
}

UINT State(HMENU menu, UINT id)
{
    MENUITEMINFOW info{};
    // GetMenuItemInfoW needs cbSize filled in. Should it not find the id, the zeroed struct gives
    // state 0.
    info.cbSize = sizeof(info);
    info.fMask = MIIM_STATE;
    GetMenuItemInfoW(menu, id, FALSE, &info);
    return info.fState;
}
} // namespace

TEST(Replies, NumbersEntriesInPreOrder)
{
    ShownMenu menu(L"C:\\f.bin", L"Top", ExampleDefinition().sections[0].entries);
    const wchar_t* captions[] = {
        L"Top", L"A", L"", L"B", L"C", L"D \"quoted\": working...", L"E: working..."};
    // -1 marks the title, which has no owner. C and D belong to B at 3, and E goes back to 0 once
    // B's submenu has ended.
    const int parents[] = {-1, 0, 0, 0, 3, 3, 0};
    ASSERT_EQ(menu.Entries().size(), 7u);
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ(menu.Entries()[i].offset, i);
        EXPECT_EQ(menu.Entries()[i].parentOffset, parents[i]) << i;
        EXPECT_EQ(menu.Entries()[i].caption, captions[i]) << i;
    }
    // Live entries start grayed until their value is known.
    EXPECT_FALSE(menu.AtOffset(5)->enabled);
    EXPECT_TRUE(menu.AtOffset(4)->enabled);
    // Seven entries use the offsets 0 to 6, so 7 is the first past the end; both sides of the
    // range give nullptr.
    EXPECT_EQ(menu.AtOffset(7), nullptr);
    EXPECT_EQ(menu.AtOffset(-1), nullptr);
}

TEST(Replies, FirstReplyTextIsExact)
{
    MenuDefinition definition = ExampleDefinition();
    ShownMenu menu(L"C:\\f.bin", definition.title, definition.sections[0].entries);
    // The first reply carries no offsets: its reader numbers the elements as they come, so their
    // order and the separator's own element matter as much as the captions.
    EXPECT_EQ(FirstReply(menu),
              L"<LumoMessage><Status>Success</Status>"
              L"<menubar value=\"Top &amp; &lt;more&gt;\" enabled=\"true\">"
              L"<item value=\"A\" enabled=\"true\"/>"
              L"<separator value=\"\" enabled=\"true\"/>"
              L"<item value=\"B\" enabled=\"true\">"
              L"<item value=\"C\" enabled=\"true\"/>"
              L"<item value=\"D &quot;quoted&quot;: working...\" enabled=\"false\"/>"
              L"</item>"
              L"<item value=\"E: working...\" enabled=\"false\"/>"
              L"</menubar></LumoMessage>");
}

TEST(Replies, HandlerBuildsTheFirstReplyWithTheSameNumbers)
{
    const ComApartment com;
    MenuDefinition definition = ExampleDefinition();
    ShownMenu menu(L"C:\\f.bin", definition.title, definition.sections[0].entries);
    UniqueMenu host(CreatePopupMenu());
    const UINT first = 100;
    // Ids are first plus offset, so 100 to 106. The 7 entries include the title and the separator.
    ASSERT_EQ(BuildMenuFromReplyText(FirstReply(menu).c_str(), host.Get(), first, 0x7FFF), 7u);
    for (const ShownEntry& entry : menu.Entries())
    {
        // The separator has no caption to compare yet uses up id 102, so B is expected at 103. The
        // definition pointer is tested for null before kind is read through it.
        if (entry.definition != nullptr && entry.definition->kind == MenuEntry::Kind::Separator)
            continue;
        EXPECT_EQ(Caption(host.Get(), first + entry.offset), entry.caption) << entry.offset;
    }
    // MFS_GRAYED has two bits set, so the masked state is compared with the whole constant, not
    // just with zero.
    EXPECT_EQ(State(host.Get(), first + 5) & MFS_GRAYED, static_cast<UINT>(MFS_GRAYED));
    EXPECT_EQ(State(host.Get(), first + 1) & MFS_GRAYED, 0u);
}

TEST(Replies, UpdateReplyNamesEntriesAndTheirOwnersInHexadecimal)
{
    MenuDefinition definition = ExampleDefinition();
    ShownMenu menu(L"C:\\f.bin", definition.title, definition.sections[0].entries);
    menu.AtOffset(5)->caption = L"D: 3 bytes";
    menu.AtOffset(5)->enabled = true;
    // The elements follow the list passed in, 6 before 5, each wrapped in a submenu that names its
    // owner: E belongs to the title, 0, and D to B, 3. Caption and state are those the entry has
    // now, so D shows its new text while E is still working.
    EXPECT_EQ(UpdateReply(menu, {6, 5}),
              L"<LumoMessage><Status>Success</Status>"
              L"<submenu menuID=\"0\"><item menuID=\"6\" value=\"E: working...\" "
              L"enabled=\"false\"/></submenu>"
              L"<submenu menuID=\"3\"><item menuID=\"5\" value=\"D: 3 bytes\" "
              L"enabled=\"true\"/></submenu>"
              L"</LumoMessage>");
}

TEST(Replies, OffsetsFromTenOnAreWrittenInHexadecimal)
{
    std::wstring text = L"title \"T\"\nfiles *\n";
    // The title is 0, so item number i sits at offset i. I26 is thus at 26 = 16 + 10, written 1a;
    // a decimal 26 could be taken for hexadecimal 38.
    for (int i = 1; i <= 30; ++i)
        text += L"item \"I" + std::to_wstring(i) + L"\" size\n";
    DefinitionParse parsed = ParseMenuDefinition(text);
    ASSERT_TRUE(parsed.ok);
    ShownMenu menu(L"C:\\f", L"T", parsed.definition.sections[0].entries);
    EXPECT_NE(UpdateReply(menu, {26}).find(L"<item menuID=\"1a\" value=\"I26: working...\""),
              std::wstring::npos);
}

TEST(Replies, MenuWithoutEntriesIsAGrayedTopEntry)
{
    ShownMenu menu(L"C:\\f", L"T", {});
    EXPECT_EQ(FirstReply(menu), L"<LumoMessage><Status>Success</Status><menubar value=\"T\" "
                                L"enabled=\"false\"/></LumoMessage>");
}

TEST(Replies, StatusReplyEscapesItsText)
{
    EXPECT_EQ(StatusReply(L"a < b & c"),
              L"<LumoMessage><Status>a &lt; b &amp; c</Status></LumoMessage>");
    // The tab is kept while 0x01 and the line feed are dropped; XML 1.0 does not allow 0x01 at
    // all.
    EXPECT_EQ(EscapeXml(L"tab\there\x01\n"), L"tab\there");
}

TEST(Requests, ReadsEveryRequestOfTheHandler)
{
    struct Case
    {
        std::wstring text;
        Request::Kind kind;
        std::wstring path;
        unsigned offset;
    };
    const std::wstring menuPrefix = L"<LumoClientMessage><Command>GetMenu</Command><File>";
    const std::wstring menuSuffix = L"</File></LumoClientMessage>";
    // The path is taken as it stands between the tags, so & and < arrive without escaping. ACK is
    // read in either case. Offsets run from 0 to 65535; 65536, -1 and an empty number are Unknown
    // with offset 0. A short request that breaks off is Unknown too, unlike one cut at the full
    // size in the next test.
    const Case cases[] = {
        {L"", Request::Kind::Empty, L"", 0},
        {L"ACK", Request::Kind::Acknowledgement, L"", 0},
        {L"ack", Request::Kind::Acknowledgement, L"", 0},
        {menuPrefix + L"C:\\a & b\\<x>.txt" + menuSuffix, Request::Kind::MenuRequest,
         L"C:\\a & b\\<x>.txt", 0},
        {menuPrefix + menuSuffix, Request::Kind::MenuRequest, L"", 0},
        {L"<LumoClientMessage><Command>0</Command></LumoClientMessage>", Request::Kind::Command,
         L"", 0},
        {L"<LumoClientMessage><Command>12</Command></LumoClientMessage>", Request::Kind::Command,
         L"", 12},
        {L"<LumoClientMessage><Command>65535</Command></LumoClientMessage>", Request::Kind::Command,
         L"", 65535},
        {L"<LumoClientMessage><Command>65536</Command></LumoClientMessage>", Request::Kind::Unknown,
         L"", 0},
        {L"<LumoClientMessage><Command>-1</Command></LumoClientMessage>", Request::Kind::Unknown,
         L"", 0},
        {L"<LumoClientMessage><Command></Command></LumoClientMessage>", Request::Kind::Unknown, L"",
         0},
        {L"<LumoClientMessage><Command>Unload</Command></LumoClientMessage>", Request::Kind::Unload,
         L"", 0},
        {L"<LumoClientMessage><Command>GetMenu</Command><File>C:\\x", Request::Kind::Unknown, L"",
         0},
        {L"hello", Request::Kind::Unknown, L"", 0},
    };
    for (const Case& c : cases)
    {
        Request request = ParseRequest(c.text);
        EXPECT_EQ(request.kind, c.kind) << std::string(c.text.begin(), c.text.end());
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.offset, c.offset);
    }
}

TEST(Requests, AMenuRequestCutAtTheSectionSizeIsRecognised)
{
    // 78 fixed units leave 1202 for the path; one more and the request is cut.
    const std::wstring path = L"C:\\" + std::wstring(1200, L'p');
    std::wstring request = L"<LumoClientMessage><Command>GetMenu</Command><File>" + path +
                           L"</File></LumoClientMessage>";
    // The path has 3 + 1200 = 1203 units and the request 1281, so only the final '>' is lost. The
    // result must still be told apart from Unknown, so that the user can be given the reason.
    request.resize(1280);
    Request parsed = ParseRequest(request);
    EXPECT_EQ(parsed.kind, Request::Kind::TruncatedMenuRequest);

    // One unit less, 3 + 1199 = 1202, makes exactly 1280, and the path comes back whole.
    const std::wstring fits = L"C:\\" + std::wstring(1199, L'p');
    parsed = ParseRequest(L"<LumoClientMessage><Command>GetMenu</Command><File>" + fits +
                          L"</File></LumoClientMessage>");
    EXPECT_EQ(parsed.kind, Request::Kind::MenuRequest);
    EXPECT_EQ(parsed.path, fits);
}
