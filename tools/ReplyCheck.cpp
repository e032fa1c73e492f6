/*
 * Predicts what the handler does with a reply and explains why. CheckReply runs a Checker, which
 * looks at the raw text, parses it and then takes one path for a first reply and another for an
 * update. The verdict rests on the handler's own readers, ReadMenuReply and ReadUpdateReply, while
 * a separate walk over the parsed document collects the findings with their paths. Both paths
 * share the report and the list of menu entries, whose index is the entry's offset; an update
 * fills that list from the menu reply given with it before its items are matched. FormatReport
 * turns the result into text.
 */
#include "tools/ReplyCheck.h"
#include "protocol/Protocol.h"

#include "handler/CommandNumbering.h"
#include "handler/MenuIcons.h"
#include "platform/IconBitmap.h"
#include "reply/MenuReply.h"
#include "reply/ReplyReader.h"
#include "platform/XmlDocument.h"
#include "tools/XmlProblem.h"

#include <cwchar>
#include <cwctype>
#include <optional>

namespace
{
using Severity = ReplyFinding::Severity;

// The four characters XML counts as white space. Trim uses the wider iswspace, so the two are not
// interchangeable: a no-break space after the closing tag, for instance, must still be reported.
bool IsXmlBlank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

std::wstring Trim(const std::wstring& text)
{
    // The two ends move towards each other and stop when they meet, so a text of blanks alone
    // gives an empty string.
    size_t start = 0;
    size_t end = text.size();
    while (start < end && std::iswspace(text[start]))
        ++start;
    while (end > start && std::iswspace(text[end - 1]))
        --end;
    return text.substr(start, end - start);
}

bool EqualsIgnoringCase(const std::wstring& a, const wchar_t* b)
{
    return _wcsicmp(a.c_str(), b) == 0;
}

std::wstring Quoted(const std::wstring& text)
{
    // Keeps findings readable when a reply carries a long text: 60 units are shown whole, while 61
    // units become the first 60 followed by three dots.
    const size_t limit = 60;
    if (text.size() <= limit)
        return L"'" + text + L"'";
    return L"'" + text.substr(0, limit) + L"...'";
}

// The cast to unsigned makes a failing HRESULT, which is negative as a long, print in its usual
// form: E_POINTER gives 0x80004003. The buffer holds far more than the prefix and the eight digits
// of a 32-bit long.
std::wstring Hex(long value)
{
    wchar_t text[24];
    swprintf(text, 24, L"0x%lx", static_cast<unsigned long>(value));
    return text;
}

// Gives both notations because update replies write offsets in hexadecimal: 18 becomes "offset 18
// (0x12)".
std::wstring OffsetText(long offset)
{
    return L"offset " + std::to_wstring(offset) + L" (" + Hex(offset) + L")";
}

// Line and column (from 1) of a position in the text.
std::wstring Position(const std::wstring& text, size_t at)
{
    size_t line = 1;
    size_t column = 1;
    for (size_t i = 0; i < at && i < text.size(); ++i)
    {
        if (text[i] == L'\n')
        {
            ++line;
            column = 1;
        }
        else
        {
            ++column;
        }
    }
    return L"line " + std::to_wstring(line) + L", column " + std::to_wstring(column);
}

// The attribute's text, or false when the element has no such attribute.
bool Attribute(IXMLDOMElement* element, const wchar_t* name, std::wstring& text)
{
    UniqueBstr attributeName(SysAllocString(name));
    ComPtr<IXMLDOMAttribute> attribute;
    // A missing attribute can come back as a success code with a null pointer, so both are tested.
    // The caller's text is left untouched then, which keeps a missing attribute apart from an
    // empty one.
    if (FAILED(element->getAttributeNode(attributeName.Get(), attribute.Put())) || !attribute)
        return false;
    text = Xml::Text(attribute.Get()).Text();
    return true;
}

std::wstring Name(IXMLDOMNode* node)
{
    return Xml::NodeName(node).Text();
}

DOMNodeType TypeOf(IXMLDOMNode* node)
{
    // The result of the call is not looked at: if it fails, the type stays NODE_INVALID, which no
    // caller takes for an element.
    DOMNodeType type = NODE_INVALID;
    node->get_nodeType(&type);
    return type;
}

// "/LumoMessage/menubar/item[2]": element names from the root, with the
// position among same-named siblings where there is more than one.
std::wstring PathOf(IXMLDOMNode* node)
{
    std::wstring path;
    // Climbs from the node to the root and puts each step in front of the path. The document node
    // above the root is not an element, so it ends the loop.
    ComPtr<IXMLDOMNode> current = ComPtr<IXMLDOMNode>::Share(node);
    while (current && TypeOf(current.Get()) == NODE_ELEMENT)
    {
        const std::wstring name = Name(current.Get());
        // Both directions are counted because the first of several same-named siblings needs its
        // number too: with none before and two after it becomes "item[1]", while a lone item stays
        // "item".
        long before = 0, after = 0;
        for (int direction = 0; direction < 2; ++direction)
        {
            ComPtr<IXMLDOMNode> sibling = ComPtr<IXMLDOMNode>::Share(current.Get());
            for (;;)
            {
                ComPtr<IXMLDOMNode> next;
                HRESULT hr = direction == 0 ? sibling->get_previousSibling(next.Put())
                                            : sibling->get_nextSibling(next.Put());
                if (hr != S_OK || !next)
                    break;
                // Other node kinds and other names are passed over, so the number counts elements
                // of this name only, as an XPath position does, and not child nodes.
                if (TypeOf(next.Get()) == NODE_ELEMENT && Name(next.Get()) == name)
                    ++(direction == 0 ? before : after);
                sibling = next;
            }
        }
        std::wstring step = name;
        if (before + after > 0)
            step += L"[" + std::to_wstring(before + 1) + L"]";
        path = L"/" + step + path;
        current = Xml::ParentNode(current.Get());
    }
    return path;
}

const wchar_t* NodeKind(DOMNodeType type)
{
    // The words complete the sentence "a ... node" in Walk, which asks only about children that
    // are not elements.
    switch (type)
    {
    case NODE_TEXT:
        return L"text";
    case NODE_CDATA_SECTION:
        return L"CDATA section";
    case NODE_COMMENT:
        return L"comment";
    case NODE_PROCESSING_INSTRUCTION:
        return L"processing instruction";
    case NODE_ENTITY_REFERENCE:
        return L"entity reference";
    default:
        return L"non-element node";
    }
}

// "menuID" as the handler reads it.
long ParseOffset(const std::wstring& text, bool& hadDigits)
{
    return ParseCommandOffset(text.c_str(), &hadDigits);
}

// One element of the menu tree as Walk sees it. The entries stand in a vector in the order their
// offsets are given, so an offset serves as an index and the parent link is an offset too, not a
// pointer that growth of the vector would break.
struct TreeEntry
{
    long offset = 0;
    // -1 marks the menubar element, which has no parent entry; Depth stops there.
    long parentOffset = -1;
    std::wstring name;
    std::wstring caption;
    // The attribute as written. An entry with a submenu shows enabled even when this is false.
    bool enabled = false;
    // True for an element with at least one child node of whatever kind.
    bool ownsSubmenu = false;
    std::wstring path;
};

// Checks one reply. Run moves the report out at its end, so a Checker serves for one call; its
// entries stay behind, and LoadMenu takes them from a second Checker that has read the menu reply.
class Checker
{
  public:
    explicit Checker(const ReplyCheckOptions& checkOptions) : options(checkOptions) {}

