#pragma once

// The reference companion: a program on the companion kit. The kit serves
// the handler's sections, numbers and escapes the menu, sends the updates,
// remembers the menus for their commands and keeps the installers' contract;
// the companion answers each menu request from the menu definition, giving
// every entry its definition as its tag, works out its live entries (size,
// checksum) on a thread of its own and posts them as updates, carries out the
// commands the user picks on every selected item, and writes what happens to
// its log, the kit's events included.
//
// Threads: the kit calls OnMenu, OnCommand and OnEvent on its callback
// thread, one at a time; only they touch the definitions. The facts' worker
// posts updates from its thread with the entry's handle alone (the kit
// refuses them once that menu has closed), so nothing is shared and nothing
// is locked.

#include "companion/BackgroundFacts.h"
#include "companion/CompanionLog.h"
#include "companion/MenuDefinition.h"
#include "kit/include/rivudezer_kit.h"

#include <windows.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

struct CompanionPaths
{
    std::wstring definition; // the menu definition file
    std::wstring log;
};

// The files beside the executable: RaVedozud.menu and RaVedozud.log.
CompanionPaths PathsBesideExecutable();

// Caption of a live entry while its value is worked out, and once known.
std::wstring WorkingCaption(const MenuEntry& entry);
std::wstring ResultCaption(const std::wstring& caption, const std::wstring& value);

class Companion
{
  public:
    explicit Companion(const CompanionPaths& paths);
    // Stops the facts' worker, then destroys the kit (on any thread).
    ~Companion();
    Companion(const Companion&) = delete;
    Companion& operator=(const Companion&) = delete;

    // Claims the one instance of the logon and serves until "--stop" comes.
    // Returns the process exit code: 0 also when another instance runs.
    int Run();

  private:
    static void RVKIT_CALL OnMenu(RvKitMenu* menu, const RvKitRequest* request, void* context);
    static void RVKIT_CALL OnCommand(const RvKitCommand* command, void* context);
    static void RVKIT_CALL OnEvent(const RvKitEvent* event, void* context);
    void LogEvent(const RvKitEvent& event);

    void BuildMenu(RvKitMenu* kitMenu, const RvKitRequest* request);
    // Adds entries below parent; false once the kit refuses one (the menu
    // has grown too large for the section: it is sent as it is).
    // offset counts the entries as the handler numbers them; a tag is the
    // entry's number and its offset, so a command names both.
    bool AddEntries(RvKitMenu* kitMenu, RvKitEntry parent,
                    const std::vector<const MenuEntry*>& children, const std::wstring& path,
                    uintptr_t& offset);
    void RunCommand(const RvKitCommand* command);
    void FactKnown(const FactResult& result);
    void ReloadDefinitionIfChanged();

    struct KitDestroyer
    {
        void operator()(RvKit* served) const { RvKitDestroy(served); }
    };

    // Destroyed last: after the facts' worker, which posts to it, and after
    // the log is closed, since releasing the instance lets "--uninstall"
    // delete the log.
    std::unique_ptr<RvKit, KitDestroyer> kit;
    CompanionPaths paths;
    CompanionLog log;

    // The callback thread only. Every definition loaded stays while the
    // companion runs: the entries' tags point into them, and a menu the kit
    // remembers may send a command after the file has changed.
    std::list<MenuDefinition> definitions;
    // Every entry of them, by its number less 1.
    std::vector<const MenuEntry*> numbered;
    const MenuDefinition* definition = nullptr;
    std::wstring definitionError;
    FILETIME definitionStamp{};
    bool definitionSeen = false;

    // Last, so that it stops before the kit goes: it posts to the kit.
    BackgroundFacts facts;
};
