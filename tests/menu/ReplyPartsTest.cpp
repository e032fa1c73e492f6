/*
 * Loads small replies into a DOM document and finds their parts twice, once with the MenuReply
 * queries and once with the walk, then compares the results as text. Each case goes through the
 * fixture's Load, which yields the document element both ways start from. Mark and MarksOf turn
 * the nodes found into their "k" values, so a difference reads as one short string against
 * another. The last test needs no query: it records node names to pin down the order of the walk,
 * how a callback ends it and where it stops below a starting node.
 */
#include "reply/MenuReply.h"
#include "reply/ReplyParts.h"
#include "platform/XmlDocument.h"

#include "support/MenuReader.h"
#include "support/TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The walk that finds a reply's parts against the queries it stands in for,
// on the real DOM: each case marks its candidates with a "k" attribute, and
// the walk must come to the very nodes the query selects.

namespace
{
class ReplyPartsTest : public ::testing::Test
{
  protected:
    // Replaces the document the fixture holds, so a loop calls this once per case and only the
    // latest text stays loaded through the member.
    ComPtr<IXMLDOMElement> Load(const std::wstring& text)
    {
        document = Xml::CreateDocument();
        Xml::LoadText(document.Get(), text.c_str());
        return Xml::DocumentElement(document.Get());
    }

    // Declared ahead of the document because members are destroyed in reverse order: the
    // document's interface pointer is released while the apartment still exists.
    const ComApartment apartment;
    ComPtr<IXMLDOMDocument2> document;
};

// The node's mark; "-" for no node, "?" for a node without one.
std::wstring Mark(IXMLDOMNode* node)
{
    // Three results stay apart: no node, a node the case did not mark, and a marked one. A hit on
    // an unintended node therefore shows as "?" and cannot pass for a missing part.
    if (node == nullptr)
        return L"-";
    ComPtr<IXMLDOMElement> element = Xml::AsElement(node);
    static constexpr auto MarkName = Xml::MakeName(L"k");
    if (!element || !Xml::HasAttribute(element.Get(), MarkName))
        return L"?";
    return Xml::AttributeText(element.Get(), L"k").Text();
}

// Joins the marks with single spaces in list order; an empty list gives an empty string, which is
// what a case without items expects.
std::wstring MarksOf(IXMLDOMNodeList* list)
{
    std::wstring marks;
    for (long i = 0; i < Xml::Length(list); ++i)
        marks += (i == 0 ? L"" : L" ") + Mark(Xml::Item(list, i).Get());
    return marks;
}

struct MenuCase
{
    const char* what;
    std::wstring reply;
    // The mark the status query must select, "-" when it selects nothing. Null in both fields
    // makes no claim about the queries, and the test then compares only the walk with them.
    const wchar_t* status;
    const wchar_t* menubar;
};

// Decoys carry marks of their own, so picking the wrong candidate is visible. In the third case
// the outer menubar m1 comes before its child m2 and the later m3 in document order, so m1 is
// expected although it sits deeper in the tree than m3.
const MenuCase MenuCases[] = {
    {"status then menubar", L"<r><Status k='s'>Success</Status><menubar k='m'/></r>", L"s", L"m"},
    {"a Status nested inside an earlier element",
     L"<r><a><b><Status k='s1'>x</Status></b></a><Status k='s2'>y</Status><menubar k='m'/></r>",
     L"s1", L"m"},
    {"a menubar inside another element, ahead of the status",
     L"<r><g><menubar k='m1'><menubar k='m2'/></menubar></g><menubar k='m3'/>"
     L"<Status k='s'/></r>",
     L"s", L"m1"},
    {"a Status inside the menubar",
     L"<r><menubar k='m'><item><Status k='s'/></item></menubar><Status k='s2'/></r>", L"s", L"m"},
    {"the document element is the Status", L"<Status k='s'>Busy<menubar k='m'/></Status>", L"s",
     L"m"},
    {"the document element is the menubar", L"<menubar k='m'><Status k='s'/></menubar>", L"s",
     L"m"},
    {"a default namespace on the root",
     L"<r xmlns='urn:reply'><Status k='s'>Success</Status><menubar k='m'/></r>", L"s", L"m"},
    {"a default namespace below the root",
     L"<r><a xmlns='urn:reply'><Status k='s'/><menubar k='m'/></a></r>", L"s", L"m"},
    {"prefixed names ahead of plain ones",
     L"<r xmlns:p='urn:p'><p:Status k='ps'/><p:menubar k='pm'/><Status k='s'/>"
     L"<menubar k='m'/></r>",
     L"s", L"m"},
    {"other letter cases", L"<r><status k='x'/><MENUBAR k='y'/><Menubar/></r>", L"-", L"-"},
    {"a processing instruction, a comment and text of the names",
     L"<r><?Status x?><?menubar y?><!--Status-->Status<![CDATA[<Status/>]]>"
     L"<Status k='s'/><menubar k='m'/></r>",
     L"s", L"m"},
    {"an entity that stands for a Status",
     L"<!DOCTYPE r [<!ENTITY e '<Status k=\"e\">x</Status>'>]><r>&e;<Status k='s'/>"
     L"<menubar k='m'/></r>",
     nullptr, nullptr},
    {"neither", L"<r><a/><b>text</b></r>", L"-", L"-"},
};
} // namespace

