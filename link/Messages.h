#pragma once

// Every text that crosses the channel to the companion. Requests are fixed
// pieces joined without white space; the companion relies on these exact
// texts.

#include <string>

inline constexpr const wchar_t* AcknowledgementText = L"ACK";
inline constexpr const wchar_t* ReplyClosingTag = L"</LumoMessage>";
inline constexpr const wchar_t* UnloadRequest =
    L"<LumoClientMessage><Command>Unload</Command></LumoClientMessage>";

// The menu request for a file. The path goes in exactly as given: the
// companion reads it unescaped, ampersands included.
std::wstring MenuRequest(const wchar_t* path);

// The command request for the entry the user picked: the offset in decimal,
// no sign, no leading zeros.
std::wstring CommandRequest(unsigned offset);
