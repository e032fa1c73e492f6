/*
 * Builds reply markup by plain concatenation; nothing is escaped, so callers must pass captions
 * and attribute values already escaped where they need it.
 */
#include "support/ReplyText.h"

std::wstring ReplyText(const std::wstring& status, const std::wstring& body)
{
    return L"<LumoMessage><Status>" + status + L"</Status>" + body + L"</LumoMessage>";
}

std::wstring MenuElement(const std::wstring& name, const std::wstring& caption,
                         const std::wstring& enabled, const std::wstring& children)
{
    // Left without its closing bracket, because the children decide whether the element closes
    // itself or gets a separate end tag.
    const std::wstring open =
        L"<" + name + L" value=\"" + caption + L"\" enabled=\"" + enabled + L"\"";
    if (children.empty())
        return open + L"/>";
    return open + L">" + children + L"</" + name + L">";
}

std::wstring UpdatedItemElement(const std::wstring& menuId, const std::wstring& caption,
                                const std::wstring& enabled)
{
    return L"<item menuID=\"" + menuId + L"\" value=\"" + caption + L"\" enabled=\"" + enabled +
           L"\"/>";
}

std::wstring UpdateGroupElement(const std::wstring& parentMenuId, const std::wstring& items)
{
    return L"<menu menuID=\"" + parentMenuId + L"\">" + items + L"</menu>";
}
