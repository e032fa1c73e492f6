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
        // A length equal to the buffer size means the path was cut off, so the buffer doubles,
        // from 260 to 520 and on, until the path fits.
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

std::wstring ResultCaption(const std::wstring& caption, const std::wstring& value)
{
    return caption + L": " + value;
}

Companion::Companion(const CompanionPaths& companionPaths)
    : paths(companionPaths), log(companionPaths.log),
      facts([this](const FactResult& result) { FactKnown(result); })
{
}

Companion::~Companion()
{
    // The worker goes first (it is the last member): it posts to the kit.
    facts.CancelAll();
}

int Companion::Run()
{
    RvKitOptions options{};
    options.size = sizeof(options);
    options.onMenu = OnMenu;
    options.onCommand = OnCommand;
    options.onEvent = OnEvent;
    options.context = this;
    options.programName = L"RaVedozud";
    RvKit* created = nullptr;
    if (RvKitCreate(&options, &created) != RVKIT_OK)
        return 3;
    kit.reset(created);
    if (RvKitClaimInstance(created) == RVKIT_E_ALREADY_RUNNING)
        return 0;
    log.Write(L"started; menu definition " + paths.definition);
    const RvKitResult started = RvKitStart(created);
    if (started != RVKIT_OK)
    {
        uint32_t systemError = 0;
        RvKitGetLastError(nullptr, &systemError);
        log.Write(L"cannot open the shared sections (" + std::wstring(RvKitResultText(started)) +
                  L", system error " + std::to_wstring(systemError) + L"); stopping");
        return 2;
    }
    RvKitWaitForStopRequest(created, RVKIT_INFINITE);
    RvKitStop(created, RVKIT_INFINITE);
    facts.CancelAll();
    log.Write(L"stopped");
    return 0;
}

void RVKIT_CALL Companion::OnMenu(RvKitMenu* menu, const RvKitRequest* request, void* context)
{
    static_cast<Companion*>(context)->BuildMenu(menu, request);
}

void RVKIT_CALL Companion::OnCommand(const RvKitCommand* command, void* context)
{
    static_cast<Companion*>(context)->RunCommand(command);
}

void RVKIT_CALL Companion::OnEvent(const RvKitEvent* event, void* context)
{
    static_cast<Companion*>(context)->LogEvent(*event);
}

void Companion::LogEvent(const RvKitEvent& event)
{
    const std::wstring number = std::to_wstring(event.number);
    const std::wstring text = event.text;
    switch (event.kind)
    {
    case RVKIT_EVENT_UNKNOWN_REQUEST:
        log.Write(L"unrecognised request: " + text);
        return;
    case RVKIT_EVENT_PATH_TOO_LONG:
        log.Write(L"menu request with a path too long for the send section: " + text + L"...");
        return;
    case RVKIT_EVENT_MENU_TOO_LARGE:
        log.Write(L"menu reply: sent with the " + number +
                  L" entries that fit the receive section; the rest left out");
        return;
    case RVKIT_EVENT_MENU_LATE:
        log.Write(L"menu discarded: ready " + number +
                  L" ms after the request, too late for the handler");
        return;
    case RVKIT_EVENT_MENU_SUPERSEDED:
        log.Write(L"menu discarded: a newer request came before its reply was written");
        return;
    case RVKIT_EVENT_REPLY_NOT_WRITTEN:
        log.Write(L"reply not written: " + text);
        return;
    case RVKIT_EVENT_COMMAND_IGNORED:
        log.Write(L"command " + number + L": " +
                  (text.empty() ? std::wstring(L"names no item with an action")
                                : L"\"" + text + L"\" is not an item with an action") +
                  L"; ignored");
        return;
    case RVKIT_EVENT_COMMAND_AT_START:
        log.Write(L"command " + number + L" was waiting from before the start; not run again");
        return;
    case RVKIT_EVENT_UNLOAD:
        log.Write(L"unload: the handler has let go of the link");
        return;
    case RVKIT_EVENT_WITHDRAWN:
        log.Write(
            std::wstring(event.number == 1 ? L"withdrew an update" : L"withdrew a menu reply") +
            L" the handler did not take: " + text);
        return;
    case RVKIT_EVENT_UPDATE_SENT:
        log.Write(L"update reply:" + text);
        return;
    case RVKIT_EVENT_LEFTOVERS_CLEARED:
        log.Write(L"cleared what a companion that ended midway left: " + text);
        return;
    case RVKIT_EVENT_ABANDONED_WRITE:
        log.Write(L"a host left its write of the send section unfinished; read past it");
        return;
    case RVKIT_EVENT_OLDER_WRITER:
        log.Write(event.number == 1 ? L"an older copy of the handler writes: looking often"
                                    : L"no older copy of the handler seen for a while");
        return;
    default:
        return;
    }
}

