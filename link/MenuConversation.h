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
//
// It also keeps the companion's process that answered the request, when the
// link could watch one: a command is for that process, which alone knows the
// menu; once it has ended (stopped, upgraded, crashed, or replaced by a new
// instance), nobody does.

#include "link/CompanionProcess.h"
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

    // The same conversation, answered by companion (null: by a process the
    // link could not watch).
    MenuConversation AnsweredBy(std::shared_ptr<const CompanionProcess> companion) const
    {
        MenuConversation answered = *this;
        answered.servedBy = std::move(companion);
        return answered;
    }
    // The companion's process that answered, null when unknown.
    const std::shared_ptr<const CompanionProcess>& Companion() const noexcept { return servedBy; }
    // True once the process that answered has ended; false when it is not
    // known.
    bool HasCompanionEnded() const noexcept { return servedBy && servedBy->HasEnded(); }

  private:
    std::shared_ptr<const LogonTurnSection> section;
    LONG token = 0;
    std::shared_ptr<const CompanionProcess> servedBy;
};