    ReplyReport Run(const std::wstring& reply)
    {
        // Only the address is kept, for the handler's readers that parse the text again. The
        // caller's string must live until Run returns.
        replyText = &reply;
        try
        {
            // The raw text comes first: its findings hold even when parsing fails, and its verdict
            // is then the one that stays.
            CheckText(reply);
            ComPtr<IXMLDOMDocument2> document = Parse(reply);
            if (!document)
                return Finish();
            ComPtr<IXMLDOMElement> root = Xml::DocumentElement(document.Get());
            // A wrong root name is only a warning, and the check goes on, because the handler's
            // queries do not depend on that name.
            if (Name(root.Get()) != ReplyRootName)
                Add(Severity::Warning, L"/" + Name(root.Get()),
                    L"the root element is " + Quoted(Name(root.Get())) +
                        L", not 'LumoMessage'. The handler does not mind as long as "
                        L"'</LumoMessage>' occurs in the text, but the vocabulary asks for it");
            if (options.kind == CheckedReply::First)
                CheckFirst(root.Get());
            else
                CheckUpdate(root.Get());
        }
        catch (const XmlError& error)
        {
            // Findings made before the failure stay in the report, with this one added after them.
            Add(Severity::Invalid, L"",
                L"a DOM call failed (HRESULT " + Hex(error.Result()) + L") while checking");
            Fail(L"The checker could not finish; the handler would meet the same failure and "
                 L"show or apply nothing.");
        }
        return Finish();
    }

  private:
    void Add(Severity severity, std::wstring where, std::wstring text)
    {
        report.findings.push_back({severity, std::move(where), std::move(text)});
    }

    void Fail(const std::wstring& verdict)
    {
        // A verdict already set is kept, so the reason met first is not replaced by a later
        // consequence of it. The reply is marked unusable in either case.
        if (report.verdict.empty())
            report.verdict = verdict;
        report.usable = false;
    }

    ReplyReport Finish()
    {
        // The length is judged last so that the rest of the check still runs. The verdict it
        // reached is quoted after "Had it fit:", and the reply counts as unusable even if that
        // verdict was good.
        if (tooLong)
        {
            report.verdict = L"The reply cannot be delivered: it does not fit the receive section "
                             L"(see below). Had it fit: " +
                             (report.verdict.empty() ? std::wstring(L"-") : report.verdict);
            report.usable = false;
        }
        if (report.verdict.empty())
            report.verdict = L"The handler cannot use this reply.";
        return std::move(report);
    }

    std::wstring NothingShown() const
    {
        return options.kind == CheckedReply::First
                   ? L"Explorer shows nothing of the companion for this file: the handler removes "
                     L"what it inserted, acknowledges the reply and adds no entries."
                   : L"The update thread acknowledges the reply; ";
    }

