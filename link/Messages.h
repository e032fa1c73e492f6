#pragma once

// The two requests that carry a value, put together from the protocol's
// fixed pieces (protocol/Protocol.h).

#include "protocol/Protocol.h"

#include <string>

// The menu request for a file. The path goes in exactly as given: the
// companion reads it unescaped, ampersands included.
std::wstring MenuRequest(const wchar_t* path);

// The command request for the entry the user picked: the offset in decimal,
// no sign, no leading zeros.
std::wstring CommandRequest(unsigned offset);
