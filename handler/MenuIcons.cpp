#include "handler/MenuIcons.h"

#include "platform/IconBitmap.h"

#include <optional>
#include <utility>

MenuIcons::MenuIcons() noexcept
    : width(GetSystemMetrics(SM_CXSMICON)), height(GetSystemMetrics(SM_CYSMICON))
{
}

HBITMAP MenuIcons::BitmapFor(const wchar_t* location) noexcept
{
    if (location == nullptr || *location == L'\0')
        return nullptr;
    try
    {
        for (const Made& earlier : made)
            if (earlier.location == location)
                return earlier.bitmap.Get();
        UniqueBitmap bitmap;
        if (const std::optional<IconLocation> parsed = ParseIconLocation(location))
            if (const UniqueIcon icon = LoadIconAt(*parsed, width, height))
                bitmap = MenuBitmapOf(icon.Get(), width, height);
        made.push_back(Made{location, std::move(bitmap)});
        return made.back().bitmap.Get();
    }
    catch (...)
    {
        // Without memory to keep it, no bitmap is made.
        return nullptr;
    }
}

size_t MenuIcons::BitmapCount() const noexcept
{
    size_t count = 0;
    for (const Made& earlier : made)
        count += earlier.bitmap ? 1 : 0;
    return count;
}