    void CheckText(const std::wstring& reply)
    {
        // Equality counts as too long, because the terminating zero needs a unit of its own in the
        // section.
        tooLong = reply.size() >= ReceiveUnits;
        if (tooLong)
            Add(Severity::Invalid, L"",
                L"the reply has " + std::to_wstring(reply.size()) +
                    L" UTF-16 units; the receive section holds 4096 and the handler reads at most "
                    L"4095 before a zero unit, so this reply cannot be delivered whole");
        const std::wstring tag = ReplyClosingTag;
        const size_t first = reply.find(tag);
        if (first == std::wstring::npos)
        {
            // The search is for the exact characters, so a document can be well-formed and still
            // lack the tag, for example when its root closes itself with "/>". Parsing therefore
            // goes on after this finding.
            Add(Severity::Invalid, L"",
                L"'</LumoMessage>' does not occur: the handler never sees the reply as complete. "
                L"After 3 seconds it shows the grayed placeholder 'Corvane (*)'");
            Fail(L"The handler waits 3 seconds for '</LumoMessage>' and then shows the grayed "
                 L"placeholder 'Corvane (*)'.");
            return;
        }
        size_t count = 0;
        // Each search starts one unit after the last hit. The tag cannot overlap itself, so every
        // occurrence is counted once.
        for (size_t at = first; at != std::wstring::npos; at = reply.find(tag, at + 1))
            ++count;
        if (count > 1)
            Add(Severity::Warning, L"",
                L"'</LumoMessage>' occurs " + std::to_wstring(count) +
                    L" times; the handler takes the reply as complete at the first, at " +
                    Position(reply, first) + L", possibly before the rest is written");
        // Measured from the last occurrence: what stands between two closing tags belongs to the
        // warning above, not to this check.
        const size_t last = reply.rfind(tag) + tag.size();
        for (size_t i = last; i < reply.size(); ++i)
        {
            if (!IsXmlBlank(reply[i]))
            {
                // One finding is enough, as it quotes the text from the first non-blank unit on,
                // cut by Quoted when long.
                Add(Severity::Invalid, L"",
                    L"text after the closing tag, at " + Position(reply, i) + L": " +
                        Quoted(reply.substr(i)) +
                        L". Only white space may follow '</LumoMessage>'; the reply does not "
                        L"parse");
                break;
            }
        }
    }

    ComPtr<IXMLDOMDocument2> Parse(const std::wstring& reply)
    {
        ComPtr<IXMLDOMDocument2> document = Xml::CreateDocument();
        Xml::LoadText(document.Get(), reply.c_str());
        ComPtr<IXMLDOMParseError> error;
        long code = 0;
        if (SUCCEEDED(document->get_parseError(error.Put())) && error)
            error->get_errorCode(&code);
        ComPtr<IXMLDOMElement> root;
        document->get_documentElement(root.Put());
        // Both conditions are needed: an error code of 0 alone does not prove that there is a
        // document to walk.
        if (code == 0 && root)
            return document;

        std::wstring detail = L"the reply is not well-formed XML";
        long line = 0, column = 0;
        if (error && code != 0)
        {
            // The position is used only when the parser gives a line above 0; otherwise the
            // message goes straight to the reason and the code.
            error->get_line(&line);
            error->get_linepos(&column);
            UniqueBstr reason;
            error->get_reason(reason.Put());
            detail += L"; the parser says: ";
            if (line > 0)
                detail += L"line " + std::to_wstring(line) + L", column " +
                          std::to_wstring(column) + L": ";
            detail += Trim(reason.Text()) + L" (" + Hex(code) + L")";
        }
        // Some parsers give no position; say where the text goes wrong.
        XmlProblem problem;
        if (FindXmlProblem(reply, problem))
            detail += L"; first problem at " + Position(reply, problem.at) + L": " + problem.what;
        Add(Severity::Invalid, L"", detail);
        if (options.kind == CheckedReply::First)
            Fail(NothingShown());
        else
            Fail(L"The update thread acknowledges the reply and changes nothing.");
        // Run takes the null pointer as the end of the check, so the finding and the verdict have
        // to be in the report by now.
        return nullptr;
    }

    // A hint for names that differ from a wanted one only in letter case:
    // the handler matches names exactly.
    void HintCaseVariant(IXMLDOMElement* root, const wchar_t* wanted)
    {
        // Looks at each element of the document, not just at the place where the wanted one
        // belongs. It stops at the first variant, since one hint is enough to find the mistake.
        ComPtr<IXMLDOMNodeList> all = Xml::SelectNodes(root, L"//*");
        for (long i = 0; i < Xml::Length(all.Get()); ++i)
        {
            ComPtr<IXMLDOMNode> node = Xml::Item(all.Get(), i);
            const std::wstring name = Name(node.Get());
            if (name != wanted && EqualsIgnoringCase(name, wanted))
            {
                Add(Severity::Note, PathOf(node.Get()),
                    L"an element named " + Quoted(name) +
                        L" is there, but names are matched with "
                        L"their letter case: it must be '" +
                        wanted + L"'");
                return;
            }
        }
    }

    // What the handler's reading says for a DOM call that failed under it.
    bool FailedCall(const ReplyFailure& failure)
    {
        // Missing parts of a reply are left to the caller, which can say more about them; true
        // here tells it that the verdict is given and it should return.
        if (failure.problem != ReplyProblem::DomCall)
            return false;
        Add(Severity::Invalid, L"",
            L"a DOM call failed (HRESULT " + Hex(failure.result) + L") while the handler read it");
        Fail(NothingShown());
        return true;
    }

    // The texts are noun phrases because they are set into the middle of a verdict, such as "stops
    // at item 3 (no 'menuID')".
    static const wchar_t* ProblemText(ReplyProblem problem)
    {
        switch (problem)
        {
        case ReplyProblem::NotAnElement:
            return L"a child node that is not an element";
        case ReplyProblem::NoCaption:
            return L"no 'value' attribute";
        case ReplyProblem::NoEnabled:
            return L"no 'enabled' attribute";
        case ReplyProblem::NoOffset:
            return L"no 'menuID'";
        case ReplyProblem::NoParentEntry:
            return L"no parent element";
        default:
            return L"a DOM failure";
        }
    }

