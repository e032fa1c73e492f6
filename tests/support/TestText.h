#pragma once

// Text helpers for test messages and logs.

#include <string>
#include <vector>

// text for a failure message: ASCII as it is, every other character '?'.
std::string Narrow(const std::wstring& text);

// The lines of text, in order, without their line ends; empty lines are left
// out.
std::vector<std::wstring> LinesOf(const std::wstring& text);
