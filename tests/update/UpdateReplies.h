#pragma once

// Replies for the update tests: the first reply that builds the menu, and
// update replies that name its entries.

#include <windows.h>

#include <string>
#include <vector>

constexpr UINT First = 100;
constexpr UINT Last = 0x7FFF;

// menubar "Tools" (offset 0) {
//   A (1) { A1 (2), A2 (3, grayed) }, separator (4), B (5),
//   C (6) { C1 (7) { C1a (8) } }, F9 (9) ... F27 (27)
// }: 28 elements.
std::wstring FirstReply();
constexpr UINT FirstReplyElements = 28;

struct UpdatedItem
{
    std::wstring menuId;
    std::wstring caption;
    std::wstring enabled;
};

// An update reply: items grouped under elements carrying the parent's menuID.
struct ItemGroup
{
    std::wstring parentMenuId;
    std::vector<UpdatedItem> items;
};
std::wstring UpdateReply(const std::wstring& status, const std::vector<ItemGroup>& groups);