    // Sorts a first reply by what the handler's reading made of it: a failure, a busy notice, a
    // message box, no answer, or a menu. Only the last goes on to Walk, the identifier range, the
    // icons and the numbered list.
    void CheckFirst(IXMLDOMElement* root)
    {
        // The verdict is the handler's own reading; the findings below are
        // the checker's walk over the same document.
        const MenuReplyReading reading = ReadMenuReply(
            replyText->c_str(),
            CommandNumbering(options.firstCommandId, options.lastCommandId).RangeSize());
        // Comes before the other cases because a reading broken off by a DOM call has no
        // dependable status or kind.
        if (FailedCall(reading.failure))
            return;
        if (reading.failure.problem == ReplyProblem::NoStatus)
        {
            Add(Severity::Invalid, L"", L"no 'Status' element");
            HintCaseVariant(root, L"Status");
            Fail(NothingShown());
            return;
        }
        const std::wstring status = reading.status.Text();
        // The Status the reading found is the first in document order, which
        // this query selects too; it names it by its path.
        const std::wstring where =
            PathOf(Xml::SelectSingleNode(root, MenuReply::StatusQuery).Get());
        if (reading.kind == ReplyKind::Busy)
        {
            // Busy counts as usable although it leaves the entry list empty. When such a reply is
            // the menu reply given with an update, the update's items are not matched with
            // entries.
            report.usable = true;
            report.verdict = L"The handler shows one grayed entry 'Corvane' between two "
                             L"separators (1 identifier) and starts watching for updates.";
            return;
        }
        if (reading.kind == ReplyKind::StatusMessage)
        {
            // Trimming and ignoring case here finds near misses only. " success " is a status
            // message to the handler, and this comparison shows that 'Success' was probably meant.
            const std::wstring plain = Trim(status);
            if (EqualsIgnoringCase(plain, MenuReply::SuccessStatus) ||
                EqualsIgnoringCase(plain, MenuReply::BusyStatus))
                Add(Severity::Warning, where,
                    L"the status " + Quoted(status) + L" differs from '" +
                        (EqualsIgnoringCase(plain, L"Busy") ? L"Busy" : L"Success") +
                        L"' only in letter case or blanks; in a first reply the handler compares "
                        L"exactly, so the user gets a message box instead of the menu");
            report.verdict = L"The handler shows a message box with the text " + Quoted(status) +
                             L" and adds no entries (nothing is watched for updates).";
            // The verdict is set although the reply parsed well: usable means that entries appear,
            // and a message box brings none.
            report.usable = false;
            return;
        }
        if (reading.kind == ReplyKind::NotAnAnswer)
        {
            Add(Severity::Invalid, L"",
                L"the status is 'Success' but there is no 'menubar' element");
            HintCaseVariant(root, L"menubar");
            Fail(NothingShown());
            return;
        }

        ComPtr<IXMLDOMElement> menubar =
            Xml::AsElement(Xml::SelectSingleNode(root, MenuReply::MenubarQuery).Get());
        ComPtr<IXMLDOMNodeList> menubars = Xml::SelectNodes(root, MenuReply::MenubarQuery);
        if (Xml::Length(menubars.Get()) > 1)
            Add(Severity::Note, L"",
                L"there are " + std::to_wstring(Xml::Length(menubars.Get())) +
                    L" 'menubar' elements; only the first counts");

        // The counter is shared by the whole recursion, so offsets are unique and without gaps.
        // The menubar itself takes 0 and passes -1 as its parent.
        long next = 0;
        bool treeValid = true;
        Walk(Xml::Require(menubar), -1, PathOf(menubar.Get()), next, treeValid);
        // Walk has run by now, so the findings list each problem in the tree, while this verdict
        // names only the one at which the handler stops.
        if (reading.kind != ReplyKind::Menu)
        {
            const ReplyFailure& stop = reading.failure;
            Fail(NothingShown() + L" (The handler stops at the first problem in document order: " +
                 ProblemText(stop.problem) + L" at " + OffsetText(static_cast<long>(stop.offset)) +
                 L", HRESULT " + Hex(stop.result) + L".)");
            return;
        }
        // Offsets start at 0, so a tree of 5 entries uses 0 to 4; the verdict below prints the
        // last one as this count less one.
        const long used = static_cast<long>(reading.entries.size());
        CheckRange(used);
        report.usable = true;
        // Walk adds the menubar before anything else, so the first entry exists and is the one
        // shown in the host's menu.
        const TreeEntry& top = entries.front();
        long topChildren = 0;
        // Counts the direct children of the menubar, separators included; entries deeper down have
        // another parent offset.
        for (const TreeEntry& entry : entries)
            if (entry.parentOffset == 0)
                ++topChildren;
        std::wstring shape =
            top.ownsSubmenu
                ? L" with a submenu of " + std::to_wstring(topChildren) + L" entries"
                : std::wstring(top.enabled ? L" (no submenu)" : L" (grayed, no submenu)");
        report.verdict = L"The handler builds the menu: a separator, " + Quoted(top.caption) +
                         shape + L", a separator; " + std::to_wstring(used) +
                         L" identifiers used (offsets 0 to " + std::to_wstring(used - 1) +
                         L"), and it watches for updates while the menu is shown.";
        const std::vector<bool> iconShown = CheckIcons(reading);
        report.numberingTitle = L"entries by offset (hexadecimal in brackets, as update "
                                L"replies write it)";
        for (const TreeEntry& entry : entries)
        {
            // Two blanks of indent for each level: offset 18 at depth 2 starts with "18 (0x12)",
            // then the two fixed blanks and four more.
            std::wstring line = std::to_wstring(entry.offset) + L" (" + Hex(entry.offset) + L")  ";
            line.append(static_cast<size_t>(Depth(entry)) * 2, L' ');
            line += entry.name + L" " + Quoted(entry.caption);
            if (entry.name != MenuReply::SeparatorName)
                line +=
                    entry.ownsSubmenu ? L" submenu" : (entry.enabled ? L" enabled" : L" grayed");
            // The flags come from the handler's reading and the lines from Walk, so the index is
            // checked against the flags' length before use.
            const size_t index = static_cast<size_t>(entry.offset);
            if (index < iconShown.size() && iconShown[index])
                line += L" icon";
            report.numbering.push_back(line);
        }
    }

