// rivudezer_kit.hpp: a thin C++17 layer over rivudezer_kit.h, compiled into
// the program (nothing of it crosses into the kit): the kit as an owning
// object, the callbacks as std::function, the menu, the request and the
// command as small classes. Every rule of rivudezer_kit.h holds as stated
// there: the handlers run on the kit's callback thread, the objects they are
// given are valid inside the handler alone, updates may be posted from any
// thread, and no lock of the program's is needed around the kit.
//
// An exception that a handler throws is caught here, on the kit's thread,
// and goes no further: a menu handler's becomes an error status, the others'
// are dropped. Construction throws std::runtime_error when the kit cannot be
// created.

#ifndef RIVUDEZER_KIT_HPP
#define RIVUDEZER_KIT_HPP

#include <rivudezer_kit.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace rivudezer
{
using Entry = RvKitEntry;
using Tag = uintptr_t;
constexpr Entry Top = RVKIT_TOP;

// What the handler asked for.
class Request
{
  public:
    explicit Request(const RvKitRequest* given) noexcept : request(given) {}

    std::wstring Path() const
    {
        const wchar_t* path = L"";
        RvKitRequestGetPath(request, &path);
        return path;
    }
    std::vector<std::wstring> Selection() const
    {
        uint32_t count = 0;
        uint32_t omitted = 0;
        std::vector<std::wstring> paths;
        RvKitRequestGetSelectionCount(request, &count, &omitted);
        for (uint32_t i = 0; i < count; ++i)
        {
            const wchar_t* path = L"";
            if (RvKitRequestGetSelectedPath(request, i, &path) == RVKIT_OK)
                paths.emplace_back(path);
        }
        return paths;
    }
    uint32_t TimeLeftMs() const
    {
        uint32_t left = 0;
        RvKitRequestGetTimeLeft(request, &left);
        return left;
    }
    Tag MenuTag() const
    {
        uintptr_t tag = 0;
        RvKitRequestGetMenuTag(request, &tag);
        return tag;
    }

  private:
    const RvKitRequest* request;
};

// The menu being built, inside the menu handler.
class Menu
{
  public:
    explicit Menu(RvKitMenu* building) noexcept : menu(building) {}

    RvKitResult Title(const wchar_t* caption) { return RvKitMenuSetTitle(menu, caption); }
    RvKitResult SetTag(Tag tag) { return RvKitMenuSetTag(menu, tag); }
    // 0 when the kit refuses the entry (the menu stays as it was).
    Entry Item(const wchar_t* caption, Tag tag, bool enabled = true, Entry parent = Top)
    {
        Entry entry = 0;
        RvKitMenuAddItem(menu, parent, caption, enabled ? RVKIT_ENTRY_ENABLED : 0u, tag, &entry);
        return entry;
    }
    Entry Submenu(const wchar_t* caption, Entry parent = Top)
    {
        Entry entry = 0;
        RvKitMenuAddSubmenu(menu, parent, caption, RVKIT_ENTRY_ENABLED, 0, &entry);
        return entry;
    }
    RvKitResult Separator(Entry parent = Top) { return RvKitMenuAddSeparator(menu, parent); }
    RvKitResult Icon(Entry entry, const wchar_t* file, int32_t index)
    {
        return RvKitMenuSetIcon(menu, entry, file, index);
    }
    RvKitResult Busy() { return RvKitMenuAnswerBusy(menu); }
    RvKitResult Error(const wchar_t* text) { return RvKitMenuAnswerError(menu, text); }

  private:
    RvKitMenu* menu;
};

// The entry the user picked, inside the command handler.
class Command
{
  public:
    explicit Command(const RvKitCommand* picked) noexcept : command(picked) {}

    Tag GetTag() const
    {
        uintptr_t tag = 0;
        RvKitCommandGetTag(command, &tag);
        return tag;
    }
    Request MenuRequest() const
    {
        const RvKitRequest* request = nullptr;
        RvKitCommandGetRequest(command, &request);
        return Request(request);
    }

  private:
    const RvKitCommand* command;
};

class Kit
{
  public:
    using MenuHandler = std::function<void(Menu& menu, const Request& request)>;
    using CommandHandler = std::function<void(const Command& command)>;
    using ClosedHandler = std::function<void(const Request& request)>;
    using EventHandler = std::function<void(const RvKitEvent& event)>;

    // RvKitHandleCommandLine: true when the command line was --stop or
    // --uninstall (exit with exitCode then).
    static bool HandleCommandLine(uint32_t& exitCode, uint32_t* installer = nullptr)
    {
        uint32_t found = RVKIT_INSTALLER_NONE;
        if (RvKitHandleCommandLine(nullptr, &found, &exitCode) != RVKIT_OK)
            return false;
        if (installer != nullptr)
            *installer = found;
        return found != RVKIT_INSTALLER_NONE;
    }

    Kit(MenuHandler onMenu, CommandHandler onCommand, ClosedHandler onClosed = nullptr,
        EventHandler onEvent = nullptr, const wchar_t* programName = nullptr)
        : menuHandler(std::move(onMenu)), commandHandler(std::move(onCommand)),
          closedHandler(std::move(onClosed)), eventHandler(std::move(onEvent))
    {
        RvKitOptions options{};
        options.size = sizeof(options);
        options.onMenu = OnMenu;
        options.onCommand = OnCommand;
        options.onMenuClosed = OnClosed;
        options.onEvent = eventHandler ? OnEvent : nullptr;
        options.context = this;
        options.programName = programName;
        if (RvKitCreate(&options, &kit) != RVKIT_OK)
            throw std::runtime_error("the companion kit could not be created");
    }
    ~Kit() { RvKitDestroy(kit); }
    Kit(const Kit&) = delete;
    Kit& operator=(const Kit&) = delete;

    RvKitResult ClaimInstance() { return RvKitClaimInstance(kit); }
    RvKitResult Start() { return RvKitStart(kit); }
    RvKitResult Stop(uint32_t timeoutMs = RVKIT_INFINITE) { return RvKitStop(kit, timeoutMs); }
    bool WaitForStopRequest(uint32_t timeoutMs = RVKIT_INFINITE)
    {
        return RvKitWaitForStopRequest(kit, timeoutMs) == RVKIT_OK;
    }
    // caption null keeps it; enabled given sets the state.
    RvKitResult Update(Entry entry, const wchar_t* caption, bool enabled)
    {
        return RvKitUpdateEntry(kit, entry, caption, enabled ? RVKIT_ENTRY_ENABLED : 0u,
                                RVKIT_ENTRY_ENABLED);
    }
    RvKit* Handle() const noexcept { return kit; }

  private:
    static void RVKIT_CALL OnMenu(RvKitMenu* menu, const RvKitRequest* request, void* context)
    {
        Menu built(menu);
        try
        {
            static_cast<Kit*>(context)->menuHandler(built, Request(request));
        }
        catch (...)
        {
            built.Error(L"The program could not build this menu.");
        }
    }

    static void RVKIT_CALL OnCommand(const RvKitCommand* command, void* context)
    {
        Kit* self = static_cast<Kit*>(context);
        try
        {
            if (self->commandHandler)
                self->commandHandler(Command(command));
        }
        catch (...)
        {
        }
    }

    static void RVKIT_CALL OnClosed(const RvKitRequest* request, void* context)
    {
        Kit* self = static_cast<Kit*>(context);
        try
        {
            if (self->closedHandler)
                self->closedHandler(Request(request));
        }
        catch (...)
        {
        }
    }

    static void RVKIT_CALL OnEvent(const RvKitEvent* event, void* context)
    {
        try
        {
            static_cast<Kit*>(context)->eventHandler(*event);
        }
        catch (...)
        {
        }
    }

    MenuHandler menuHandler;
    CommandHandler commandHandler;
    ClosedHandler closedHandler;
    EventHandler eventHandler;
    RvKit* kit = nullptr;
};
} // namespace rivudezer

#endif // RIVUDEZER_KIT_HPP
