#pragma once

// The reference companion: a program on the companion kit. The kit serves
// the handler's sections, numbers and escapes the menu, sends the updates and
// keeps the installers' contract; the companion answers each menu request
// from the menu definition, works out its live entries (size, checksum) on a
// thread of its own and posts them as updates, carries out the commands the
// user picks, and writes what happens to its log, the kit's events
// included.
//
// Threads: the kit calls OnMenu and OnCommand on its own thread, one at a
// time; the facts' worker posts updates from its thread. The lock guards the
// menu shown and what is known of it, which both reach.

#include "companion/BackgroundFacts.h"
#include "companion/CompanionLog.h"
#include "companion/MenuDefinition.h"
#include "kit/include/rivudezer_kit.h"

#include <windows.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
std::wstring ResultCaption(const MenuEntry& entry, const std::wstring& value);

// An entry of the menu shown, with the offset the handler gives it (the
// number the log names it by) and the kit's handle for it.
struct ShownEntry
{
    int offset = 0;
    RvKitEntry handle = 0;
    const MenuEntry* definition = nullptr; // null for the top entry
    std::wstring caption;
};

// A menu the companion built: its own copy of the definition's entries
// (shown points into it), the entries as shown, and the live facts known.
struct ShownMenu
{
    unsigned generation = 0;
    std::vector<MenuEntry> entries;
    std::vector<ShownEntry> shown;
    std::map<int, FileFact> known; // by offset
};

class Companion
{
  public:
    explicit Companion(const CompanionPaths& paths);
    // Stops the kit and the facts' worker. On the thread that called Run.
    ~Companion();
    Companion(const Companion&) = delete;
    Companion& operator=(const Companion&) = delete;

    // Claims the one instance of the logon and serves until "--stop" comes.
    // Returns the process exit code: 0 also when another instance runs.
    int Run();

  private:
    static void RVKIT_CALL OnMenu(RvKitMenu* menu, const wchar_t* path, void* context);
    static void RVKIT_CALL OnCommand(RvKitEntry entry, const wchar_t* path, void* context);
    static void RVKIT_CALL OnEvent(int32_t event, uint32_t number, RvKitEntry entry,
                                   const wchar_t* text, void* context);
    void LogEvent(int32_t event, uint32_t number, RvKitEntry entry, const std::wstring& text);

    void BuildMenu(RvKitMenu* kitMenu, const std::wstring& path);
    // Adds entries below parent; false once the kit refuses one (the menu
    // has grown too large for the section).
    static bool AddEntries(RvKitMenu* kitMenu, RvKitEntry parent,
                           const std::vector<MenuEntry>& children, ShownMenu& menu);
    void RunCommand(RvKitEntry handle, const std::wstring& path);
    void FactKnown(const FactResult& result);
    void ReloadDefinitionIfChanged();

    struct KitDestroyer
    {
        void operator()(RvKit* kit) const { RvKitDestroy(kit); }
    };

    // Destroyed last, on the thread that claimed the instance: after the
    // facts' worker, which posts to it, and after the log is closed, since
    // releasing the instance lets "--uninstall" delete the log.
    std::unique_ptr<RvKit, KitDestroyer> kit;
    CompanionPaths paths;
    CompanionLog log;

    // The kit's thread only.
    std::optional<MenuDefinition> definition;
    std::wstring definitionError;
    FILETIME definitionStamp{};
    bool definitionSeen = false;

    // The menus kept for their commands: the kit reports a command from the
    // menu of the host process that sends it, which need not be the latest
    // (another process's menu may still be open).
    static constexpr size_t KeptMenus = 4;

    std::mutex lock;
    // Under the lock: the latest menus, the newest last; the generation of
    // the newest, whose live facts are wanted.
    unsigned generation = 0;
    std::deque<std::unique_ptr<ShownMenu>> menus;

    // Last, so that it stops before the kit goes: it posts to the kit.
    BackgroundFacts facts;
};
