/*
 * Builds reply texts for the update tests by joining element strings from the inside out and
 * handing the result to ReplyText with a status.
 */
#include "UpdateReplies.h"

#include "support/ReplyText.h"

std::wstring FirstReply()
{
    std::wstring children =
        MenuElement(L"item", L"A", L"true",
                    MenuElement(L"item", L"A1", L"true") + MenuElement(L"item", L"A2", L"false")) +
        MenuElement(L"separator", L"", L"true") + MenuElement(L"item", L"B", L"true") +
        MenuElement(L"item", L"C", L"true",
                    MenuElement(L"item", L"C1", L"true", MenuElement(L"item", L"C1a", L"true")));
    // The menubar and the entries above take offsets 0 to 8, so the filler captions start at 9 to
    // match their own offsets; 19 of them bring the total to the 28 of FirstReplyElements.
    for (int offset = 9; offset <= 27; ++offset)
        children += MenuElement(L"item", L"F" + std::to_wstring(offset), L"true");
    return ReplyText(L"Success", MenuElement(L"menubar", L"Tools", L"true", children));
}

std::wstring UpdateReply(const std::wstring& status, const std::vector<ItemGroup>& groups)
{
    std::wstring body;
    for (const ItemGroup& group : groups)
    {
        std::wstring items;
        for (const UpdatedItem& item : group.items)
            items += UpdatedItemElement(item.menuId, item.caption, item.enabled);
        body += UpdateGroupElement(group.parentMenuId, items);
    }
    return ReplyText(status, body);
}
