/*
 * Reads the turn section and the selection section, and returns the selected paths only if both
 * belong to the same conversation. The header's numbers are checked before the text behind it is
 * touched, and the conversation is compared again after the paths are copied out. A failed check
 * returns the default result, with given false and no paths.
 */
#include "tools/GivenSelection.h"

#include "platform/Raii.h"
#include "protocol/SelectionSection.h"
#include "protocol/TurnSection.h"

namespace
{
// A view of the existing section name, for reading; empty when there is
// none.
MappedView ReadView(const wchar_t* name, UniqueHandle& section)
{
    // The handle goes to the caller's variable, which keeps it open alongside the view. A size of
    // 0 below maps the whole section.
    section.Reset(OpenFileMappingW(FILE_MAP_READ, FALSE, name));
    return MappedView(section ? MapViewOfFile(section.Get(), FILE_MAP_READ, 0, 0, 0) : nullptr);
}
} // namespace

GivenSelection ReadGivenSelection()
{
    GivenSelection selection;
    UniqueHandle turnSection;
    const MappedView turns = ReadView(TurnSectionName, turnSection);
    UniqueHandle selectionSection;
    const MappedView written = ReadView(SelectionSectionName, selectionSection);
    if (!turns || !written)
        return selection;
    const LONG conversation = turns.As<const TurnSectionCore>()->conversation;
    const auto* header = written.As<const SelectionHeader>();
    if (conversation == 0 || header->layout != SelectionLayout ||
        header->conversation != conversation)
        return selection;
    // Local copies, so the limits checked here are the very values the loop below runs with.
    const LONG count = header->count;
    const LONG units = header->units;
    if (count <= 0 || count > SelectionPathLimit || units <= 0 ||
        static_cast<size_t>(units) > SelectionTextUnits)
        return selection;
    const auto* text =
        reinterpret_cast<const wchar_t*>(written.As<const char>() + sizeof(SelectionHeader));
    std::vector<std::wstring> paths;
    // The paths lie one after another, each ended by a null. With 6 units holding "ab", null,
    // "cd", null, the first path spans 0 to 2, the next starts at 3, and at becomes 6, which ends
    // the loop.
    for (size_t at = 0; at < static_cast<size_t>(units) && paths.size() < size_t(count);)
    {
        size_t end = at;
        while (end < static_cast<size_t>(units) && text[end] != L'\0')
            ++end;
        paths.emplace_back(text + at, end - at);
        at = end + 1;
    }
    // The same conversation after the copy: the handler did not write the
    // section again meanwhile.
    if (header->conversation != conversation || paths.size() != static_cast<size_t>(count))
        return selection;
    selection.given = true;
    selection.paths = std::move(paths);
    selection.omitted = header->omitted;
    return selection;
}
