/*
 * Scans a text once from front to back and stops at the first breach of well-formedness, giving
 * its position and a plain sentence. Run() walks the characters and hands a '<' to Markup(), which
 * takes the whole tag, comment or section and moves past it; '&' goes to Reference(), in element
 * text and in attribute values alike. The methods share the position at, and the stack of open
 * elements decides whether text is allowed and which closing tag fits. Fail() sets the flag that
 * ends the scan, so a scanner serves one Run().
 */
#include "tools/XmlProblem.h"

#include <cwctype>
#include <set>
#include <vector>

namespace
{
bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

bool IsNameStart(wchar_t c)
{
    // Everything above 0x7F passes, so names in other scripts need no character table.
    return std::iswalpha(c) || c == L'_' || c == L':' || c > 0x7F;
}

bool IsNameChar(wchar_t c)
{
    return IsNameStart(c) || std::iswdigit(c) || c == L'-' || c == L'.';
}

class Scanner
{
  public:
    explicit Scanner(const std::wstring& source) : text(source) {}

    bool Run(XmlProblem& found)
    {
        bool rootSeen = false;
        // Each turn either advances at or sets failed, so the loop ends for any input.
        while (at < text.size() && !failed)
        {
            const wchar_t c = text[at];
            if (c == L'<')
            {
                Markup(rootSeen);
                continue;
            }
            // Outside the root element only blanks may stand; rootSeen merely picks the wording.
            if (open.empty())
            {
                if (!IsBlank(c))
                    Fail(at, rootSeen ? L"text after the root element has ended"
                                      : L"text before the root element");
                ++at;
                continue;
            }
            if (c == L'&')
                Reference();
            else
                ++at;
        }
        // The innermost open element is named: when a and, inside it, b are left open, the report
        // is about b, at the '<' of its opening tag.
        if (!failed && !open.empty())
            Fail(openedAt.back(), L"element '" + open.back() + L"' is never closed");
        if (!failed && !rootSeen)
            Fail(0, L"there is no root element");
        if (failed)
            found = problem;
        return failed;
    }

  private:
    // Keeps the first failure; later calls change nothing.
    void Fail(size_t position, std::wstring what)
    {
        if (failed)
            return;
        failed = true;
        problem = {position, std::move(what)};
    }

    bool StartsWith(const wchar_t* prefix) const
    {
        // Near the end of the text compare sees a shorter piece, which does not match. It throws
        // if at lies beyond text.size(), so at must not pass the end.
        return text.compare(at, wcslen(prefix), prefix) == 0;
    }

    void SkipPast(const wchar_t* terminator, const wchar_t* what)
    {
        const size_t start = at;
        const size_t end = text.find(terminator, at);
        if (end == std::wstring::npos)
        {
            Fail(start, std::wstring(what) + L" is never closed");
            at = text.size();
            return;
        }
        at = end + wcslen(terminator);
    }

    // Returns an empty string and leaves at where it was when no name starts here; the callers
    // report that as a failure.
    std::wstring Name()
    {
        const size_t start = at;
        if (at < text.size() && IsNameStart(text[at]))
            while (at < text.size() && IsNameChar(text[at]))
                ++at;
        return text.substr(start, at - start);
    }

    void SkipBlanks()
    {
        while (at < text.size() && IsBlank(text[at]))
            ++at;
    }

    void Reference()
    {
        const size_t start = at++;
        const size_t end = text.find(L';', at);
        // Without a ';' the body stays empty and is rejected below, so end + 1 is computed only
        // from a real position.
        const std::wstring body =
            end == std::wstring::npos ? std::wstring() : text.substr(at, end - at);
        bool valid =
            body == L"amp" || body == L"lt" || body == L"gt" || body == L"quot" || body == L"apos";
        if (!valid && body.size() > 1 && body[0] == L'#')
        {
            // At least one digit must follow the prefix: "#x41" is checked as hex from index 2,
            // "#65" as decimal from index 1, and a bare "#x" fails because its size is not above
            // 2.
            const bool hex = body[1] == L'x';
            valid = body.size() > (hex ? 2u : 1u);
            for (size_t i = hex ? 2 : 1; i < body.size() && valid; ++i)
                valid = hex ? std::iswxdigit(body[i]) : std::iswdigit(body[i]);
        }
        if (!valid)
        {
            Fail(start, L"'&' that does not start an entity reference: write &amp; for an "
                        L"ampersand");
            return;
        }
        at = end + 1;
    }

