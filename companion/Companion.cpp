/*
 * Polls the shared sections for requests, builds menus from the definition file and carries out
 * the picked commands. Run deals with the request found at the start, then calls Step after each
 * PollMs wait: it reads a request, takes in finished facts and may write one reply. Replies are
 * not written where they are made: they wait in pendingMenuReply, or as offsets in pendingUpdates,
 * until TakeTurn finds the receive section free. The generation ties facts to the menu they were
 * worked out for, so StartNewGeneration must run before menu is replaced.
 */
#include "companion/Companion.h"
#include "protocol/Protocol.h"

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

std::wstring FileNameOf(const std::wstring& path)
{
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

const wchar_t* DefinitionFileName = L"RaVedozud.menu";
} // namespace

CompanionPaths PathsBesideExecutable()
{
    const std::wstring folder = ExecutableFolder();
    return {folder + DefinitionFileName, folder + L"RaVedozud.log"};
}

Companion::Companion(const CompanionPaths& companionPaths)
    : paths(companionPaths), log(companionPaths.log)
{
}

int Companion::Run(HANDLE stopEvent)
{
    if (!sections.IsOpen())
    {
        log.Write(L"cannot open the shared sections (error " + std::to_wstring(GetLastError()) +
                  L"); stopping");
        return 2;
    }
    log.Write(L"started; menu definition " + paths.definition);
    ReloadDefinitionIfChanged();

    // A request already waiting when the companion comes up is a menu
    // request that the handler wrote right after starting it. Any other text
    // there was handled by an earlier run and is not acted on again.
    bool changing = true;
    std::wstring initial;
    for (int attempt = 0; attempt < 50 && changing; ++attempt)
        initial = sections.ReadRequest(changing);
    // Remembered even if it is not acted on, so that the first Step does not take the same text
    // for a new request.
    lastRequest = initial;
    Handle(ParseRequest(initial), initial, true);

    // The wait is also the pause between polls, so a stop takes effect between two steps and not
    // inside one.
    while (WaitForSingleObject(stopEvent, PollMs) == WAIT_TIMEOUT)
        Step();

    facts.CancelAll();
    WithdrawUnreadReply(L"stopping", false);
    log.Write(L"stopped");
    return 0;
}

void Companion::Step()
{
    bool changing = false;
    std::wstring text = sections.ReadRequest(changing);
    // A request counts as new when its text differs from the last one read. Acknowledgements are
    // remembered too, so the same menu request sent again after an "ACK" is answered again. A text
    // still changing is left for a later poll.
    if (!changing && text != lastRequest)
    {
        lastRequest = text;
        Handle(ParseRequest(text), text, false);
    }
    CollectFacts();
    TakeTurn();
}

void Companion::Handle(const Request& request, const std::wstring& text, bool atStart)
{
    switch (request.kind)
    {
    case Request::Kind::Empty:
    case Request::Kind::Acknowledgement:
        // Nothing to do for an acknowledgement: TakeTurn learns from the cleared receive section
        // that the reply was taken.
        return;
    case Request::Kind::MenuRequest:
        HandleMenuRequest(request.path);
        return;
    case Request::Kind::TruncatedMenuRequest:
        log.Write(L"menu request with a path too long for the send section: " + request.path +
                  L"...");
        StartNewGeneration();
        // Otherwise a later command would be looked up in the previous file's menu.
        haveMenu = false;
        pendingMenuReply =
            StatusReply(L"RaVedozud cannot offer a menu for this file: its path is longer than "
                        L"the 1202 characters a menu request can carry.");
        return;
    case Request::Kind::Command:
        if (atStart)
        {
            log.Write(L"command " + std::to_wstring(request.offset) +
                      L" was waiting from before the start; not run again");
            return;
        }
        HandleCommand(request.offset);
        return;
    case Request::Kind::Unload:
        if (atStart)
            return;
        log.Write(L"unload: the handler has let go of the link");
        // menu and haveMenu are kept, so a command that arrives after the unload still finds its
        // entry.
        StartNewGeneration();
        pendingMenuReply.reset();
        // The handler reads nothing more on this link; a reply left in the
        // section would be taken by the next right-click.
        WithdrawUnreadReply(L"the handler unloaded", true);
        return;
    case Request::Kind::Unknown:
        if (!atStart)
            log.Write(L"unrecognised request: " + text);
        return;
    }
}

void Companion::StartNewGeneration()
{
    // Results already finished or just cancelled carry the old number, and CollectFacts drops
    // them. The queued offsets go as well, since they name entries of the old menu.
    ++generation;
    facts.CancelAll();
    pendingUpdates.clear();
}