    // What each shown entry's icon attribute gives: the icon beside it, or
    // why the entry shows none. True for each entry, by offset, that shows
    // one.
    std::vector<bool> CheckIcons(const MenuReplyReading& reading)
    {
        // Offsets index both lists here, the handler's entries for the icon and Walk's for the
        // path. The loop ends with the shorter one.
        std::vector<bool> shown(reading.entries.size(), false);
        MenuIcons icons;
        for (size_t index = 0; index < reading.entries.size() && index < entries.size(); ++index)
        {
            const UniqueBstr& location = reading.entries[index].icon;
            if (!location)
                continue;
            const std::wstring where =
                entries[index].path + L" (" + OffsetText(static_cast<long>(index)) + L")";
            // The picture is really loaded through the handler's icon code instead of judging the
            // text alone, so the answer holds for the files of the machine the check runs on.
            if (icons.BitmapFor(location.Text()) != nullptr)
            {
                shown[index] = true;
                Add(Severity::Note, where,
                    L"shows the icon " + Quoted(location.Text()) + L" beside its caption");
                continue;
            }
            // The reason is found by elimination: the text is no location, or its file has no
            // readable attributes, or what remains is the index.
            const std::optional<IconLocation> parsed = ParseIconLocation(location.Text());
            std::wstring why;
            if (!parsed)
                why = L"is not an icon location (a file, then a comma and a resource index)";
            else if (GetFileAttributesW(parsed->file.c_str()) == INVALID_FILE_ATTRIBUTES)
                why = L"names a file that cannot be read here";
            else
                why = L"names an index the file has no icon at";
            Add(Severity::Warning, where,
                L"the icon " + Quoted(location.Text()) + L" " + why + L"; the entry shows none");
        }
        return shown;
    }

    int Depth(const TreeEntry& entry) const
    {
        // Follows the parent links up to the -1 of the menubar. An entry at offset 2 whose parent
        // is 1, whose parent in turn is 0, has depth 2.
        int depth = 0;
        for (long parent = entry.parentOffset; parent >= 0; parent = entries[parent].parentOffset)
            ++depth;
        return depth;
    }

    // The handler's walk of the menu tree, step by step: the children first, each
    // with the next identifier, then the element's own name and attributes.
    void Walk(IXMLDOMElement* element, long parentOffset, const std::wstring& path, long& next,
              bool& valid)
    {
        // The number is taken before the children are visited, which gives parents lower offsets
        // than their descendants. A menubar holding A, with B inside it, and then C gives menubar
        // 0, A 1, B 2 and C 3.
        const long offset = next++;
        entries.push_back(TreeEntry{});
        entries.back().offset = offset;
        entries.back().parentOffset = parentOffset;
        entries.back().path = path;
        const std::wstring where = path + L" (" + OffsetText(offset) + L")";

        ComPtr<IXMLDOMNodeList> children = Xml::ChildNodes(element);
        const long count = Xml::Length(children.Get());
        for (long i = 0; i < count; ++i)
        {
            ComPtr<IXMLDOMNode> child = Xml::Item(children.Get(), i);
            ComPtr<IXMLDOMElement> childElement = Xml::AsElement(child.Get());
            if (!childElement)
            {
                // A child that is no element gets no offset. The walk goes on past it, so that one
                // run reports the later problems as well, even though the handler would stop here.
                const DOMNodeType type = TypeOf(child.Get());
                std::wstring content = Trim(Xml::Text(child.Get()).Text());
                Add(Severity::Invalid, where,
                    std::wstring(L"a ") + NodeKind(type) + L" node " + Quoted(content) +
                        L" inside the menu tree (child " + std::to_wstring(i + 1) +
                        L"): every child of a menu element must be an element; the handler "
                        L"fails here (E_POINTER)");
                valid = false;
                continue;
            }
            Walk(childElement.Get(), offset, PathOf(childElement.Get()), next, valid);
        }

        // The reference is taken only now because the recursion above adds to the vector, and
        // growth would leave an earlier reference dangling.
        TreeEntry& entry = entries[static_cast<size_t>(offset)];
        entry.name = Name(element);
        // Counts child nodes of every kind, as the loop above does, not only those that became
        // entries.
        entry.ownsSubmenu = count > 0;
        std::wstring enabledText;
        const bool hasValue = Attribute(element, MenuReply::CaptionAttribute, entry.caption);
        const bool hasEnabled = Attribute(element, MenuReply::EnabledAttribute, enabledText);
        if (!hasValue)
        {
            Add(Severity::Invalid, where,
                L"no 'value' attribute (the caption); every element of the tree needs one, "
                L"separators included; the handler fails here (E_POINTER)");
            valid = false;
        }
        if (!hasEnabled)
        {
            Add(Severity::Invalid, where,
                L"no 'enabled' attribute; every element of the tree needs one, separators "
                L"included; the handler fails here (E_POINTER)");
            valid = false;
        }
        // A missing attribute leaves the text empty and the entry grayed. The two checks that
        // follow ask for hasEnabled, so a missing attribute is reported once and not again as an
        // odd value.
        entry.enabled = MenuReply::IsEnabledText(enabledText.c_str());
        if (hasEnabled && !entry.enabled && !EqualsIgnoringCase(enabledText, L"false"))
            Add(Severity::Warning, where,
                L"enabled=" + Quoted(enabledText) +
                    L" gives a grayed entry: only 'true' (in any letter case) enables");
        if (hasEnabled && !entry.enabled && entry.ownsSubmenu)
            Add(Severity::Note, where,
                L"it owns a submenu, so it shows enabled whatever 'enabled' says");

        // The comparison is exact; the one after it ignores case, to catch names such as
        // "Separator" that become ordinary entries.
        const bool isSeparator = entry.name == MenuReply::SeparatorName;
        if (!isSeparator && EqualsIgnoringCase(entry.name, MenuReply::SeparatorName))
            Add(Severity::Warning, where,
                Quoted(entry.name) + L" is an ordinary entry, not a separator line: only "
                                     L"'separator' in small letters makes a separator");
        if (isSeparator && entry.ownsSubmenu)
            Add(Severity::Warning, where, L"a separator with child elements gets a submenu");
        // Offset 0 is the real menubar, which is left out here.
        if (offset > 0 && entry.name == MenuReply::MenubarName)
            Add(Severity::Note, where, L"a 'menubar' inside the tree is a plain string entry");
        // A separator may have an empty caption, as its text is not shown, but the attribute
        // itself must be there.
        if (!isSeparator && hasValue && Trim(entry.caption).empty())
            Add(Severity::Warning, where, L"the caption is empty");
        // Looks at the first ampersand. "A & B" and "Save &" get the note, because no letter
        // follows; "&Open" and "A && B" do not.
        const size_t ampersand = entry.caption.find(L'&');
        if (!isSeparator && ampersand != std::wstring::npos &&
            (ampersand + 1 == entry.caption.size() || entry.caption[ampersand + 1] == L' '))
            Add(Severity::Note, where,
                L"in a menu caption '&' marks the next letter as the access key and is not "
                L"shown; write '&&' for an ampersand");
    }

