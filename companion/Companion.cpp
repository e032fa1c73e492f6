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

Companion::Companion(const CompanionPaths& paths) : paths_(paths), log_(paths.log) {}

int Companion::Run(HANDLE stopEvent)
{
    if (!sections_.IsOpen())
    {
        log_.Write(L"cannot open the shared sections (error " + std::to_wstring(GetLastError()) +
                   L"); stopping");
        return 2;
    }
    log_.Write(L"started; menu definition " + paths_.definition);
    ReloadDefinitionIfChanged();

    // A request already waiting when the companion comes up is a menu
    // request that the handler wrote right after starting it. Any other text
    // there was handled by an earlier run and is not acted on again.
    bool changing = true;
    std::wstring initial;
    for (int attempt = 0; attempt < 50 && changing; ++attempt)
        initial = sections_.ReadRequest(changing);
    lastRequest_ = initial;
    Handle(ParseRequest(initial), initial, true);

    while (WaitForSingleObject(stopEvent, PollMs) == WAIT_TIMEOUT)
        Step();

    facts_.CancelAll();
    WithdrawUnreadReply(L"stopping", false);
    log_.Write(L"stopped");
    return 0;
}

void Companion::Step()
{
    bool changing = false;
    std::wstring text = sections_.ReadRequest(changing);
    if (!changing && text != lastRequest_)
    {
        lastRequest_ = text;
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
        return;
    case Request::Kind::MenuRequest:
        HandleMenuRequest(request.path);
        return;
    case Request::Kind::TruncatedMenuRequest:
        log_.Write(L"menu request with a path too long for the send section: " + request.path +
                   L"...");
        StartNewGeneration();
        haveMenu_ = false;
        pendingMenuReply_ =
            StatusReply(L"RaVedozud cannot offer a menu for this file: its path is longer than "
                        L"the 1202 characters a menu request can carry.");
        return;
    case Request::Kind::Command:
        if (atStart)
        {
            log_.Write(L"command " + std::to_wstring(request.offset) +
                       L" was waiting from before the start; not run again");
            return;
        }
        HandleCommand(request.offset);
        return;
    case Request::Kind::Unload:
        if (atStart)
            return;
        log_.Write(L"unload: the handler has let go of the link");
        StartNewGeneration();
        pendingMenuReply_.reset();
        // The handler reads nothing more on this link; a reply left in the
        // section would be taken by the next right-click.
        WithdrawUnreadReply(L"the handler unloaded", true);
        return;
    case Request::Kind::Unknown:
        if (!atStart)
            log_.Write(L"unrecognised request: " + text);
        return;
    }
}

void Companion::StartNewGeneration()
{
    ++generation_;
    facts_.CancelAll();
    pendingUpdates_.clear();
}

void Companion::HandleMenuRequest(const std::wstring& path)
{
    log_.Write(L"menu request: " + path);
    ReloadDefinitionIfChanged();
    StartNewGeneration();
    knownFacts_.clear();
    if (!definition_)
    {
        haveMenu_ = false;
        pendingMenuReply_ = StatusReply(L"RaVedozud: " + definitionError_);
        log_.Write(L"menu reply: error status (" + definitionError_ + L")");
        return;
    }

    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool folder =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    menu_ = ShownMenu(path, definition_->title,
                      folder ? EntriesForFolder(*definition_) : EntriesForFile(*definition_, path));
    haveMenu_ = true;
    std::wstring reply = FirstReply(menu_);
    if (reply.size() >= ReceiveUnits)
    {
        haveMenu_ = false;
        pendingMenuReply_ = StatusReply(
            L"RaVedozud: the menu for " + FileNameOf(path) + L" is too large for Explorer (" +
            std::to_wstring(reply.size()) + L" characters; a reply holds at most 4095).");
        log_.Write(L"menu reply: error status (reply of " + std::to_wstring(reply.size()) +
                   L" units is too long)");
        return;
    }
    pendingMenuReply_ = reply;
    log_.Write(L"menu reply: " + std::to_wstring(menu_.Entries().size()) + L" entries");

    for (const ShownEntry& entry : menu_.Entries())
        if (entry.definition != nullptr && IsLiveAction(*entry.definition))
            facts_.Submit(FactJob{generation_, entry.offset,
                                  std::get<BuiltinAction>(entry.definition->action), path});
}

void Companion::HandleCommand(unsigned offset)
{
    const ShownEntry* entry = haveMenu_ ? menu_.AtOffset(static_cast<int>(offset)) : nullptr;
    if (entry == nullptr)
    {
        log_.Write(L"command " + std::to_wstring(offset) +
                   L": no entry of the current menu has this number; ignored");
        return;
    }
    if (entry->definition == nullptr || entry->definition->kind != MenuEntry::Kind::Item)
    {
        log_.Write(L"command " + std::to_wstring(offset) + L": \"" + entry->caption +
                   L"\" is not an item with an action; ignored");
        return;
    }
    RunEntry(*entry);
}