void Companion::HandleMenuRequest(const std::wstring& path)
{
    log.Write(L"menu request: " + path);
    ReloadDefinitionIfChanged();
    StartNewGeneration();
    // An offset has a meaning only within one menu; a kept fact could be given out for another
    // file.
    knownFacts.clear();
    if (!definition)
    {
        haveMenu = false;
        pendingMenuReply = StatusReply(L"RaVedozud: " + definitionError);
        log.Write(L"menu reply: error status (" + definitionError + L")");
        return;
    }

    const DWORD attributes = GetFileAttributesW(path.c_str());
    // The first test is needed because INVALID_FILE_ATTRIBUTES has every bit set, the directory
    // bit included. A path whose attributes cannot be read is treated as a file.
    const bool folder =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    menu = ShownMenu(path, definition->title,
                     folder ? EntriesForFolder(*definition) : EntriesForFile(*definition, path));
    haveMenu = true;
    std::wstring reply = FirstReply(menu);
    // A length equal to ReceiveUnits is refused too, so an accepted reply is at least one unit
    // shorter. The status reply replaces the whole menu, hence haveMenu is cleared and no facts
    // are submitted.
    if (reply.size() >= ReceiveUnits)
    {
        haveMenu = false;
        pendingMenuReply = StatusReply(
            L"RaVedozud: the menu for " + FileNameOf(path) + L" is too large for Explorer (" +
            std::to_wstring(reply.size()) + L" characters; a reply holds at most 4095).");
        log.Write(L"menu reply: error status (reply of " + std::to_wstring(reply.size()) +
                  L" units is too long)");
        return;
    }
    pendingMenuReply = reply;
    log.Write(L"menu reply: " + std::to_wstring(menu.Entries().size()) + L" entries");

    // The menu reply does not wait for these facts; they follow as updates. std::get throws for
    // any other kind of action, so IsLiveAction must hold only for built-in ones.
    for (const ShownEntry& entry : menu.Entries())
        if (entry.definition != nullptr && IsLiveAction(*entry.definition))
            facts.Submit(FactJob{generation, entry.offset,
                                 std::get<BuiltinAction>(entry.definition->action), path});
}

void Companion::HandleCommand(unsigned offset)
{
    // The offset comes from outside, so it is checked in steps: a current menu, an entry at that
    // offset, and an item with a definition. RunEntry relies on this and uses the definition
    // unchecked.
    const ShownEntry* entry = haveMenu ? menu.AtOffset(static_cast<int>(offset)) : nullptr;
    if (entry == nullptr)
    {
        log.Write(L"command " + std::to_wstring(offset) +
                  L": no entry of the current menu has this number; ignored");
        return;
    }
    if (entry->definition == nullptr || entry->definition->kind != MenuEntry::Kind::Item)
    {
        log.Write(L"command " + std::to_wstring(offset) + L": \"" + entry->caption +
                  L"\" is not an item with an action; ignored");
        return;
    }
    RunEntry(*entry);
}