    void CheckRange(long used)
    {
        // The size comes from the same CommandNumbering the reading was given, so the warning and
        // the verdict rest on one range.
        const unsigned long long granted =
            CommandNumbering(options.firstCommandId, options.lastCommandId).RangeSize();
        // With 10 identifiers granted and 12 needed, offsets 0 to 9 fit, and the finding names
        // offset 10 as the first entry left out.
        if (static_cast<unsigned long long>(used) > granted)
        {
            Add(Severity::Warning, L"",
                L"the tree needs " + std::to_wstring(used) + L" identifiers but the host grants " +
                    std::to_wstring(granted) + L" (" + std::to_wstring(options.firstCommandId) +
                    L" to " + std::to_wstring(options.lastCommandId) + L"): the entries from " +
                    OffsetText(static_cast<long>(granted)) +
                    L" on are not shown, nor anything below them");
            return;
        }
        // Reached only when the tree fits this host. It warns about other hosts, so that a reply
        // which passes here does not lose entries elsewhere.
        if (static_cast<unsigned long>(used) > options.typicalRange)
            Add(Severity::Warning, L"",
                L"the tree needs " + std::to_wstring(used) +
                    L" identifiers, more than a typical host range of " +
                    std::to_wstring(options.typicalRange) +
                    L": a host that grants fewer (Explorer shares its range among all handlers) "
                    L"drops the entries beyond its last identifier");
    }

    // Fills the entry list an update is matched against by checking the menu reply as a first
    // reply. Without a usable one the list stays empty, and CheckUpdateItem then judges each item
    // by itself.
    void LoadMenu()
    {
        if (options.menuReply.empty())
            return;
        // A copy, because the kind has to change: left as an update, the second Checker would come
        // back here and never end. The copy must outlive that Checker, which keeps a reference to
        // it.
        ReplyCheckOptions first = options;
        first.kind = CheckedReply::First;
        Checker menuChecker(first);
        // The findings of this inner report are dropped; only its usable flag and the entries are
        // of interest for the update.
        ReplyReport menuReport = menuChecker.Run(options.menuReply);
        if (menuReport.usable)
            entries = std::move(menuChecker.entries);
        else
            Add(Severity::Note, L"",
                L"the menu reply given with the update is not usable itself, so "
                L"offsets are not matched with entries");
    }

    // Offsets here come from the text of an update, so each is checked at both ends. A null result
    // means that the menu has no such entry.
    const TreeEntry* EntryAt(long offset) const
    {
        if (offset < 0 || offset >= static_cast<long>(entries.size()))
            return nullptr;
        return &entries[static_cast<size_t>(offset)];
    }

