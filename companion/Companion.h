#pragma once

// The reference companion: answers the handler's menu requests from the menu
// definition, keeps live entries current through update replies, and carries
// out the commands the user picks.
//
// Turn-taking: the receive section is the companion's to write only while it
// is entirely zero, that is after the handler has taken and acknowledged the
// previous reply. A menu reply always goes before updates; updates are
// coalesced while the companion waits for its turn.
//
// Stale replies: the handler takes whatever reply it finds as the answer to
// the request it sent last. An update that the handler has not taken within
// UpdateWithdrawMs was meant for a menu that has closed (a shown menu's
// update thread takes a reply within about 100 ms); it is withdrawn, since the
// next right-click would otherwise take it as its menu reply and show
// nothing. Updates of a menu are dropped as soon as a newer request arrives.

#include "companion/BackgroundFacts.h"
#include "companion/CompanionLog.h"
#include "companion/CompanionSections.h"
#include "companion/MenuDefinition.h"
#include "companion/Requests.h"
#include "companion/ShownMenu.h"

#include <windows.h>

#include <map>
#include <optional>
#include <string>

struct CompanionPaths
{
    std::wstring definition; // the menu definition file
    std::wstring log;
};

// The files beside the executable: RaVedozud.menu and RaVedozud.log.
CompanionPaths PathsBesideExecutable();

class Companion
{
  public:
    static constexpr DWORD PollMs = 10;
    static constexpr ULONGLONG UpdateWithdrawMs = 2000;

    explicit Companion(const CompanionPaths& paths);

    // Runs until stopEvent is signalled. Returns the process exit code.
    int Run(HANDLE stopEvent);

  private:
    void Step();
    void Handle(const Request& request, const std::wstring& text, bool atStart);
    void HandleMenuRequest(const std::wstring& path);
    void HandleCommand(unsigned offset);
    void RunEntry(const ShownEntry& entry);
    void ReloadDefinitionIfChanged();
    void StartNewGeneration();
    void CollectFacts();
    void TakeTurn();
    // Takes back the last reply if the handler has not taken it: always an
    // update, a menu reply only when evenMenuReply (after "Unload", when no
    // handler waits for it any more).
    void WithdrawUnreadReply(const wchar_t* why, bool evenMenuReply);

    CompanionPaths paths;
    CompanionLog log;
    CompanionSections sections;
    BackgroundFacts facts;

    std::optional<MenuDefinition> definition;
    std::wstring definitionError;
    FILETIME definitionStamp{};
    bool definitionSeen = false;

    ShownMenu menu;
    bool haveMenu = false;
    unsigned generation = 0;
    std::map<int, FileFact> knownFacts; // by offset, for the current menu

    std::wstring lastRequest;
    std::optional<std::wstring> pendingMenuReply;
    std::vector<int> pendingUpdates;

    bool awaitingAck = false;
    bool lastWriteWasUpdate = false;
    int clearPolls = 0;
    ULONGLONG writtenAt = 0;
};
