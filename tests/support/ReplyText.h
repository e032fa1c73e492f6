#pragma once

// The companion's reply texts, built from their parts the way the companion
// writes them, for tests and benchmarks that play the companion.

#include <string>

// "<LumoMessage><Status>status</Status>body</LumoMessage>".
std::wstring ReplyText(const std::wstring& status, const std::wstring& body = L"");

// A menu element of a first reply: <name value="caption" enabled="enabled"/>,
// or with children between its opening and closing tags.
std::wstring MenuElement(const std::wstring& name, const std::wstring& caption,
                         const std::wstring& enabled, const std::wstring& children = L"");

// An entry of an update reply: <item menuID="menuId" value="caption"
// enabled="enabled"/>.
std::wstring UpdatedItemElement(const std::wstring& menuId, const std::wstring& caption,
                                const std::wstring& enabled);

// The group an update reply puts its entries in: <menu menuID="parent">
// items </menu>.
std::wstring UpdateGroupElement(const std::wstring& parentMenuId, const std::wstring& items);

// Replies for the scripted companion (test_companion), which puts the file
// name of the latest menu request where they say %FILE%, so that a test can
// tell whose menu is shown: a first reply whose submenu opens with "Open
// %FILE%" and holds a grayed "Size" at offset 2, and an update that makes
// that entry "Size of %FILE%".
inline constexpr const wchar_t* FileNamingMenuReply =
    L"<LumoMessage><Status>Success</Status><menubar value=\"Corvane\" enabled=\"true\">"
    L"<item value=\"Open %FILE%\" enabled=\"true\"/><item value=\"Size\" enabled=\"false\"/>"
    L"</menubar></LumoMessage>";
inline constexpr const wchar_t* FileNamingUpdateReply =
    L"<LumoMessage><Status>Success</Status><m menuID=\"0\">"
    L"<item menuID=\"2\" value=\"Size of %FILE%\" enabled=\"true\"/></m></LumoMessage>";