    // Loads the menu first, then follows the handler's reading: a failed call, no status, an
    // ignored status, or items to apply. Unlike a menu, an update can take effect in part, so the
    // verdicts say how many items were applied before a stop.
    void CheckUpdate(IXMLDOMElement* root)
    {
        LoadMenu();
        // The verdict is the handler's own reading, as for a first reply.
        const UpdateReplyReading reading = ReadUpdateReply(replyText->c_str());
        if (reading.failure.problem == ReplyProblem::DomCall)
        {
            Add(Severity::Invalid, L"",
                L"a DOM call failed (HRESULT " + Hex(reading.failure.result) +
                    L") while the handler read it");
            Fail(L"The update thread acknowledges the reply; it applies the " +
                 std::to_wstring(reading.changes.size()) + L" item(s) read before.");
            return;
        }
        if (reading.failure.problem == ReplyProblem::NoStatus)
        {
            Add(Severity::Invalid, L"", L"no 'Status' element");
            HintCaseVariant(root, L"Status");
            Fail(L"The update thread acknowledges the reply and changes nothing.");
            return;
        }
        const std::wstring status = reading.status.Text();
        if (reading.kind == ReplyKind::IgnoredUpdate)
        {
            ComPtr<IXMLDOMNode> statusNode = Xml::SelectSingleNode(root, MenuReply::StatusQuery);
            // The reading has already refused this status. If it equals 'Success' once trimmed,
            // the blanks alone are the cause, which is worth a finding of its own.
            if (EqualsIgnoringCase(Trim(status), MenuReply::SuccessStatus))
                Add(Severity::Warning, PathOf(statusNode.Get()),
                    L"the status " + Quoted(status) +
                        L" has blanks around 'Success': the update thread ignores the case but "
                        L"not the blanks");
            Fail(L"The update thread acknowledges the reply and ignores it (status " +
                 Quoted(status) + L").");
            return;
        }

        ComPtr<IXMLDOMNodeList> items = Xml::SelectNodes(root, MenuReply::UpdatedItemsQuery);
        const long count = Xml::Length(items.Get());
        // The difference between all items and those the handler's query selects is the number it
        // passes over without a word.
        ComPtr<IXMLDOMNodeList> allItems = Xml::SelectNodes(root, L"//item");
        const long ignored = Xml::Length(allItems.Get()) - count;
        if (ignored > 0)
            Add(Severity::Note, L"",
                std::to_wstring(ignored) + L" 'item' element(s) without 'enabled' are ignored");
        HintCaseVariant(root, L"item");
        // An update without items to apply is no failure: the reply is acknowledged, so it counts
        // as usable.
        if (count == 0)
        {
            report.usable = true;
            report.verdict = L"No 'item' with an 'enabled' attribute: the update thread "
                             L"acknowledges the reply and changes nothing.";
            return;
        }

        // The findings of each item the handler reads, up to the one it
        // stops at.
        const long read = static_cast<long>(reading.changes.size());
        // The limit includes one item more than were read, the one that stopped the handler. With
        // 5 items and 2 read, indexes 0 to 2 are checked and 3 and 4 are left out, as the handler
        // does not get to them.
        for (long i = 0; i < count && i <= read; ++i)
        {
            ComPtr<IXMLDOMElement> item = Xml::AsElement(Xml::Item(items.Get(), i).Get());
            if (!CheckUpdateItem(item.Get(), i))
                break;
        }
        if (reading.kind == ReplyKind::Malformed)
        {
            // The count of items read is also the index of the failing one, so its number from 1
            // is that count plus 1: 2 applied means a stop at item 3.
            Fail(L"The update thread applies " + std::to_wstring(read) + L" of " +
                 std::to_wstring(count) + L" items, stops at item " + std::to_wstring(read + 1) +
                 L" (" + ProblemText(reading.failure.problem) +
                 L") and acknowledges the reply; the items after it are not applied.");
            return;
        }
        report.usable = true;
        report.verdict = L"The update thread applies " + std::to_wstring(count) +
                         L" item(s) in document order and acknowledges the reply.";
    }