TEST_F(ReplyPartsTest, MenuReplyPartsAreTheNodesTheQueriesSelect)
{
    for (const MenuCase& c : MenuCases)
    {
        SCOPED_TRACE(c.what);
        ComPtr<IXMLDOMElement> root = Load(c.reply);
        // The query's answer, not the table's, is what the walk is measured against further down;
        // the entity case has no other expectation.
        const std::wstring statusByQuery =
            Mark(Xml::SelectSingleNode(root.Get(), MenuReply::StatusQuery).Get());
        const std::wstring menubarByQuery =
            Mark(Xml::SelectSingleNode(root.Get(), MenuReply::MenubarQuery).Get());
        // The queries themselves, where the case says what they select: the
        // fixture shows the case it names.
        if (c.status != nullptr)
        {
            EXPECT_EQ(Narrow(statusByQuery), Narrow(c.status));
            EXPECT_EQ(Narrow(menubarByQuery), Narrow(c.menubar));
        }

        ReplyParts parts;
        // One walk has to deliver both parts here, in whichever order they stand: several cases
        // put the menubar ahead of the status or one inside the other.
        FindReplyParts(root.Get(), ReplyParty::StatusAndMenubar, parts);
        EXPECT_EQ(Narrow(Mark(parts.status.Get())), Narrow(statusByQuery));
        EXPECT_EQ(Narrow(Mark(parts.menubar.Get())), Narrow(menubarByQuery));
    }
}