void Companion::BuildMenu(RvKitMenu* kitMenu, const RvKitRequest* request)
{
    const wchar_t* given = L"";
    RvKitRequestGetPath(request, &given);
    const std::wstring path = given;
    uint32_t count = 0;
    uint32_t omitted = 0;
    RvKitRequestGetSelectionCount(request, &count, &omitted);
    log.Write(L"menu request: " + path);
    if (count > 1 || omitted > 0)
    {
        log.Write(L"selection of " + std::to_wstring(count + omitted) + L" items" +
                  (omitted > 0 ? L" (" + std::to_wstring(omitted) + L" left out by the handler)"
                               : std::wstring()));
        for (uint32_t i = 0; i < count; ++i)
        {
            const wchar_t* selected = L"";
            if (RvKitRequestGetSelectedPath(request, i, &selected) == RVKIT_OK)
                log.Write(L"  selected: " + std::wstring(selected));
        }
    }
    ReloadDefinitionIfChanged();
    facts.CancelMenus();
    if (definition == nullptr)
    {
        RvKitMenuAnswerError(kitMenu, (L"RaVedozud: " + definitionError).c_str());
        log.Write(L"menu reply: error status (" + definitionError + L")");
        return;
    }

    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool folder =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    RvKitMenuSetTitle(kitMenu, definition->title.c_str());
    uintptr_t offset = 0;
    AddEntries(kitMenu, RVKIT_TOP,
               folder ? EntriesForFolder(*definition) : EntriesForFile(*definition, path), path,
               offset);
    log.Write(L"menu reply built");
}

bool Companion::AddEntries(RvKitMenu* kitMenu, RvKitEntry parent,
                           const std::vector<const MenuEntry*>& children, const std::wstring& path,
                           uintptr_t& offset)
{
    for (const MenuEntry* entry : children)
    {
        const uintptr_t tag = (entry->number << 16) | ++offset;
        RvKitEntry added = 0;
        RvKitResult result = RVKIT_OK;
        switch (entry->kind)
        {
        case MenuEntry::Kind::Separator:
            result = RvKitMenuAddSeparator(kitMenu, parent);
            break;
        case MenuEntry::Kind::Submenu:
            result = RvKitMenuAddSubmenu(kitMenu, parent, entry->caption.c_str(),
                                         RVKIT_ENTRY_ENABLED, tag, &added);
            break;
        case MenuEntry::Kind::Item:
            result = RvKitMenuAddItem(
                kitMenu, parent,
                (IsLiveAction(*entry) ? WorkingCaption(*entry) : entry->caption).c_str(),
                IsLiveAction(*entry) ? 0u : RVKIT_ENTRY_ENABLED, tag, &added);
            break;
        }
        if (result != RVKIT_OK)
            return false;
        if (added != 0 && !entry->iconFile.empty())
            RvKitMenuSetIcon(kitMenu, added, entry->iconFile.c_str(), entry->iconIndex);
        if (entry->kind == MenuEntry::Kind::Item && IsLiveAction(*entry))
            facts.Submit(
                FactJob{added, std::get<BuiltinAction>(entry->action), path, entry->caption});
        if (entry->kind == MenuEntry::Kind::Submenu)
        {
            std::vector<const MenuEntry*> below;
            for (const MenuEntry& child : entry->children)
                below.push_back(&child);
            if (!AddEntries(kitMenu, added, below, path, offset))
                return false;
        }
    }
    return true;
}

void Companion::FactKnown(const FactResult& result)
{
    const FactJob& job = result.job;
    if (job.entry != 0)
    {
        // A menu that has closed refuses the update: nothing to do.
        RvKitUpdateEntry(kit.get(), job.entry,
                         ResultCaption(job.caption, result.fact.value).c_str(),
                         result.fact.ok ? RVKIT_ENTRY_ENABLED : 0u, RVKIT_ENTRY_ENABLED);
        return;
    }
    const bool copied = result.fact.ok && CopyTextToClipboard(result.fact.detail);
    log.Write(job.caption + result.fact.detail + L" for " + job.path +
              (copied ? L" (copied to the clipboard)" : L""));
}