    // False means the item lacks something the handler needs, which ends the loop in CheckUpdate.
    // An item that can be read but has no effect in this menu gives a warning and true, because
    // the handler goes on with the next.
    bool CheckUpdateItem(IXMLDOMElement* item, long index)
    {
        std::wstring where = PathOf(item);
        std::wstring caption, enabledText, idText, parentIdText;
        const bool hasValue = Attribute(item, MenuReply::CaptionAttribute, caption);
        // The result is not needed, as the query has picked only items that have this attribute.
        Attribute(item, MenuReply::EnabledAttribute, enabledText);
        const bool hasId = Attribute(item, MenuReply::OffsetAttribute, idText);
        // A parent that is not an element gives a null pointer here, for example the document node
        // when the item is itself the root.
        ComPtr<IXMLDOMElement> parent = Xml::AsElement(Xml::ParentNode(item).Get());
        const bool hasParentId =
            parent && Attribute(parent.Get(), MenuReply::OffsetAttribute, parentIdText);
        bool ok = true;
        if (!hasValue)
        {
            Add(Severity::Invalid, where, L"no 'value' attribute (the caption)");
            ok = false;
        }
        if (!hasId)
        {
            Add(Severity::Invalid, where,
                L"no 'menuID' attribute (the entry's offset in hexadecimal)");
            ok = false;
        }
        if (!parent)
        {
            Add(Severity::Invalid, where, L"the item has no parent element");
            ok = false;
        }
        else if (!hasParentId)
        {
            Add(Severity::Invalid, where,
                L"its parent " + Quoted(Name(parent.Get())) +
                    L" has no 'menuID': the parent must name the offset of the entry that owns "
                    L"the submenu holding the item (0 for the top submenu)");
            ok = false;
        }
        // Leaves only after all the parts have been looked at, so an item lacking both caption and
        // offset gets both findings.
        if (!ok)
            return false;

        bool itemDigits = false, parentDigits = false;
        const long offset = ParseOffset(idText, itemDigits);
        const long parentOffset = ParseOffset(parentIdText, parentDigits);
        where += L" (menuID " + Quoted(idText) + L" = " + OffsetText(offset) + L")";
        if (!itemDigits)
            Add(Severity::Warning, where,
                L"'menuID' has no hexadecimal digits: it names offset 0, the top entry");
        if (!parentDigits)
            Add(Severity::Note, where,
                L"the parent's 'menuID' " + Quoted(parentIdText) +
                    L" has no hexadecimal digits: it names offset 0");
        // Blanks around the digits are allowed. An identifier of blanks alone passes this test
        // too, but its offset of 0 keeps it out of the note below.
        bool decimalLooking = !idText.empty();
        for (wchar_t c : Trim(idText))
            decimalLooking = decimalLooking && std::iswdigit(c);
        // Below 10 both notations mean the same number. From there on they part: "12" names offset
        // 18, and an author counting in decimal would have changed the wrong entry.
        if (decimalLooking && offset >= 10)
            Add(Severity::Note, where,
                L"'menuID' is read as hexadecimal: " + Quoted(idText) + L" is offset " +
                    std::to_wstring(offset) + L", not " + Trim(idText));
        const bool enabled = MenuReply::IsEnabledText(enabledText.c_str());
        report.numberingTitle = L"items in the order they are applied";
        // Numbered from 1 in the order of application, which matters when two items name the same
        // offset: both are listed, and the later one is applied last.
        report.numbering.push_back(std::to_wstring(index + 1) + L": " + OffsetText(offset) +
                                   L" in the submenu of " + OffsetText(parentOffset) + L" <- " +
                                   Quoted(caption) + (enabled ? L" enabled" : L" grayed"));
        if (!enabled && !EqualsIgnoringCase(enabledText, L"false"))
            Add(Severity::Warning, where,
                L"enabled=" + Quoted(enabledText) +
                    L" disables the entry: only 'true' (in any letter case) enables");

        // No menu to compare with, so the checks of the item's own text are all that can be said.
        if (entries.empty())
            return true;
        const TreeEntry* entry = EntryAt(offset);
        if (entry == nullptr)
        {
            Add(Severity::Warning, where,
                L"no entry of the menu has this offset: the item is skipped");
            return true;
        }
        // From here each test returns at its first hit, so an item gets one reason for having no
        // effect. The entry's own kind is judged before its parent.
        if (entry->ownsSubmenu)
        {
            Add(Severity::Warning, where,
                L"this entry (" + Quoted(entry->caption) +
                    L") owns a submenu: the handler leaves it unchanged");
            return true;
        }
        const TreeEntry* owner = EntryAt(parentOffset);
        // Asks two things of the named parent, that it exists and that it has a submenu; an item
        // directly under the menubar needs 0 here.
        if (owner == nullptr || !owner->ownsSubmenu)
        {
            Add(Severity::Warning, where,
                L"the parent's menuID names " + OffsetText(parentOffset) +
                    L", which owns no submenu: the item is left unchanged");
            return true;
        }
        // Both offsets exist by now but may not belong together. If entry 5 lies in the submenu of
        // 3 and the reply names 0 as the parent, the item changes nothing.
        if (entry->parentOffset != parentOffset)
            Add(Severity::Warning, where,
                L"the entry lies in the submenu of " + OffsetText(entry->parentOffset) +
                    L", but the parent's menuID names " + OffsetText(parentOffset) +
                    L": the handler leaves the entry unchanged");
        return true;
    }

    // A reference, so the caller's options must live as long as the Checker does.
    const ReplyCheckOptions& options;
    // The reply being checked, for the handler's own reading of it.
    const std::wstring* replyText = nullptr;
    // Filled step by step by the checks and moved out by Finish.
    ReplyReport report;
    bool tooLong = false;
    // In order of offset. Walk fills it for a first reply; for an update LoadMenu takes it over
    // from the menu reply, and it may stay empty.
    std::vector<TreeEntry> entries;
};

// The words FormatReport puts in front of each finding; whatever is neither invalid nor a warning
// is a note.
const wchar_t* SeverityName(Severity severity)
{
    switch (severity)
    {
    case Severity::Invalid:
        return L"invalid";
    case Severity::Warning:
        return L"warning";
    default:
        return L"note";
    }
}
} // namespace

ReplyReport CheckReply(const std::wstring& reply, const ReplyCheckOptions& options)
{
    // The temporary Checker lives until the end of this statement, so its references to the
    // arguments hold for the whole run.
    return Checker(options).Run(reply);
}

std::wstring FormatReport(const ReplyReport& report)
{
    // The verdict stands first and unindented, the findings follow in the order they were made,
    // and the numbered list comes last.
    std::wstring text = report.verdict + L"\n";
    for (const ReplyFinding& finding : report.findings)
    {
        text += L"  ";
        text += SeverityName(finding.severity);
        text += L": ";
        // Findings about the reply as a whole have no path, and the part with its colon is then
        // left out: "  warning: /LumoMessage/menubar (offset 0 (0x0)): ..." against "  invalid:
        // ...".
        if (!finding.where.empty())
            text += finding.where + L": ";
        text += finding.text + L"\n";
    }
    // The title is printed only together with lines, so a reply without a menu or items ends after
    // its findings.
    if (!report.numbering.empty())
    {
        text += L"  " + report.numberingTitle + L":\n";
        for (const std::wstring& line : report.numbering)
            text += L"    " + line + L"\n";
    }
    return text;
}
