#include "companion/Companion.h"

#include "companion/Clipboard.h"
#include "companion/CommandLine.h"
#include "platform/TextFile.h"

#include <algorithm>
#include <vector>

namespace
{
std::wstring ExecutableFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;)
    {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size())
        {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

std::wstring FolderOf(const std::wstring& path)
{
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

const wchar_t* DefinitionFileName = L"RaVedozud.menu";
} // namespace

CompanionPaths PathsBesideExecutable()
{
    const std::wstring folder = ExecutableFolder();
    return {folder + DefinitionFileName, folder + L"RaVedozud.log"};
}

std::wstring WorkingCaption(const MenuEntry& entry)
{
    return entry.caption + L": working...";
}

std::wstring ResultCaption(const MenuEntry& entry, const std::wstring& value)
{
    return entry.caption + L": " + value;
}

Companion::Companion(const CompanionPaths& companionPaths)
    : paths(companionPaths), log(companionPaths.log),
      facts([this](const FactResult& result) { FactKnown(result); })
{
}

Companion::~Companion()
{
    // No callback runs once the kit has stopped; then the facts' worker, the
    // last to post, is joined (it is the last member), and the kit goes.
    if (kit)
        RvKitStop(kit.get(), RVKIT_INFINITE);
    facts.CancelAll();
}

int Companion::Run()
{
    RvKit* created = nullptr;
    if (RvKitCreate(OnMenu, OnCommand, this, &created) != RVKIT_OK)
        return 3;
    kit.reset(created);
    RvKitSetEventCallback(created, OnEvent);
    if (RvKitClaimInstance(created) == RVKIT_E_ALREADY_RUNNING)
        return 0;
    log.Write(L"started; menu definition " + paths.definition);
    const RvKitResult started = RvKitStart(created);
    if (started != RVKIT_OK)
    {
        log.Write(L"cannot open the shared sections (kit result " + std::to_wstring(started) +
                  L"); stopping");
        return 2;
    }
    RvKitWaitForStopRequest(created, RVKIT_INFINITE);
    RvKitStop(created, RVKIT_INFINITE);
    facts.CancelAll();
    log.Write(L"stopped");
    return 0;
}

void RVKIT_CALL Companion::OnMenu(RvKitMenu* menu, const wchar_t* path, void* context)
{
    static_cast<Companion*>(context)->BuildMenu(menu, path);
}

void RVKIT_CALL Companion::OnCommand(RvKitEntry entry, const wchar_t* path, void* context)
{
    static_cast<Companion*>(context)->RunCommand(entry, path);
}

void RVKIT_CALL Companion::OnEvent(int32_t event, uint32_t number, RvKitEntry entry,
                                   const wchar_t* text, void* context)
{
    static_cast<Companion*>(context)->LogEvent(event, number, entry, text);
}

void Companion::LogEvent(int32_t event, uint32_t number, RvKitEntry entry, const std::wstring& text)
{
    const std::wstring offset = std::to_wstring(number);
    switch (event)
    {
    case RVKIT_EVENT_UNKNOWN_REQUEST:
        log.Write(L"unrecognised request: " + text);
        return;
    case RVKIT_EVENT_PATH_TOO_LONG:
        log.Write(L"menu request with a path too long for the send section: " + text + L"...");
        return;
    case RVKIT_EVENT_MENU_TOO_LARGE:
        log.Write(L"menu reply: error status (too large for the receive section after " + offset +
                  L" entries)");
        return;
    case RVKIT_EVENT_MENU_LATE:
        log.Write(L"menu discarded: ready " + offset +
                  L" ms after the request, too late for the handler");
        return;
    case RVKIT_EVENT_COMMAND_IGNORED:
        // The kit names the entry (the top entry by its caption alone) when
        // the number is one of the menu's.
        if (entry != 0 || !text.empty())
            log.Write(L"command " + offset + L": \"" + text +
                      L"\" is not an item with an action; ignored");
        else
            log.Write(L"command " + offset +
                      L": no entry of the current menu has this number; ignored");
        return;
    case RVKIT_EVENT_COMMAND_AT_START:
        log.Write(L"command " + offset + L" was waiting from before the start; not run again");
        return;
    case RVKIT_EVENT_UNLOAD:
        log.Write(L"unload: the handler has let go of the link");
        return;
    case RVKIT_EVENT_WITHDRAWN:
        log.Write(std::wstring(number == 1 ? L"withdrew an update" : L"withdrew a menu reply") +
                  L" the handler did not take: " + text);
        return;
    case RVKIT_EVENT_UPDATE_SENT:
        log.Write(L"update reply:" + text);
        return;
    default:
        return;
    }
}

void Companion::BuildMenu(RvKitMenu* kitMenu, const std::wstring& path)
{
    log.Write(L"menu request: " + path);
    ReloadDefinitionIfChanged();
    facts.CancelAll();
    std::lock_guard<std::mutex> held(lock);
    ++generation;
    if (!definition)
    {
        RvKitMenuAnswerError(kitMenu, (L"RaVedozud: " + definitionError).c_str());
        log.Write(L"menu reply: error status (" + definitionError + L")");
        return;
    }

    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool folder =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    auto menu = std::make_unique<ShownMenu>();
    menu->generation = generation;
    menu->entries = folder ? EntriesForFolder(*definition) : EntriesForFile(*definition, path);
    RvKitMenuSetTitle(kitMenu, definition->title.c_str());
    menu->shown.push_back(ShownEntry{0, RVKIT_TOP, nullptr, definition->title});
    // The kit answers a menu too large with an error status, and says so in
    // an event.
    if (!AddEntries(kitMenu, RVKIT_TOP, menu->entries, *menu))
        return;
    log.Write(L"menu reply: " + std::to_wstring(menu->shown.size()) + L" entries");

    for (const ShownEntry& entry : menu->shown)
        if (entry.definition != nullptr && IsLiveAction(*entry.definition))
            facts.Submit(FactJob{generation, entry.offset,
                                 std::get<BuiltinAction>(entry.definition->action), path});
    menus.push_back(std::move(menu));
    while (menus.size() > KeptMenus)
        menus.pop_front();
}

bool Companion::AddEntries(RvKitMenu* kitMenu, RvKitEntry parent,
                           const std::vector<MenuEntry>& children, ShownMenu& menu)
{
    for (const MenuEntry& entry : children)
    {
        ShownEntry added{static_cast<int>(menu.shown.size()), 0, &entry, entry.caption};
        switch (entry.kind)
        {
        case MenuEntry::Kind::Separator:
            added.handle = RvKitMenuAddSeparator(kitMenu, parent);
            break;
        case MenuEntry::Kind::Submenu:
            added.handle = RvKitMenuAddSubmenu(kitMenu, parent, entry.caption.c_str());
            break;
        case MenuEntry::Kind::Item:
            if (IsLiveAction(entry))
                added.caption = WorkingCaption(entry);
            added.handle = RvKitMenuAddItem(kitMenu, parent, added.caption.c_str(),
                                            IsLiveAction(entry) ? 0 : 1);
            break;
        }
        if (added.handle == 0)
            return false;
        menu.shown.push_back(added);
        if (entry.kind == MenuEntry::Kind::Submenu &&
            !AddEntries(kitMenu, added.handle, entry.children, menu))
            return false;
    }
    return true;
}

void Companion::FactKnown(const FactResult& result)
{
    std::lock_guard<std::mutex> held(lock);
    if (menus.empty() || menus.back()->generation != result.generation)
        return;
    ShownMenu& menu = *menus.back();
    if (result.offset <= 0 || result.offset >= static_cast<int>(menu.shown.size()))
        return;
    ShownEntry& entry = menu.shown[static_cast<size_t>(result.offset)];
    entry.caption = ResultCaption(*entry.definition, result.fact.value);
    menu.known[result.offset] = result.fact;
    // A menu that has gone refuses the update (stale): nothing to do.
    RvKitUpdateEntry(kit.get(), entry.handle, entry.caption.c_str(), result.fact.ok ? 1 : 0);
}

void Companion::RunCommand(RvKitEntry handle, const std::wstring& path)
{
    // The entry's definition stays where it is after the lock: menus are
    // dropped only by BuildMenu, on the kit's thread, as this runs.
    ShownEntry entry;
    std::optional<FileFact> fact;
    {
        std::lock_guard<std::mutex> held(lock);
        const ShownMenu* from = nullptr;
        const ShownEntry* found = nullptr;
        for (auto menu = menus.rbegin(); menu != menus.rend() && found == nullptr; ++menu)
            for (const ShownEntry& candidate : (*menu)->shown)
                if (candidate.handle == handle && candidate.definition != nullptr)
                {
                    from = menu->get();
                    found = &candidate;
                    break;
                }
        if (found == nullptr)
        {
            log.Write(L"command for an entry of no menu kept; ignored");
            return;
        }
        entry = *found;
        auto known = from->known.find(entry.offset);
        if (known != from->known.end())
            fact = known->second;
    }
    const std::wstring prefix =
        L"command " + std::to_wstring(entry.offset) + L" \"" + entry.definition->caption + L"\": ";
    if (const RunAction* run = std::get_if<RunAction>(&entry.definition->action))
    {
        std::vector<std::wstring> arguments = run->arguments;
        arguments.push_back(path);
        StartedProgram started = StartProgram(run->program, arguments, FolderOf(path));
        if (started.started)
            log.Write(prefix + L"started process " + std::to_wstring(started.processId) + L": " +
                      started.commandLine);
        else
            log.Write(prefix + L"could not start " + started.application + L" (error " +
                      std::to_wstring(started.error) + L")");
        return;
    }
    if (!std::holds_alternative<BuiltinAction>(entry.definition->action))
    {
        log.Write(prefix + L"not an item with an action; ignored");
        return;
    }
    const BuiltinAction builtin = std::get<BuiltinAction>(entry.definition->action);
    if (builtin == BuiltinAction::CopyPath)
    {
        const bool copied = CopyTextToClipboard(path);
        log.Write(prefix + (copied ? L"copied to the clipboard: " : L"clipboard not available: ") +
                  path);
        return;
    }
    if (!fact)
    {
        log.Write(prefix + L"still being worked out for " + path);
        return;
    }
    const bool copied = fact->ok && CopyTextToClipboard(fact->detail);
    log.Write(prefix + fact->detail + L" for " + path +
              (copied ? L" (copied to the clipboard)" : L""));
}

void Companion::ReloadDefinitionIfChanged()
{
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetFileAttributesExW(paths.definition.c_str(), GetFileExInfoStandard, &attributes))
    {
        if (!definitionSeen && !definitionError.empty())
            return;
        definitionSeen = false;
        definition.reset();
        definitionError = L"the menu definition " + paths.definition + L" is missing";
        log.Write(definitionError);
        return;
    }
    if (definitionSeen && CompareFileTime(&attributes.ftLastWriteTime, &definitionStamp) == 0)
        return;
    definitionSeen = true;
    definitionStamp = attributes.ftLastWriteTime;

    std::wstring text;
    if (!ReadTextFile(paths.definition, text))
    {
        definition.reset();
        definitionError = L"cannot read the menu definition " + paths.definition;
        log.Write(definitionError);
        return;
    }
    DefinitionParse parsed = ParseMenuDefinition(text);
    if (!parsed.ok)
    {
        definition.reset();
        definitionError =
            std::wstring(DefinitionFileName) + L" " + DescribeDefinitionError(parsed.error);
        log.Write(L"menu definition rejected: " + definitionError);
        return;
    }
    definition = std::move(parsed.definition);
    definitionError.clear();
    log.Write(L"menu definition loaded: " + std::to_wstring(definition->sections.size()) +
              L" sections");
}
