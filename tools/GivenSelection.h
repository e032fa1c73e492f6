#pragma once

// What the companion was given of the selection with the latest menu
// request, read from the sections as the companion reads them: the
// selection section's paths when the handler wrote them for the conversation
// that request started (it writes them only for a companion that has said
// it reads them), or nothing beyond the request's own path. The sections are
// opened for reading only, and only when they exist.

#include <windows.h>

#include <string>
#include <vector>

struct GivenSelection
{
    // The selection section holds the latest request's selection.
    bool given = false;
    std::vector<std::wstring> paths;
    // Selected items left out for the section's limits.
    LONG omitted = 0;
};

GivenSelection ReadGivenSelection();
