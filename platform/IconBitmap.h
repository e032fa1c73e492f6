#pragma once

// Icons for menu entries: an icon location as the platform writes one (a
// file, a comma and a resource index: "C:\Tools\tool.dll,-101", an .ico file
// with index 0; a negative index names a resource identifier, any other the
// file's icons in order), the icon it names at a given size, and the 32-bit
// bitmap with premultiplied alpha that a menu entry shows beside its caption
// (MENUITEMINFOW::hbmpItem).

#include "platform/Raii.h"

#include <windows.h>

#include <optional>
#include <string>

struct IconLocation
{
    std::wstring file;
    int index = 0;
};

// The file and index of text: everything before the last comma (without
// quotes around it) and the integer after it, or index 0 without a comma.
// None for an empty file or an index that is no integer. Throws only
// std::bad_alloc.
std::optional<IconLocation> ParseIconLocation(const wchar_t* text);

// The icon at location, width by height pixels; none when the file cannot be
// read or has no icon at that index.
UniqueIcon LoadIconAt(const IconLocation& location, int width, int height) noexcept;

// The icon drawn into a new top-down 32-bit DIB section of width by height
// pixels with premultiplied alpha (transparent where the icon is), as the
// platform's menus draw an entry's bitmap; none when GDI refuses.
UniqueBitmap MenuBitmapOf(HICON icon, int width, int height) noexcept;
