#pragma once

// The bitmaps beside one menu's entries, made once per menu from the icon
// locations its reply names (the kit's "icon" attribute) and released
// together when the last holder lets go: the handler object that built the
// menu, and the update thread that keeps it current (an entry it replaces
// keeps its bitmap). A menu does not own its entries' bitmaps.
//
// The size is the system's small icon (SM_CXSMICON by SM_CYSMICON), at
// which the platform's own menus and the shell show icons beside menu
// entries; icon files carry an image drawn for that size. The check mark's
// size (SM_CXMENUCHECK) would scale every icon to 13 or 15 pixels, a picture
// nobody drew.

#include "platform/Raii.h"

#include <windows.h>

#include <string>
#include <vector>

class MenuIcons
{
  public:
    MenuIcons() noexcept;
    MenuIcons(const MenuIcons&) = delete;
    MenuIcons& operator=(const MenuIcons&) = delete;

    // The bitmap for location, made on first asking; null when location
    // names no icon that can be read (no such file, no such index, no
    // location at all) or without memory. It stays valid as long as this.
    HBITMAP BitmapFor(const wchar_t* location) noexcept;

    // The bitmaps made, each location once.
    size_t BitmapCount() const noexcept;

    int Width() const noexcept { return width; }
    int Height() const noexcept { return height; }

  private:
    struct Made
    {
        std::wstring location;
        // Null for a location that names no icon: it is not tried again.
        UniqueBitmap bitmap;
    };

    const int width;
    const int height;
    std::vector<Made> made;
};
