#pragma once

// Finds where a text stops being well-formed XML and says why in plain
// words. The checker uses it when the platform's parser reports a failure
// without a position (Wine's MSXML gives line 0 and the reason "error"); the
// handler itself only ever uses the platform's parser.

#include <string>

struct XmlProblem
{
    size_t at = 0; // position in the text
    std::wstring what;
};

// False when the scan finds nothing wrong.
bool FindXmlProblem(const std::wstring& text, XmlProblem& problem);
