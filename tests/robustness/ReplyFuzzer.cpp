/*
 * Builds random menu and update replies as text, then damages them in one chosen way. FirstReply
 * and UpdateReply draw a damage kind, assemble a status with a tree or item groups, and hand the
 * text to Damage, which edits it by searching for tags and attributes or replaces it altogether;
 * MenuReply leaves out that last step. A budget of units, passed by reference down the recursion,
 * bounds the trees. Random choices all come from the object's one generator, so a draw added,
 * removed or moved changes what later calls return for the same seed.
 */
#include "ReplyFuzzer.h"

#include <array>
#include <cwchar>

namespace
{
constexpr const wchar_t* Open = L"<LumoMessage>";
constexpr const wchar_t* Close = L"</LumoMessage>";

std::wstring StatusElement(const std::wstring& status)
{
    return L"<Status>" + status + L"</Status>";
}

std::wstring Hex(unsigned value, bool upper)
{
    // Sixteen units are ample: a 32-bit value has at most eight hexadecimal digits, nine units
    // with the terminating zero.
    wchar_t text[16];
    swprintf(text, 16, upper ? L"%X" : L"%x", value);
    return text;
}
} // namespace

const char* DamageName(ReplyDamage damage)
{
    switch (damage)
    {
    case ReplyDamage::None:
        return "well-formed";
    case ReplyDamage::Truncated:
        return "truncated";
    case ReplyDamage::Mutated:
        return "mutated";
    case ReplyDamage::TrailingText:
        return "text after the closing tag";
    case ReplyDamage::DeepNesting:
        return "deep nesting";
    case ReplyDamage::HugeAttribute:
        return "huge attribute";
    case ReplyDamage::ForeignNode:
        return "foreign node in the tree";
    case ReplyDamage::MissingAttribute:
        return "missing attribute";
    case ReplyDamage::InvalidOffset:
        return "invalid hexadecimal";
    case ReplyDamage::StrangeStatus:
        return "strange status";
    case ReplyDamage::EntityTricks:
        return "entities";
    case ReplyDamage::UnitSoup:
        return "random units";
    case ReplyDamage::Oversized:
        return "oversized";
    case ReplyDamage::Count:
        break;
    }
    return "?";
}

unsigned ReplyFuzzer::Below(unsigned bound)
{
    // Bounds 0 and 1 both give 0 without a draw. For 0 this also keeps bound - 1 from wrapping to
    // the largest unsigned value.
    if (bound <= 1)
        return 0;
    return std::uniform_int_distribution<unsigned>(0, bound - 1)(random);
}

bool ReplyFuzzer::Chance(double probability)
{
    return std::bernoulli_distribution(probability)(random);
}

wchar_t ReplyFuzzer::AwkwardUnit()
{
    static constexpr std::array<wchar_t, 24> units = {
        L'<',    L'>',      L'&',      L';',      L'"',      L'\'',     L'=',  L'/',
        L'!',    L'?',      L'-',      L'[',      L']',      L' ',      L'\n', L'\0',
        L'\x01', L'\xD800', L'\xDC00', L'\xFFFE', L'\xFFFF', L'\x4E2D', L'x',  L'#'};
    // A uniform draw from 65536 values would seldom hit markup or a zero, so half the units come
    // from the table.
    if (Chance(0.5))
        return units[Below(units.size())];
    return static_cast<wchar_t>(Below(0x10000));
}

std::wstring ReplyFuzzer::Caption()
{
    // Markup characters in the pieces are already written as entities; a bare quote, < or & here
    // would break the attribute even in replies meant to be well-formed.
    static constexpr std::array<const wchar_t*, 10> pieces = {
        L"Open",   L"Send to &amp; back", L"&lt;b&gt;", L"\x4E2D\x6587",  L"\xD83D\xDE00",
        L"&#x41;", L"tab\there",          L"",          L"&quot;q&quot;", L"&amp;Mnemonic"};
    std::wstring caption;
    const unsigned count = Below(3);
    for (unsigned i = 0; i < count; ++i)
        caption += pieces[Below(pieces.size())];
    return caption;
}

std::wstring ReplyFuzzer::EnabledText()
{
    static constexpr std::array<const wchar_t*, 8> texts = {L"true",  L"true", L"TRUE", L"True",
                                                            L"false", L"1",    L"yes",  L""};
    return texts[Below(texts.size())];
}

