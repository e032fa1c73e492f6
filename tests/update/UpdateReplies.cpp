#include "UpdateReplies.h"

namespace
{
std::wstring Entry(const std::wstring& name, const std::wstring& caption,
                   const std::wstring& enabled, const std::wstring& children = L"")
{
    const std::wstring open =
        L"<" + name + L" value=\"" + caption + L"\" enabled=\"" + enabled + L"\"";
    return children.empty() ? open + L"/>" : open + L">" + children + L"</" + name + L">";
}
} // namespace

std::wstring FirstReply()
{
    std::wstring children =
        Entry(L"item", L"A", L"true",
              Entry(L"item", L"A1", L"true") + Entry(L"item", L"A2", L"false")) +
        Entry(L"separator", L"", L"true") + Entry(L"item", L"B", L"true") +
        Entry(L"item", L"C", L"true",
              Entry(L"item", L"C1", L"true", Entry(L"item", L"C1a", L"true")));
    for (int offset = 9; offset <= 27; ++offset)
        children += Entry(L"item", L"F" + std::to_wstring(offset), L"true");
    return L"<LumoMessage><Status>Success</Status>" +
           Entry(L"menubar", L"Tools", L"true", children) + L"</LumoMessage>";
}

std::wstring UpdateReply(const std::wstring& status, const std::vector<ItemGroup>& groups)
{
    std::wstring reply = L"<LumoMessage><Status>" + status + L"</Status>";
    for (const ItemGroup& group : groups)
    {
        reply += L"<menu menuID=\"" + group.parentMenuId + L"\">";
        for (const UpdatedItem& item : group.items)
            reply += L"<item menuID=\"" + item.menuId + L"\" value=\"" + item.caption +
                     L"\" enabled=\"" + item.enabled + L"\"/>";
        reply += L"</menu>";
    }
    return reply + L"</LumoMessage>";
}
