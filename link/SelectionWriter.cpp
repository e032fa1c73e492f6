#include "link/SelectionWriter.h"

#include <algorithm>
#include <climits>
#include <cwchar>

SelectionWriter::SelectionWriter() noexcept : section(SelectionSectionName, SelectionSectionBytes)
{
}

bool SelectionWriter::Write(const std::vector<std::wstring>& paths, LONG conversation) noexcept
{
    auto* header = section.As<SelectionHeader>();
    if (header == nullptr)
        return false;
    // A reader that finds no token, or another one, before or after its copy
    // takes nothing of a half-written selection.
    InterlockedExchange(&header->conversation, 0);
    wchar_t* text = reinterpret_cast<wchar_t*>(header + 1);
    size_t units = 0;
    LONG count = 0;
    for (const std::wstring& path : paths)
    {
        const size_t needed = path.size() + 1;
        if (count == SelectionPathLimit || needed > SelectionTextUnits - units)
            break;
        wmemcpy(text + units, path.c_str(), needed);
        units += needed;
        ++count;
    }
    InterlockedExchange(&header->layout, SelectionLayout);
    InterlockedExchange(&header->count, count);
    InterlockedExchange(&header->omitted,
                        static_cast<LONG>(std::min<size_t>(paths.size() - count, LONG_MAX)));
    InterlockedExchange(&header->units, static_cast<LONG>(units));
    InterlockedExchange(&header->conversation, conversation);
    return true;
}