void Companion::RunEntry(const ShownEntry& entry)
{
    const std::wstring& path = menu.Path();
    const std::wstring prefix =
        L"command " + std::to_wstring(entry.offset) + L" \"" + entry.definition->caption + L"\": ";
    if (const RunAction* run = std::get_if<RunAction>(&entry.definition->action))
    {
        // A copy, so that the selected path is added for this run only and does not pile up in the
        // definition.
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
    const BuiltinAction builtin = std::get<BuiltinAction>(entry.definition->action);
    if (builtin == BuiltinAction::CopyPath)
    {
        const bool copied = CopyTextToClipboard(path);
        log.Write(prefix + (copied ? L"copied to the clipboard: " : L"clipboard not available: ") +
                  path);
        return;
    }
    // Picking a live entry starts no work: it uses the fact that CollectFacts stored, or only logs
    // that there is none yet. A failed fact is logged but not copied.
    auto fact = knownFacts.find(entry.offset);
    if (fact == knownFacts.end())
    {
        log.Write(prefix + L"still being worked out for " + path);
        return;
    }
    const bool copied = fact->second.ok && CopyTextToClipboard(fact->second.detail);
    log.Write(prefix + fact->second.detail + L" for " + path +
              (copied ? L" (copied to the clipboard)" : L""));
}

// Called only before the first request and at the start of a menu request, which then replaces
// menu or clears haveMenu. No entry is therefore used after the definition it was built from has
// been reloaded.
void Companion::ReloadDefinitionIfChanged()
{
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetFileAttributesExW(paths.definition.c_str(), GetFileExInfoStandard, &attributes))
    {
        // A missing file is logged once: the next check finds definitionSeen false and the error
        // already set. With definitionSeen false, a file that comes back is loaded even if its
        // time is the old one.
        if (!definitionSeen && !definitionError.empty())
            return;
        definitionSeen = false;
        definition.reset();
        definitionError = L"the menu definition " + paths.definition + L" is missing";
        log.Write(definitionError);
        return;
    }
    // Tests for a different time, not a later one, so putting back an older copy also causes a
    // reload.
    if (definitionSeen && CompareFileTime(&attributes.ftLastWriteTime, &definitionStamp) == 0)
        return;
    definitionSeen = true;
    // Stored before reading and parsing, so a rejected file is not tried again until its time
    // changes; definitionError stays to answer menu requests meanwhile.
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

void Companion::CollectFacts()
{
    for (FactResult& result : facts.TakeResults())
    {
        // The offset of an older result could now belong to a different entry.
        if (result.generation != generation || !haveMenu)
            continue;
        ShownEntry* entry = menu.AtOffset(result.offset);
        if (entry == nullptr || entry->definition == nullptr)
            continue;
        entry->caption = ShownMenu::ResultCaption(*entry->definition, result.fact.value);
        entry->enabled = result.fact.ok;
        knownFacts[result.offset] = result.fact;
        // Each offset is queued once. The caption is read from menu when the update is built, so
        // several facts finished while waiting go out in one reply.
        if (std::find(pendingUpdates.begin(), pendingUpdates.end(), result.offset) ==
            pendingUpdates.end())
            pendingUpdates.push_back(result.offset);
    }
}

void Companion::TakeTurn()
{
    const ULONGLONG now = GetTickCount64();
    if (awaitingAck)
    {
        // The handler clears the whole section before it sends "ACK"; seeing
        // it clear at two polls in a row means the clearing is over.
        if (sections.ReceiveIsClear())
        {
            // The second clear poll ends the wait and falls through, so the next reply can go out
            // in this same turn. A poll that is not clear starts the count again.
            if (++clearPolls >= 2)
                awaitingAck = false;
        }
        else
        {
            clearPolls = 0;
            // Only updates are withdrawn for age; a menu reply may still have a handler waiting
            // for it. Once an update is withdrawn, awaitingAck is false and a queued reply can
            // follow at once.
            if (lastWriteWasUpdate && now - writtenAt >= UpdateWithdrawMs)
                WithdrawUnreadReply(L"the menu it was meant for has closed", false);
        }
        if (awaitingAck)
            return;
    }
    // Checked even when no acknowledgement is awaited, since an earlier run may have left a reply
    // in the section.
    if (!sections.ReceiveIsClear())
        return;

    std::wstring reply;
    if (pendingMenuReply)
    {
        reply = std::move(*pendingMenuReply);
        // Moving the text out leaves the optional set, so without the reset the next turn would
        // send a reply again.
        pendingMenuReply.reset();
        lastWriteWasUpdate = false;
    }
    else if (!pendingUpdates.empty())
    {
        reply = UpdateReply(menu, pendingUpdates);
        std::wstring changed;
        for (int offset : pendingUpdates)
        {
            // Not null: CollectFacts queues only offsets it has found in menu, and the list is
            // emptied before menu is replaced.
            const ShownEntry* entry = menu.AtOffset(offset);
            changed += L" " + std::to_wstring(offset) + L" \"" + entry->caption + L"\"";
        }
        log.Write(L"update reply:" + changed);
        pendingUpdates.clear();
        lastWriteWasUpdate = true;
    }
    else
    {
        return;
    }
    sections.WriteReply(reply);
    awaitingAck = true;
    clearPolls = 0;
    writtenAt = now;
}

void Companion::WithdrawUnreadReply(const wchar_t* why, bool evenMenuReply)
{
    // A section that is already clear means the handler has taken the reply. awaitingAck then
    // stays set, and TakeTurn ends the wait by its two clear polls.
    if (!awaitingAck || (!lastWriteWasUpdate && !evenMenuReply) || sections.ReceiveIsClear())
        return;
    sections.Withdraw();
    awaitingAck = false;
    log.Write(std::wstring(lastWriteWasUpdate ? L"withdrew an update" : L"withdrew a menu reply") +
              L" the handler did not take: " + why);
}