void Companion::RunCommand(const RvKitCommand* command)
{
    uintptr_t tag = 0;
    const RvKitRequest* request = nullptr;
    uint32_t count = 0;
    uint32_t omitted = 0;
    if (RvKitCommandGetTag(command, &tag) != RVKIT_OK || tag == 0 ||
        RvKitCommandGetRequest(command, &request) != RVKIT_OK ||
        RvKitRequestGetSelectionCount(request, &count, &omitted) != RVKIT_OK)
        return;
    // The tag is the entry's number and offset; its definition stays while
    // the companion runs.
    const uintptr_t number = tag >> 16;
    if (number == 0 || number > numbered.size())
        return;
    const MenuEntry& entry = *numbered[number - 1];
    std::vector<std::wstring> selected;
    for (uint32_t i = 0; i < count; ++i)
    {
        const wchar_t* path = L"";
        if (RvKitRequestGetSelectedPath(request, i, &path) == RVKIT_OK)
            selected.emplace_back(path);
    }
    if (selected.empty())
        return;
    const std::wstring prefix =
        L"command " + std::to_wstring(tag & 0xFFFF) + L" \"" + entry.caption + L"\": ";
    if (const RunAction* run = std::get_if<RunAction>(&entry.action))
    {
        // Once for every selected item, as the host's own verbs do.
        for (const std::wstring& path : selected)
        {
            std::vector<std::wstring> arguments = run->arguments;
            arguments.push_back(path);
            StartedProgram started = StartProgram(run->program, arguments, FolderOf(path));
            if (started.started)
                log.Write(prefix + L"started process " + std::to_wstring(started.processId) +
                          L": " + started.commandLine);
            else
                log.Write(prefix + L"could not start " + started.application + L" (error " +
                          std::to_wstring(started.error) + L")");
        }
        return;
    }
    if (!std::holds_alternative<BuiltinAction>(entry.action))
    {
        log.Write(prefix + L"not an item with an action; ignored");
        return;
    }
    const BuiltinAction builtin = std::get<BuiltinAction>(entry.action);
    if (builtin == BuiltinAction::CopyPath)
    {
        std::wstring text;
        for (const std::wstring& path : selected)
            text += (text.empty() ? L"" : L"\r\n") + path;
        const bool copied = CopyTextToClipboard(text);
        log.Write(prefix + (copied ? L"copied to the clipboard: " : L"clipboard not available: ") +
                  text);
        return;
    }
    // Worked out again off this thread, for the file the menu was for.
    facts.Submit(FactJob{0, builtin, selected[0], prefix});
}

void Companion::ReloadDefinitionIfChanged()
{
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetFileAttributesExW(paths.definition.c_str(), GetFileExInfoStandard, &attributes))
    {
        if (!definitionSeen && !definitionError.empty())
            return;
        definitionSeen = false;
        definition = nullptr;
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
        definition = nullptr;
        definitionError = L"cannot read the menu definition " + paths.definition;
        log.Write(definitionError);
        return;
    }
    DefinitionParse parsed = ParseMenuDefinition(text);
    if (!parsed.ok)
    {
        definition = nullptr;
        definitionError =
            std::wstring(DefinitionFileName) + L" " + DescribeDefinitionError(parsed.error);
        log.Write(L"menu definition rejected: " + definitionError);
        return;
    }
    definitions.push_back(std::move(parsed.definition));
    definition = &definitions.back();
    // Numbered once, in place: the tags of every later menu name them.
    std::vector<MenuEntry*> walk;
    for (MenuSection& section : definitions.back().sections)
        for (MenuEntry& entry : section.entries)
            walk.push_back(&entry);
    while (!walk.empty())
    {
        MenuEntry* entry = walk.back();
        walk.pop_back();
        numbered.push_back(entry);
        entry->number = numbered.size();
        for (MenuEntry& child : entry->children)
            walk.push_back(&child);
    }
    definitionError.clear();
    log.Write(L"menu definition loaded: " + std::to_wstring(definition->sections.size()) +
              L" sections");
}
