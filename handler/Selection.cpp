#include "handler/Selection.h"

#include "platform/Raii.h"
#include "protocol/SelectionSection.h"

#include <cwchar>
#include <utility>

namespace
{
// Takes paths in order while they fit the section's limits; from the first
// that does not, every item still to come is left out.
class SelectionCollector
{
  public:
    explicit SelectionCollector(size_t itemCount) noexcept : left(itemCount) {}

    // False once the selection is full: the caller stops, and the items not
    // offered yet count as left out.
    bool Offer(const wchar_t* path, size_t units) noexcept
    {
        const size_t withZero = units + 1;
        if (selection.paths.size() >= static_cast<size_t>(SelectionPathLimit) ||
            withZero > SelectionTextUnits - textUnits)
            return false;
        try
        {
            selection.paths.emplace_back(path, units);
        }
        catch (...)
        {
            return false;
        }
        textUnits += withZero;
        --left;
        return true;
    }

    // An item that has no path to give.
    void PassOver() noexcept { --left; }

    SelectedItems Finish() noexcept
    {
        selection.omitted = static_cast<LONG>(left);
        return std::move(selection);
    }

  private:
    SelectedItems selection;
    size_t textUnits = 0;
    size_t left;
};
} // namespace

SelectedItems SelectionOfDrop(HDROP drop) noexcept
{
    const UINT count = drop != nullptr ? DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) : 0;
    SelectionCollector collector(count);
    std::wstring path;
    for (UINT index = 0; index < count; ++index)
    {
        const UINT length = DragQueryFileW(drop, index, nullptr, 0);
        try
        {
            path.assign(static_cast<size_t>(length) + 1, L'\0');
        }
        catch (...)
        {
            break;
        }
        const UINT copied = DragQueryFileW(drop, index, path.data(), length + 1);
        if (copied == 0)
        {
            // The request names the first entry's path or nothing.
            if (index == 0)
                return SelectedItems();
            collector.PassOver();
            continue;
        }
        if (!collector.Offer(path.c_str(), wcslen(path.c_str())))
            break;
    }
    return collector.Finish();
}

SelectedItems SelectionOfItems(IShellItemArray* items) noexcept
{
    DWORD count = 0;
    if (items == nullptr || FAILED(items->GetCount(&count)))
        return SelectedItems();
    SelectionCollector collector(count);
    for (DWORD index = 0; index < count; ++index)
    {
        ComPtr<IShellItem> item;
        CoTaskString path;
        if (FAILED(items->GetItemAt(index, item.Put())) || !item ||
            FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, path.Put())) || !path)
        {
            if (index == 0)
                return SelectedItems();
            collector.PassOver();
            continue;
        }
        if (!collector.Offer(path.Get(), wcslen(path.Get())))
            break;
    }
    return collector.Finish();
}
