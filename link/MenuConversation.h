#pragma once

// The conversation a menu's request started with the companion: the token
// that the turn section recorded as the companion's conversation when the
// request went out (link/LogonTurn.h). The companion applies a command's
// offset to the menu it served last, so a command is for this menu only
// while the turn section still names this conversation; once another window
// or process has asked for a menu, the same offset means another file's
// entry.
//
// It keeps the turn section mapped, so that the conversation word and the
// tokens drawn so far outlive a closed link (the unload query closes it
// while menus are open); the section goes with the last holder. Copies share
// the one mapping.

#include "link/LogonTurn.h"

#include <windows.h>

#include <memory>
#include <utility>

class MenuConversation
{
  public:
    // None: a menu that the companion never served.
    MenuConversation() = default;
    // conversation, recorded in turns; none without a section.
    MenuConversation(std::shared_ptr<const LogonTurnSection> turns, LONG conversation) noexcept
        : section(std::move(turns)), token(section ? conversation : 0)
    {
    }

    explicit operator bool() const noexcept { return token != 0; }
    LONG Token() const noexcept { return token; }

    // True while the companion's conversation is still this one.
    bool IsServed() const noexcept { return token != 0 && section->Conversation() == token; }

  private:
    std::shared_ptr<const LogonTurnSection> section;
    LONG token = 0;
};
