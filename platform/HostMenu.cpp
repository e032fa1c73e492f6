/*
 * Each function is one Win32 menu call with its addressing mode fixed, by position or by command
 * identifier, and a BOOL result turned into bool.
 */
#include "platform/HostMenu.h"

#include <shlwapi.h>

namespace HostMenu
{
HMENU Create()
{
    return CreateMenu();
}

void InsertSeparator(HMENU menu, UINT position)
{
    InsertMenuW(menu, position, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
}

bool InsertItem(HMENU menu, UINT position, const MENUITEMINFOW& item)
{
    return InsertMenuItemW(menu, position, TRUE, &item) != FALSE;
}

bool GetItemByPosition(HMENU menu, UINT position, MENUITEMINFOW& item)
{
    return GetMenuItemInfoW(menu, position, TRUE, &item) != FALSE;
}

bool GetItemByCommand(HMENU menu, UINT commandId, MENUITEMINFOW& item)
{
    // FALSE makes the number a command identifier; with TRUE the same number would be taken as a
    // position.
    return GetMenuItemInfoW(menu, commandId, FALSE, &item) != FALSE;
}

HMENU SubmenuAt(HMENU menu, int position)
{
    // The -1 that PositionOfCommand gives for an absent command can thus be passed straight in.
    if (position < 0)
        return nullptr;
    return GetSubMenu(menu, position);
}

int ItemCount(HMENU menu)
{
    return GetMenuItemCount(menu);
}

bool DeleteAt(HMENU menu, UINT position)
{
    return DeleteMenu(menu, position, MF_BYPOSITION) != FALSE;
}

bool DeleteByCommand(HMENU menu, UINT commandId)
{
    return DeleteMenu(menu, commandId, MF_BYCOMMAND) != FALSE;
}

int PositionOfCommand(HMENU menu, UINT commandId)
{
    return GetMenuPosFromID(menu, commandId);
}
} // namespace HostMenu