std::wstring ReplyFuzzer::OffsetText(unsigned entryCount)
{
    // Offsets run from 0 to entryCount + 1, so with 8 entries 8 and 9 name none of them.
    const unsigned offset = Below(entryCount + 2);
    switch (Below(12))
    {
    case 0:
        return L"0x" + Hex(offset, false);
    case 1:
        return L"0X" + Hex(offset, true);
    case 2:
        return L"  \t+" + Hex(offset, true);
    case 3: {
        static constexpr std::array<const wchar_t*, 16> odd = {
            L"-1",        L"7fffffff",
            L"80000000",  L"-80000000",
            L"-80000001", L"ffffffffffffffff",
            L"",          L"zz",
            L"0x",        L"1a2b3c4d5e6f",
            L"  -0x10",   L"0x1g",
            L"\x0661",    L"00000000000000000000000001",
            L"+-1",       L"0x-1"};
        return odd[Below(odd.size())];
    }
    // Eight draws in twelve end here and give plain digits: 31 becomes 1f or 1F.
    default:
        return Hex(offset, Chance(0.5));
    }
}

std::wstring ReplyFuzzer::FirstStatus()
{
    if (Chance(messageBoxShare))
    {
        static constexpr std::array<const wchar_t*, 5> others = {
            L"success", L"Success ", L"", L"Error: the file is locked", L"BUSY"};
        return others[Below(others.size())];
    }
    return Chance(0.9) ? L"Success" : L"Busy";
}

std::wstring ReplyFuzzer::Element(const std::wstring& name, unsigned depth, size_t& budget)
{
    // Attributes go missing now and then even here; MissingAttribute damage
    // takes them away on purpose.
    std::wstring text = L"<" + name;
    if (Chance(0.998))
        text += L" value=\"" + Caption() + L"\"";
    if (Chance(0.998))
        text += L" enabled=\"" + EnabledText() + L"\"";
    if (Chance(0.05))
        text += L" menuID=\"" + OffsetText(8) + L"\"";
    // The open tag now, the closing tag (or "/>") later.
    const size_t cost = text.size() + name.size() + 3;
    // An element that does not fit yields an empty string and leaves the budget alone, so a
    // shorter sibling may still get in. Callers have to cope with the empty result.
    if (cost > budget)
        return {};
    // Charged before the children are built, so that they and all later siblings share only what
    // is left.
    budget -= cost;

    std::wstring children;
    // Elements at depth 6 are leaves, which ends the recursion whatever the budget.
    if (depth < 6 && Chance(depth == 0 ? 0.9 : 0.35))
    {
        const unsigned count = 1 + Below(depth == 0 ? 8 : 5);
        for (unsigned i = 0; i < count; ++i)
            children += Tree(depth + 1, budget);
    }
    // Also the case when children were tried but none fitted the budget.
    if (children.empty())
        return text + L"/>";
    return text + L">" + children + L"</" + name + L">";
}

std::wstring ReplyFuzzer::Tree(unsigned depth, size_t& budget)
{
    // Repeated names act as weights: four of the eight entries are "item", so half the elements
    // are.
    static constexpr std::array<const wchar_t*, 8> names = {
        L"item", L"item", L"item", L"separator", L"item", L"Separator", L"menubar", L"x"};
    return Element(names[Below(names.size())], depth, budget);
}

FuzzReply ReplyFuzzer::FirstReply(size_t maxUnits)
{
    // Count is the exclusive bound, so each kind before it is equally likely and Count itself is
    // not drawn.
    const auto damage = static_cast<ReplyDamage>(Below(static_cast<unsigned>(ReplyDamage::Count)));
    const std::wstring head = std::wstring(Open) + StatusElement(FirstStatus());
    std::wstring tree;
    if (damage == ReplyDamage::Oversized)
    {
        // With maxUnits 4095 the target lies between 4096 and 8190, beyond the limit even before
        // the closing tags are added.
        const size_t target = maxUnits + 1 + Below(static_cast<unsigned>(maxUnits));
        // An element is charged less than twice the units it adds (a bare <separator/> costs 22
        // for 12), so this budget outlasts the loop. If it ran out, Tree would return nothing and
        // the loop would not end.
        size_t budget = 2 * target;
        tree = L"<menubar value=\"big\" enabled=\"true\">";
        while (head.size() + tree.size() < target)
            tree += Tree(1, budget);
        tree += L"</menubar>";
    }
    else
    {
        // 200 units are held back for the envelope and the status. The comparison keeps a small
        // maxUnits from wrapping; the budget is then 0, Element returns nothing and the bare
        // menubar below takes its place.
        size_t budget = maxUnits > 200 ? maxUnits - 200 : 0;
        tree = Element(L"menubar", 0, budget);
    }
    if (tree.empty())
        tree = L"<menubar value=\"\" enabled=\"true\"/>";
    return Damage(head + tree + Close, damage, maxUnits);
}

