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
    return std::iswalpha(c) || c == L'_' || c == L':' || c > 0x7F;
}

bool IsNameChar(wchar_t c)
{
    return IsNameStart(c) || std::iswdigit(c) || c == L'-' || c == L'.';
}

class Scanner
{
  public:
    explicit Scanner(const std::wstring& text) : text_(text) {}

    bool Run(XmlProblem& problem)
    {
        bool rootSeen = false;
        while (at_ < text_.size() && !failed_)
        {
            const wchar_t c = text_[at_];
            if (c == L'<')
            {
                Markup(rootSeen);
                continue;
            }
            if (open_.empty())
            {
                if (!IsBlank(c))
                    Fail(at_, rootSeen ? L"text after the root element has ended"
                                       : L"text before the root element");
                ++at_;
                continue;
            }
            if (c == L'&')
                Reference();
            else
                ++at_;
        }
        if (!failed_ && !open_.empty())
            Fail(openedAt_.back(), L"element '" + open_.back() + L"' is never closed");
        if (!failed_ && !rootSeen)
            Fail(0, L"there is no root element");
        if (failed_)
            problem = problem_;
        return failed_;
    }

  private:
    void Fail(size_t at, std::wstring what)
    {
        if (failed_)
            return;
        failed_ = true;
        problem_ = {at, std::move(what)};
    }

    bool StartsWith(const wchar_t* prefix) const
    {
        return text_.compare(at_, wcslen(prefix), prefix) == 0;
    }

    void SkipPast(const wchar_t* terminator, const wchar_t* what)
    {
        const size_t start = at_;
        const size_t end = text_.find(terminator, at_);
        if (end == std::wstring::npos)
        {
            Fail(start, std::wstring(what) + L" is never closed");
            at_ = text_.size();
            return;
        }
        at_ = end + wcslen(terminator);
    }

    std::wstring Name()
    {
        const size_t start = at_;
        if (at_ < text_.size() && IsNameStart(text_[at_]))
            while (at_ < text_.size() && IsNameChar(text_[at_]))
                ++at_;
        return text_.substr(start, at_ - start);
    }

    void SkipBlanks()
    {
        while (at_ < text_.size() && IsBlank(text_[at_]))
            ++at_;
    }

    void Reference()
    {
        const size_t start = at_++;
        const size_t end = text_.find(L';', at_);
        const std::wstring body =
            end == std::wstring::npos ? std::wstring() : text_.substr(at_, end - at_);
        bool valid =
            body == L"amp" || body == L"lt" || body == L"gt" || body == L"quot" || body == L"apos";
        if (!valid && body.size() > 1 && body[0] == L'#')
        {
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
        at_ = end + 1;
    }

    void Markup(bool& rootSeen)
    {
        const size_t start = at_;
        if (StartsWith(L"<!--"))
            return SkipPast(L"-->", L"a comment");
        if (StartsWith(L"<?"))
            return SkipPast(L"?>", L"a processing instruction");
        if (StartsWith(L"<![CDATA["))
        {
            if (open_.empty())
                return Fail(start, L"a CDATA section outside the root element");
            return SkipPast(L"]]>", L"a CDATA section");
        }
        if (StartsWith(L"<!"))
            return Fail(start, L"a declaration ('<!') is not allowed in a reply");
        if (StartsWith(L"</"))
        {
            at_ += 2;
            const std::wstring name = Name();
            SkipBlanks();
            if (name.empty() || at_ >= text_.size() || text_[at_] != L'>')
                return Fail(start, L"a malformed closing tag");
            ++at_;
            if (open_.empty())
                return Fail(start, L"closing tag '</" + name + L">' without an open element");
            if (open_.back() != name)
                return Fail(start, L"closing tag '</" + name + L">' does not match '<" +
                                       open_.back() + L">' (names are matched with their case)");
            open_.pop_back();
            openedAt_.pop_back();
            return;
        }
        ++at_;
        const std::wstring name = Name();
        if (name.empty())
            return Fail(start,
                        L"'<' not followed by an element name: write &lt; for a '<' in text");
        if (open_.empty() && rootSeen)
            return Fail(start, L"a second root element '" + name + L"'");
        std::set<std::wstring> attributes;
        for (;;)
        {
            const size_t before = at_;
            SkipBlanks();
            if (at_ >= text_.size())
                return Fail(start, L"the tag '<" + name + L"' is never closed");
            if (text_[at_] == L'>' || StartsWith(L"/>"))
                break;
            if (at_ == before)
                return Fail(at_, L"attributes must be separated by blanks");
            const size_t attributeAt = at_;
            const std::wstring attribute = Name();
            if (attribute.empty())
                return Fail(at_, L"unexpected character in the tag '<" + name + L"'");
            if (!attributes.insert(attribute).second)
                return Fail(attributeAt, L"attribute '" + attribute + L"' appears twice");
            SkipBlanks();
            if (at_ >= text_.size() || text_[at_] != L'=')
                return Fail(attributeAt, L"attribute '" + attribute + L"' has no '=' and value");
            ++at_;
            SkipBlanks();
            if (at_ >= text_.size() || (text_[at_] != L'"' && text_[at_] != L'\''))
                return Fail(attributeAt,
                            L"the value of attribute '" + attribute + L"' is not in quotes");
            const wchar_t quote = text_[at_++];
            while (at_ < text_.size() && text_[at_] != quote)
            {
                if (text_[at_] == L'<')
                    return Fail(at_, L"'<' inside the value of attribute '" + attribute +
                                         L"': write &lt;");
                if (text_[at_] == L'&')
                {
                    Reference();
                    if (failed_)
                        return;
                    continue;
                }
                ++at_;
            }
            if (at_ >= text_.size())
                return Fail(attributeAt,
                            L"the value of attribute '" + attribute + L"' has no closing quote");
            ++at_;
        }
        rootSeen = true;
        if (StartsWith(L"/>"))
        {
            at_ += 2;
            return;
        }
        ++at_;
        open_.push_back(name);
        openedAt_.push_back(start);
    }

    const std::wstring& text_;
    size_t at_ = 0;
    std::vector<std::wstring> open_;
    std::vector<size_t> openedAt_;
    bool failed_ = false;
    XmlProblem problem_;
};
} // namespace

bool FindXmlProblem(const std::wstring& text, XmlProblem& problem)
{
    return Scanner(text).Run(problem);
}
