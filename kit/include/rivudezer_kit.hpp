// rivudezer_kit.hpp: a thin C++17 layer over rivudezer_kit.h, compiled into
// the program (nothing of it crosses into the kit): the kit as an owning
// object, the callbacks as std::function, the menu as a small class. Every
// rule of rivudezer_kit.h holds as stated there: the handlers run on the
// kit's thread, the menu is valid inside the menu handler alone, updates may
// be posted from any thread.
//
// An exception that a handler throws is caught here, at the kit's thread,
// and goes no further: a menu handler's becomes an error status, a command
// handler's is dropped. Construction throws std::runtime_error when the kit
// cannot be created.

#ifndef RIVUDEZER_KIT_HPP
#define RIVUDEZER_KIT_HPP

#include <rivudezer_kit.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <utility>

namespace rivudezer
{
using Entry = RvKitEntry;
constexpr Entry Top = RVKIT_TOP;

// The menu being built, inside the menu handler.
class Menu
{
  public:
    explicit Menu(RvKitMenu* building) noexcept : menu(building) {}

    void Title(const wchar_t* caption) { RvKitMenuSetTitle(menu, caption); }
    Entry Item(const wchar_t* caption, bool enabled = true, Entry parent = Top)
    {
        return RvKitMenuAddItem(menu, parent, caption, enabled ? 1 : 0);
    }
    Entry Submenu(const wchar_t* caption, Entry parent = Top)
    {
        return RvKitMenuAddSubmenu(menu, parent, caption);
    }
    Entry Separator(Entry parent = Top) { return RvKitMenuAddSeparator(menu, parent); }
    void Busy() { RvKitMenuAnswerBusy(menu); }
    void Error(const wchar_t* text) { RvKitMenuAnswerError(menu, text); }

  private:
    RvKitMenu* menu;
};

class Kit
{
  public:
    using MenuHandler = std::function<void(Menu& menu, const wchar_t* path)>;
    using CommandHandler = std::function<void(Entry entry, const wchar_t* path)>;
    // RvKitSetEventCallback's arguments, for the program's log.
    using EventHandler =
        std::function<void(int32_t event, uint32_t number, Entry entry, const wchar_t* text)>;

    // RvKitHandleCommandLine: true when the command line was --stop or
    // --uninstall (exit with exitCode then).
    static bool HandleCommandLine(int32_t& exitCode, int32_t* command = nullptr)
    {
        const int32_t found = RvKitHandleCommandLine(nullptr, &exitCode);
        if (command != nullptr)
            *command = found;
        return found != RVKIT_COMMAND_NONE;
    }

    Kit(MenuHandler onMenu, CommandHandler onCommand)
        : menuHandler(std::move(onMenu)), commandHandler(std::move(onCommand))
    {
        if (RvKitCreate(OnMenu, OnCommand, this, &kit) != RVKIT_OK)
            throw std::runtime_error("the companion kit could not be created");
    }
    ~Kit() { RvKitDestroy(kit); }
    Kit(const Kit&) = delete;
    Kit& operator=(const Kit&) = delete;

    // Before Start.
    RvKitResult OnEvent(EventHandler onEvent)
    {
        eventHandler = std::move(onEvent);
        return RvKitSetEventCallback(kit, eventHandler ? OnKitEvent : nullptr);
    }

    RvKitResult ClaimInstance() { return RvKitClaimInstance(kit); }
    RvKitResult Start() { return RvKitStart(kit); }
    RvKitResult Stop(uint32_t timeoutMs = RVKIT_INFINITE) { return RvKitStop(kit, timeoutMs); }
    bool WaitForStopRequest(uint32_t timeoutMs = RVKIT_INFINITE)
    {
        return RvKitWaitForStopRequest(kit, timeoutMs) == 1;
    }
    // enabled: 0 grays, 1 enables, RVKIT_KEEP leaves it.
    RvKitResult Update(Entry entry, const wchar_t* caption, int32_t enabled = RVKIT_KEEP)
    {
        return RvKitUpdateEntry(kit, entry, caption, enabled);
    }
    RvKit* Handle() const noexcept { return kit; }

  private:
    static void RVKIT_CALL OnMenu(RvKitMenu* menu, const wchar_t* path, void* context)
    {
        Menu built(menu);
        try
        {
            static_cast<Kit*>(context)->menuHandler(built, path);
        }
        catch (...)
        {
            built.Error(L"The program could not build this menu.");
        }
    }

    static void RVKIT_CALL OnCommand(Entry entry, const wchar_t* path, void* context)
    {
        Kit* self = static_cast<Kit*>(context);
        try
        {
            if (self->commandHandler)
                self->commandHandler(entry, path);
        }
        catch (...)
        {
        }
    }

    static void RVKIT_CALL OnKitEvent(int32_t event, uint32_t number, Entry entry,
                                      const wchar_t* text, void* context)
    {
        try
        {
            static_cast<Kit*>(context)->eventHandler(event, number, entry, text);
        }
        catch (...)
        {
        }
    }

    MenuHandler menuHandler;
    CommandHandler commandHandler;
    EventHandler eventHandler;
    RvKit* kit = nullptr;
};
} // namespace rivudezer

#endif // RIVUDEZER_KIT_HPP