std::wstring ReplyFuzzer::MenuReply(size_t maxUnits)
{
    size_t budget = maxUnits > 200 ? maxUnits - 200 : 0;
    std::wstring tree = Element(L"menubar", 0, budget);
    if (tree.empty())
        tree = L"<menubar value=\"\" enabled=\"true\"/>";
    return std::wstring(Open) + StatusElement(L"Success") + tree + Close;
}

std::wstring ReplyFuzzer::UpdateBody(unsigned entryCount, size_t& budget)
{
    std::wstring body;
    const unsigned groups = 1 + Below(6);
    for (unsigned g = 0; g < groups; ++g)
    {
        std::wstring group;
        // Without a parent element the items sit directly under the document element.
        const bool atRoot = Chance(0.05);
        const std::wstring parent = Chance(0.5) ? L"menu" : L"item";
        if (!atRoot)
        {
            group = L"<" + parent;
            if (Chance(0.97))
                group += L" menuID=\"" +
                         (Chance(0.4) ? std::wstring(L"0") : OffsetText(entryCount)) + L"\"";
            group += L">";
        }
        const unsigned items = 1 + Below(8);
        for (unsigned i = 0; i < items; ++i)
        {
            std::wstring item = L"<item";
            if (Chance(0.97))
                item += L" value=\"" + Caption() + L"\"";
            if (Chance(0.9))
                item += L" enabled=\"" + EnabledText() + L"\"";
            if (Chance(0.97))
                item += L" menuID=\"" + OffsetText(entryCount) + L"\"";
            item +=
                Chance(0.1) ? L"><item value=\"n\" enabled=\"true\" menuID=\"1\"/></item>" : L"/>";
            group += item;
        }
        if (!atRoot)
            group += L"</" + parent + L">";
        // A group is added whole or not at all, so the body stays well-formed. The first one that
        // does not fit ends the body, which may then be empty.
        if (group.size() > budget)
            break;
        budget -= group.size();
        body += group;
    }
    return body;
}

FuzzReply ReplyFuzzer::UpdateReply(unsigned entryCount, size_t maxUnits)
{
    const auto damage = static_cast<ReplyDamage>(Below(static_cast<unsigned>(ReplyDamage::Count)));
    static constexpr std::array<const wchar_t*, 3> nearMisses = {L"success", L"SUCCESS", L""};
    // The near-miss share is drawn first and the rest is split: at the default 0.4, about 51% of
    // replies say Success (0.6 * 0.85) and 9% say Busy.
    const std::wstring status = Chance(nearMissStatusShare) ? nearMisses[Below(nearMisses.size())]
                                : Chance(0.85)              ? L"Success"
                                                            : L"Busy";
    size_t budget = maxUnits > 100 ? maxUnits - 100 : 0;
    if (damage == ReplyDamage::Oversized)
        budget = maxUnits + 500;
    std::wstring text =
        std::wstring(Open) + StatusElement(status) + UpdateBody(entryCount, budget) + Close;
    if (damage == ReplyDamage::Oversized)
    {
        // The body can come out short even with the larger budget, so items are put in front of
        // the closing tag until the text has more than maxUnits units.
        while (text.size() <= maxUnits)
            text.insert(text.size() - wcslen(Close),
                        L"<item value=\"pad\" enabled=\"true\" menuID=\"" + OffsetText(entryCount) +
                            L"\"/>");
    }
    // Now and then the whole reply becomes a document with another root. It has no status and no
    // closing message tag, so damage that looks for those leaves it as it is.
    if (Chance(0.03))
        text = L"<item value=\"root\" enabled=\"true\" menuID=\"1\"/>";
    return Damage(std::move(text), damage, maxUnits);
}

std::wstring ReplyFuzzer::Mutate(std::wstring text)
{
    const unsigned edits = 1 + Below(8);
    // Erasing can empty the text, and then there is no unit left to index.
    for (unsigned e = 0; e < edits && !text.empty(); ++e)
    {
        const size_t at = Below(static_cast<unsigned>(text.size()));
        switch (Below(4))
        {
        case 0:
            text.erase(at, 1 + Below(4));
            break;
        case 1:
            text.insert(text.begin() + at, AwkwardUnit());
            break;
        case 2:
            text[at] = AwkwardUnit();
            break;
        default: {
            const size_t length = 1 + Below(40);
            // Repeats a stretch in place, clipped at the end of the text: "abc" with at 1 and
            // length 2 becomes "abcbc".
            text.insert(at, text.substr(at, length));
            break;
        }
        }
    }
    return text;
}