    void Markup(bool& rootSeen)
    {
        const size_t start = at;
        if (StartsWith(L"<!--"))
            return SkipPast(L"-->", L"a comment");
        if (StartsWith(L"<?"))
            return SkipPast(L"?>", L"a processing instruction");
        if (StartsWith(L"<![CDATA["))
        {
            if (open.empty())
                return Fail(start, L"a CDATA section outside the root element");
            return SkipPast(L"]]>", L"a CDATA section");
        }
        // Must come after the tests for comments and CDATA sections, which begin with the same two
        // characters.
        if (StartsWith(L"<!"))
            return Fail(start, L"a declaration ('<!') is not allowed in a reply");
        if (StartsWith(L"</"))
        {
            at += 2;
            const std::wstring name = Name();
            SkipBlanks();
            if (name.empty() || at >= text.size() || text[at] != L'>')
                return Fail(start, L"a malformed closing tag");
            ++at;
            if (open.empty())
                return Fail(start, L"closing tag '</" + name + L">' without an open element");
            if (open.back() != name)
                return Fail(start, L"closing tag '</" + name + L">' does not match '<" +
                                       open.back() + L">' (names are matched with their case)");
            open.pop_back();
            openedAt.pop_back();
            return;
        }
        ++at;
        const std::wstring name = Name();
        if (name.empty())
            return Fail(start,
                        L"'<' not followed by an element name: write &lt; for a '<' in text");
        if (open.empty() && rootSeen)
            return Fail(start, L"a second root element '" + name + L"'");
        std::set<std::wstring> attributes;
        for (;;)
        {
            // Remembers whether any blank was skipped. In b="1"c="2" the scan stands on c right
            // after the closing quote, at equals before, and the missing blank is reported.
            const size_t before = at;
            SkipBlanks();
            if (at >= text.size())
                return Fail(start, L"the tag '<" + name + L"' is never closed");
            if (text[at] == L'>' || StartsWith(L"/>"))
                break;
            if (at == before)
                return Fail(at, L"attributes must be separated by blanks");
            const size_t attributeAt = at;
            const std::wstring attribute = Name();
            if (attribute.empty())
                return Fail(at, L"unexpected character in the tag '<" + name + L"'");
            if (!attributes.insert(attribute).second)
                return Fail(attributeAt, L"attribute '" + attribute + L"' appears twice");
            SkipBlanks();
            if (at >= text.size() || text[at] != L'=')
                return Fail(attributeAt, L"attribute '" + attribute + L"' has no '=' and value");
            ++at;
            SkipBlanks();
            if (at >= text.size() || (text[at] != L'"' && text[at] != L'\''))
                return Fail(attributeAt,
                            L"the value of attribute '" + attribute + L"' is not in quotes");
            // Only the same kind of quote ends the value, so the other kind may occur inside it.
            const wchar_t quote = text[at++];
            while (at < text.size() && text[at] != quote)
            {
                if (text[at] == L'<')
                    return Fail(at, L"'<' inside the value of attribute '" + attribute +
                                        L"': write &lt;");
                if (text[at] == L'&')
                {
                    Reference();
                    if (failed)
                        return;
                    // Reference() has already moved past the ';', so the character there must
                    // still be tested and not stepped over.
                    continue;
                }
                ++at;
            }
            if (at >= text.size())
                return Fail(attributeAt,
                            L"the value of attribute '" + attribute + L"' has no closing quote");
            ++at;
        }
        // Set for every completed opening tag, so that a further element met with the stack empty
        // counts as a second root.
        rootSeen = true;
        if (StartsWith(L"/>"))
        {
            // An empty element never enters the stack, so no closing tag is expected for it.
            at += 2;
            return;
        }
        ++at;
        open.push_back(name);
        openedAt.push_back(start);
    }

    // A reference, not a copy: the source must outlive the scanner.
    const std::wstring& text;
    size_t at = 0;
    std::vector<std::wstring> open;
    // Runs in step with open, pushed and popped together; holds the position of each opening '<'.
    std::vector<size_t> openedAt;
    bool failed = false;
    XmlProblem problem;
};
} // namespace

// Leaves problem untouched when it returns false.
bool FindXmlProblem(const std::wstring& text, XmlProblem& problem)
{
    return Scanner(text).Run(problem);
}
