#pragma once

// Shows a menu as a real popup on the display, the way Explorer shows its
// context menu, opens the first submenu the keyboard reaches (the
// companion's, which the handler puts right after the first separator), and
// saves a PNG picture of the open popups. The display is real (a virtual one
// under Wine): nothing here draws the menu itself.

#include <windows.h>

#include <string>

bool SaveMenuPicture(HMENU menu, const std::wstring& path, std::wstring& error);
