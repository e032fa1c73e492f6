#pragma once

// The wire protocol between the handler and the companion, defined once:
// the two named sections and their sizes, every request text, the
// acknowledgement, and the reply's element names and closing tag. The link,
// the companion, the tools and the tests all take them from here; the
// companion relies on these exact texts, so none of them may change.
//
// Texts are UTF-16, without white space between the fixed pieces. There is
// no header, length or sequence number in either section: a text ends at its
// first zero unit.

#include <windows.h>

#include <cstddef>

// The send section: the handler's latest request or acknowledgement.
inline constexpr const wchar_t* SendSectionName = L"RiVudezerSendBuffer";
inline constexpr DWORD SendSectionBytes = 2560;
inline constexpr size_t SendUnits = SendSectionBytes / sizeof(wchar_t); // 1280

// The receive section: the companion's reply, cleared by the handler's
// acknowledgement.
inline constexpr const wchar_t* ReceiveSectionName = L"RiVudezerRecieveBuffer";
inline constexpr DWORD ReceiveSectionBytes = 8192;
inline constexpr size_t ReceiveUnits = ReceiveSectionBytes / sizeof(wchar_t); // 4096

// Requests. A menu request is the prefix, the path exactly as given (not
// escaped) and the suffix; a command request is the prefix, the entry's
// offset in decimal and the suffix.
inline constexpr const wchar_t* MenuRequestPrefix =
    L"<LumoClientMessage><Command>GetMenu</Command><File>";
inline constexpr const wchar_t* MenuRequestSuffix = L"</File></LumoClientMessage>";
inline constexpr const wchar_t* CommandRequestPrefix = L"<LumoClientMessage><Command>";
inline constexpr const wchar_t* CommandRequestSuffix = L"</Command></LumoClientMessage>";
inline constexpr const wchar_t* UnloadRequest =
    L"<LumoClientMessage><Command>Unload</Command></LumoClientMessage>";

// What the handler writes once it has read a reply (compared without case).
inline constexpr const wchar_t* AcknowledgementText = L"ACK";

// Replies: one document whose root element is LumoMessage; a reply is
// complete once its closing tag is in the section.
inline constexpr const wchar_t* ReplyRootName = L"LumoMessage";
inline constexpr const wchar_t* ReplyClosingTag = L"</LumoMessage>";

// An addition to the reply that only the kit writes and an earlier copy of
// the DLL ignores (it reads no attribute it does not know): an entry's icon,
// as the platform writes an icon location, a file and a resource index
// separated by a comma ("C:\Tools\tool.dll,-101"; an .ico file with
// index 0).
inline constexpr const wchar_t* ReplyIconAttribute = L"icon";
