#pragma once

#include <string>

// Puts text on the clipboard as Unicode text. False when the clipboard is
// held by another program or memory runs out.
bool CopyTextToClipboard(const std::wstring& text);