FuzzReply ReplyFuzzer::Damage(std::wstring text, ReplyDamage damage, size_t maxUnits)
{
    // Taken before any edit, so it tells only whether the reply had a closing tag; its position
    // may no longer be right once the text has changed.
    const size_t closeAt = text.rfind(Close);
    switch (damage)
    {
    case ReplyDamage::None:
    case ReplyDamage::Oversized:
    case ReplyDamage::Count:
        break;
    case ReplyDamage::Truncated:
        // The new length is below the old one, so at least one unit is lost and the text may end
        // up empty.
        text.resize(Below(static_cast<unsigned>(text.size())));
        break;
    case ReplyDamage::Mutated:
        text = Mutate(std::move(text));
        break;
    case ReplyDamage::TrailingText: {
        // XML allows white space, comments and processing instructions after the root element, so
        // three of these tails leave the reply well-formed.
        static constexpr std::array<const wchar_t*, 7> tails = {
            L"junk",          L"<x/>",     L"</LumoMessage>", L" \r\n\t",
            L"<!-- note -->", L"<?pi x?>", L"&amp;"};
        text += tails[Below(tails.size())];
        break;
    }
    case ReplyDamage::DeepNesting: {
        std::wstring chain = std::wstring(Open) + StatusElement(L"Success");
        const std::wstring open = L"<item value=\"d\" enabled=\"true\">";
        // A level takes 38 units, 31 to open and 7 to close, so dividing by 40 keeps the first
        // half near the limit: 4095 gives at most 102 levels, 3876 units. The other half has 250
        // to 349 levels, at least 9500 units whatever maxUnits is.
        const unsigned depth =
            Chance(0.5) ? 1 + Below(static_cast<unsigned>(maxUnits / 40)) : 250 + Below(100);
        chain += L"<menubar value=\"m\" enabled=\"true\">";
        for (unsigned i = 0; i < depth; ++i)
            chain += open;
        chain += L"<item value=\"leaf\" enabled=\"true\"/>";
        for (unsigned i = 0; i < depth; ++i)
            chain += L"</item>";
        text = chain + L"</menubar>" + Close;
        break;
    }
    case ReplyDamage::HugeAttribute: {
        std::wstring huge(200 + Below(static_cast<unsigned>(maxUnits)), L'W');
        // The step is drawn anew each time, so the replaced units lie 1 to 50 apart.
        for (size_t i = 0; i < huge.size(); i += 1 + Below(50))
            huge[i] = Chance(0.5) ? L'\x4E2D' : L' ';
        if (Chance(0.5))
            huge += L"&amp;&lt;";
        const size_t at = text.find(L"value=\"");
        // 7 is the length of value=" including the quote, so the text goes in front of the first
        // caption.
        if (at != std::wstring::npos)
            text.insert(at + 7, huge);
        break;
    }
    case ReplyDamage::ForeignNode: {
        static constexpr std::array<const wchar_t*, 6> nodes = {
            L"text", L"<!-- comment -->", L"<![CDATA[x]]>", L"<?pi data?>", L"&amp;", L"  \n  "};
        // Update replies have no menubar: find gives npos, npos + 1 wraps to 0, and the node lands
        // after the first tag instead.
        size_t at = text.find(L'>', text.find(L"<menubar") + 1);
        if (at != std::wstring::npos && text[at - 1] == L'/')
        {
            // A self-closing menubar gets a body to put the node in.
            text.replace(at - 1, 2, L"></menubar>");
        }
        // Searched again because opening a self-closing tag moves its end: in <menubar/> the > is
        // at 9, in <menubar></menubar> at 8.
        at = text.find(L'>', text.find(L"<menubar") + 1);
        if (at != std::wstring::npos)
            text.insert(at + 1, nodes[Below(nodes.size())]);
        break;
    }
    case ReplyDamage::MissingAttribute: {
        // The leading space goes with the attribute and marks its start, so <item value="A"
        // enabled="true"/> without its value becomes <item enabled="true"/>.
        static constexpr std::array<const wchar_t*, 3> names = {L" value=\"", L" enabled=\"",
                                                                L" menuID=\""};
        const std::wstring name = names[Below(names.size())];
        size_t at = text.find(name);
        // Moves on by up to five occurrences but stays at the last one if there are fewer.
        for (unsigned skip = Below(6); skip > 0 && at != std::wstring::npos; --skip)
        {
            const size_t next = text.find(name, at + 1);
            if (next == std::wstring::npos)
                break;
            at = next;
        }
        if (at != std::wstring::npos)
        {
            const size_t end = text.find(L'"', at + name.size());
            if (end != std::wstring::npos)
                text.erase(at, end + 1 - at);
        }
        break;
    }
    case ReplyDamage::InvalidOffset: {
        size_t at = text.find(L"menuID=\"");
        while (at != std::wstring::npos)
        {
            const size_t end = text.find(L'"', at + 8);
            if (end == std::wstring::npos)
                break;
            // The bound is a power of two up to 2^30, so offsets may lie far beyond the menu: a
            // shift of 20 allows 0 to 1048577.
            if (Chance(0.5))
                text.replace(at + 8, end - at - 8, OffsetText(1u << Below(31)));
            at = text.find(L"menuID=\"", at + 8);
        }
        break;
    }
    case ReplyDamage::StrangeStatus: {
        // An empty status gives a message box in a first reply; it is as
        // rare as the other texts that do.
        static constexpr std::array<const wchar_t*, 8> statuses = {
            L"<Status>Success</Status><Status>Busy</Status>",
            L"<Status><b>Success</b></Status>",
            L"<Status>Succ&#x65;ss</Status>",
            L"<Status> Success </Status>",
            L"<status>Success</status>",
            L"<Status>Success<!-- x --></Status>",
            L"<Status><![CDATA[Success]]></Status>",
            L""};
        const size_t start = text.find(L"<Status>");
        const size_t end = text.find(L"</Status>");
        // 9 is the length of </Status>. The empty table entry removes the status element
        // altogether.
        if (start != std::wstring::npos && end != std::wstring::npos && end > start)
            text.replace(start, end + 9 - start,
                         Chance(messageBoxShare) ? L"<Status/>" : statuses[Below(statuses.size())]);
        if (Chance(0.3) && closeAt != std::wstring::npos)
        {
            // A status inside the menu tree is found first only by luck of
            // document order; either way it is an element without attributes.
            const size_t menubar = text.find(L"<menubar");
            const size_t bodyAt =
                menubar == std::wstring::npos ? std::wstring::npos : text.find(L'>', menubar);
            // A self-closing menubar has no body to insert into.
            if (bodyAt != std::wstring::npos && text[bodyAt - 1] != L'/')
                text.insert(bodyAt + 1, L"<Status>Success</Status>");
        }
        break;
    }
    case ReplyDamage::EntityTricks: {
        static constexpr std::array<const wchar_t*, 6> prologs = {
            L"<!DOCTYPE LumoMessage [<!ENTITY c \"Caption\">]>",
            L"<!DOCTYPE LumoMessage [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
            L"\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!"
            L"ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e "
            L"\"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!"
            L"ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY c2 \"&g;&g;&g;&g;\">]>",
            L"<!DOCTYPE LumoMessage [<!ENTITY c SYSTEM \"file:///C:/windows/win.ini\">]>",
            L"<!DOCTYPE LumoMessage SYSTEM \"http://127.0.0.1:9/none.dtd\">",
            L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>",
            L""};
        // Reference and prolog are drawn separately, so a reference often lacks its declaration.
        // With the nested prolog each level multiplies by ten, and &c2; stands for 40,000,000
        // units.
        static constexpr std::array<const wchar_t*, 6> references = {
            L"&c;", L"&c2;", L"&undefined;", L"&#0;", L"&#xD800;", L"&#x10FFFF;"};
        const size_t at = text.find(L"value=\"");
        if (at != std::wstring::npos)
            text.insert(at + 7, references[Below(references.size())]);
        // Inserted last, since a prolog put in earlier would shift the position found above.
        text.insert(0, prologs[Below(prologs.size())]);
        break;
    }
    case ReplyDamage::UnitSoup: {
        std::wstring soup(Below(static_cast<unsigned>(maxUnits)), L' ');
        for (auto& unit : soup)
            unit = AwkwardUnit();
        // Wrapped soup still looks like a message from outside; the rest lacks even the tags, and
        // may be empty.
        text = Chance(0.7) ? std::wstring(Open) + soup + Close : soup;
        break;
    }
    }
    return {std::move(text), damage};
}
