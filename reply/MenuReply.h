#pragma once

// The vocabulary of a companion reply: the element and attribute names and
// the status texts the reply readers (reply/ReplyReader.h) go by, and what
// each status and state text means. The numbering of the entries is the
// handler's (handler/CommandNumbering.h).

#include "platform/XmlDocument.h"

#include <windows.h>

#include <cwchar>

namespace MenuReply
{
inline constexpr const wchar_t* StatusQuery = L"//Status";
inline constexpr const wchar_t* MenubarQuery = L"//menubar";
inline constexpr const wchar_t* UpdatedItemsQuery = L"//item[@enabled]";

inline constexpr const wchar_t* SuccessStatus = L"Success";
inline constexpr const wchar_t* BusyStatus = L"Busy";

// The element names the queries above select by.
inline constexpr const wchar_t* StatusName = L"Status";
inline constexpr const wchar_t* UpdatedItemName = L"item";

inline constexpr const wchar_t* SeparatorName = L"separator";
inline constexpr const wchar_t* MenubarName = L"menubar";

inline constexpr wchar_t CaptionAttributeText[] = L"value";
inline constexpr wchar_t EnabledAttributeText[] = L"enabled";
inline constexpr wchar_t OffsetAttributeText[] = L"menuID";
// An entry's icon location, which only the kit writes (the protocol's
// ReplyIconAttribute); a reader that does not know it passes it by.
inline constexpr wchar_t IconAttributeText[] = L"icon";
inline constexpr const wchar_t* CaptionAttribute = CaptionAttributeText;
inline constexpr const wchar_t* EnabledAttribute = EnabledAttributeText;
inline constexpr const wchar_t* OffsetAttribute = OffsetAttributeText;
inline constexpr const wchar_t* IconAttribute = IconAttributeText;

// The same names as the DOM's calls take them, made once.
inline constexpr auto CaptionName = Xml::MakeName(CaptionAttributeText);
inline constexpr auto EnabledName = Xml::MakeName(EnabledAttributeText);
inline constexpr auto OffsetName = Xml::MakeName(OffsetAttributeText);
inline constexpr auto IconName = Xml::MakeName(IconAttributeText);

// What a reply's Status text says. The first reply and the update read it
// differently, on purpose:
// - a first reply's status decides what the user sees, so it is read as
//   written: "Success" gives the menu, "Busy" the grayed entry, and anything
//   else, the same words in other capitals included, is the companion's own
//   message for the user, which must never be taken for a menu;
// - an update only changes the captions and states of a menu already shown,
//   so "Success" in any letter case has it applied; any other status leaves
//   the menu as it is.
enum class FirstReplyStatus
{
    Success,
    Busy,
    Message,
};

inline FirstReplyStatus StatusOfFirstReply(const wchar_t* status)
{
    if (status != nullptr && wcscmp(status, SuccessStatus) == 0)
        return FirstReplyStatus::Success;
    if (status != nullptr && wcscmp(status, BusyStatus) == 0)
        return FirstReplyStatus::Busy;
    return FirstReplyStatus::Message;
}

inline bool IsAppliedUpdateStatus(const wchar_t* status)
{
    return status != nullptr && _wcsicmp(status, SuccessStatus) == 0;
}

// "true" in any letter case enables an entry; every other text disables it.
inline bool IsEnabledText(const wchar_t* text)
{
    return text != nullptr && _wcsicmp(text, L"true") == 0;
}

} // namespace MenuReply