// An updated item is an element named exactly "item" with an unprefixed "enabled" attribute of
// exactly that case. The value does not matter, so enabled='' counts as well. Of the five marked
// elements in the case on prefixes and letter case, pa, pi, u and c each miss one condition and
// only "ok" remains.
TEST_F(ReplyPartsTest, UpdatedItemsAreTheQuerysInDocumentOrder)
{
    struct Case
    {
        const char* what;
        std::wstring reply;
        // The expected marks in document order: an outer item comes before the items inside it, as
        // in "r o i n".
        const wchar_t* items;
    };
    const Case cases[] = {
        {"items with and without enabled at several depths",
         L"<r><Status k='s'>Success</Status><item enabled='1' k='a'/><g><item k='x'/>"
         L"<item enabled='' k='b'/></g><menu><item enabled='0' k='c'/></menu></r>",
         L"a b c"},
        {"items inside items, and the document element an item",
         L"<item enabled='1' k='r'><item enabled='true' k='o'><item enabled='1' k='i'/></item>"
         L"<Status/><item enabled='0' k='n'/></item>",
         L"r o i n"},
        {"a default namespace on the root",
         L"<r xmlns='urn:reply'><Status>Success</Status><item enabled='1' k='a'/>"
         L"<g xmlns='urn:other'><item enabled='0' k='b'/></g></r>",
         L"a b"},
        {"prefixed and differently cased names",
         L"<r xmlns:p='urn:p'><item p:enabled='1' k='pa'/><p:item enabled='1' k='pi'/>"
         L"<item ENABLED='1' k='u'/><Item enabled='1' k='c'/><item enabled='1' k='ok'/></r>",
         L"ok"},
        {"a processing instruction and a comment of the name",
         L"<r><?item enabled='1'?><!--item--><item enabled='x' k='a'/></r>", L"a"},
        {"no items", L"<r><Status>Success</Status><menu/></r>", L""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ComPtr<IXMLDOMElement> root = Load(c.reply);
        ComPtr<IXMLDOMNodeList> byQuery =
            Xml::SelectNodes(root.Get(), MenuReply::UpdatedItemsQuery);
        const std::wstring expected = MarksOf(byQuery.Get());
        // Checks the query against the table first, so a wrong fixture is told apart from a walk
        // that disagrees with the query.
        EXPECT_EQ(Narrow(expected), Narrow(c.items));

        std::wstring found;
        Xml::WalkInDocumentOrder(root.Get(), [&](IXMLDOMNode* node) {
            ComPtr<IXMLDOMElement> item;
            // The second argument receives the node as an element when the test holds, and its
            // mark is read from there.
            if (IsUpdatedItem(node, item))
                found += (found.empty() ? L"" : L" ") + Mark(item.Get());
            // False keeps the walk going; true would end it at the first item.
            return false;
        });
        EXPECT_EQ(Narrow(found), Narrow(expected));
        ReplyParts parts;
        // The same replies also exercise the search for the status alone, including the one whose
        // Status stands between nested items.
        FindReplyParts(root.Get(), ReplyParty::StatusOnly, parts);
        EXPECT_EQ(Narrow(Mark(parts.status.Get())),
                  Narrow(Mark(Xml::SelectSingleNode(root.Get(), MenuReply::StatusQuery).Get())));
    }
}

TEST_F(ReplyPartsTest, WalkVisitsEveryNodeInDocumentOrderAndStopsWhenTold)
{
    ComPtr<IXMLDOMElement> root =
        Load(L"<a><b><c/>t<d><e/></d></b><!--f--><g/><h><i><j/></i></h></a>");
    std::wstring visited;
    Xml::WalkInDocumentOrder(root.Get(), [&](IXMLDOMNode* node) {
        // The space after each name also follows the last one, hence the trailing blank in the
        // expected text.
        visited += Xml::NodeName(node).Text() + std::wstring(L" ");
        return false;
    });
    // Depth first, parent before children: e is reached through d before the comment that follows
    // b. Text and comment nodes are visited too, under their DOM names #text and #comment.
    EXPECT_EQ(Narrow(visited), "a b c #text d e #comment g h i j ");

    visited.clear();
    Xml::WalkInDocumentOrder(root.Get(), [&](IXMLDOMNode* node) {
        const UniqueBstr name = Xml::NodeName(node);
        visited += name.Text();
        // The name is appended before the answer is given, so the node that ends the walk is the
        // last one recorded: e appears, the comment after it does not.
        return wcscmp(name.Text(), L"e") == 0;
    });
    EXPECT_EQ(Narrow(visited), "abc#textde");

    // Below a node of the document, the walk keeps to that node's subtree.
    ComPtr<IXMLDOMNode> b = Xml::FirstChild(root.Get());
    visited.clear();
    Xml::WalkInDocumentOrder(b.Get(), [&](IXMLDOMNode* node) {
        visited += Xml::NodeName(node).Text();
        return false;
    });
    // The comment, g and h are later siblings of b, and none of them appears: after e the walk
    // climbs no higher than the node it started from.
    EXPECT_EQ(Narrow(visited), "bc#textde");
}