void Companion::RunEntry(const ShownEntry& entry)
{
    const std::wstring& path = menu_.Path();
    const std::wstring prefix =
        L"command " + std::to_wstring(entry.offset) + L" \"" + entry.definition->caption + L"\": ";
    if (const RunAction* run = std::get_if<RunAction>(&entry.definition->action))
    {
        std::vector<std::wstring> arguments = run->arguments;
        arguments.push_back(path);
        StartedProgram started = StartProgram(run->program, arguments, FolderOf(path));
        if (started.started)
            log_.Write(prefix + L"started process " + std::to_wstring(started.processId) + L": " +
                       started.commandLine);
        else
            log_.Write(prefix + L"could not start " + started.application + L" (error " +
                       std::to_wstring(started.error) + L")");
        return;
    }
    const BuiltinAction builtin = std::get<BuiltinAction>(entry.definition->action);
    if (builtin == BuiltinAction::CopyPath)
    {
        const bool copied = CopyTextToClipboard(path);
        log_.Write(prefix + (copied ? L"copied to the clipboard: " : L"clipboard not available: ") +
                   path);
        return;
    }
    auto fact = knownFacts_.find(entry.offset);
    if (fact == knownFacts_.end())
    {
        log_.Write(prefix + L"still being worked out for " + path);
        return;
    }
    const bool copied = fact->second.ok && CopyTextToClipboard(fact->second.detail);
    log_.Write(prefix + fact->second.detail + L" for " + path +
               (copied ? L" (copied to the clipboard)" : L""));
}

void Companion::ReloadDefinitionIfChanged()
{
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetFileAttributesExW(paths_.definition.c_str(), GetFileExInfoStandard, &attributes))
    {
        if (!definitionSeen_ && !definitionError_.empty())
            return;
        definitionSeen_ = false;
        definition_.reset();
        definitionError_ = L"the menu definition " + paths_.definition + L" is missing";
        log_.Write(definitionError_);
        return;
    }
    if (definitionSeen_ && CompareFileTime(&attributes.ftLastWriteTime, &definitionStamp_) == 0)
        return;
    definitionSeen_ = true;
    definitionStamp_ = attributes.ftLastWriteTime;

    std::wstring text;
    if (!ReadTextFile(paths_.definition, text))
    {
        definition_.reset();
        definitionError_ = L"cannot read the menu definition " + paths_.definition;
        log_.Write(definitionError_);
        return;
    }
    DefinitionParse parsed = ParseMenuDefinition(text);
    if (!parsed.ok)
    {
        definition_.reset();
        definitionError_ =
            std::wstring(DefinitionFileName) + L" " + DescribeDefinitionError(parsed.error);
        log_.Write(L"menu definition rejected: " + definitionError_);
        return;
    }
    definition_ = std::move(parsed.definition);
    definitionError_.clear();
    log_.Write(L"menu definition loaded: " + std::to_wstring(definition_->sections.size()) +
               L" sections");
}

void Companion::CollectFacts()
{
    for (FactResult& result : facts_.TakeResults())
    {
        if (result.generation != generation_ || !haveMenu_)
            continue;
        ShownEntry* entry = menu_.AtOffset(result.offset);
        if (entry == nullptr || entry->definition == nullptr)
            continue;
        entry->caption = ShownMenu::ResultCaption(*entry->definition, result.fact.value);
        entry->enabled = result.fact.ok;
        knownFacts_[result.offset] = result.fact;
        if (std::find(pendingUpdates_.begin(), pendingUpdates_.end(), result.offset) ==
            pendingUpdates_.end())
            pendingUpdates_.push_back(result.offset);
    }
}

void Companion::TakeTurn()
{
    const ULONGLONG now = GetTickCount64();
    if (awaitingAck_)
    {
        // The handler clears the whole section before it sends "ACK"; seeing
        // it clear at two polls in a row means the clearing is over.
        if (sections_.ReceiveIsClear())
        {
            if (++clearPolls_ >= 2)
                awaitingAck_ = false;
        }
        else
        {
            clearPolls_ = 0;
            if (lastWriteWasUpdate_ && now - writtenAt_ >= UpdateWithdrawMs)
                WithdrawUnreadReply(L"the menu it was meant for has closed", false);
        }
        if (awaitingAck_)
            return;
    }
    if (!sections_.ReceiveIsClear())
        return;

    std::wstring reply;
    if (pendingMenuReply_)
    {
        reply = std::move(*pendingMenuReply_);
        pendingMenuReply_.reset();
        lastWriteWasUpdate_ = false;
    }
    else if (!pendingUpdates_.empty())
    {
        reply = UpdateReply(menu_, pendingUpdates_);
        std::wstring changed;
        for (int offset : pendingUpdates_)
        {
            const ShownEntry* entry = menu_.AtOffset(offset);
            changed += L" " + std::to_wstring(offset) + L" \"" + entry->caption + L"\"";
        }
        log_.Write(L"update reply:" + changed);
        pendingUpdates_.clear();
        lastWriteWasUpdate_ = true;
    }
    else
    {
        return;
    }
    sections_.WriteReply(reply);
    awaitingAck_ = true;
    clearPolls_ = 0;
    writtenAt_ = now;
}

void Companion::WithdrawUnreadReply(const wchar_t* why, bool evenMenuReply)
{
    if (!awaitingAck_ || (!lastWriteWasUpdate_ && !evenMenuReply) || sections_.ReceiveIsClear())
        return;
    sections_.Withdraw();
    awaitingAck_ = false;
    log_.Write(
        std::wstring(lastWriteWasUpdate_ ? L"withdrew an update" : L"withdrew a menu reply") +
        L" the handler did not take: " + why);
}
