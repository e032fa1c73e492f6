#include "kit/Kit.h"

#include "kit/KitText.h"

#include <exception>

RvKit::RvKit(RvKitMenuCallback onMenu, RvKitCommandCallback onCommand, void* callbackContext)
    : menuCallback(onMenu), commandCallback(onCommand), context(callbackContext)
{
}

RvKit::~RvKit()
{
    Stop(INFINITE);
    ReleaseInstance();
}

RvKitResult RvKit::Start()
{
    if (thread)
        return RVKIT_E_STATE;
    sections = std::make_unique<KitSections>();
    if (!sections->IsOpen())
    {
        sections.reset();
        return RVKIT_E_SECTIONS;
    }
    stopEvent.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stopEvent)
        return RVKIT_E_RESOURCES;
    reader = SendReader();
    started = false;
    pendingReply.reset();
    written = Written::Nothing;
    menuShown = false;
    DWORD id = 0;
    thread.Reset(CreateThread(nullptr, 0, ThreadMain, this, 0, &id));
    if (!thread)
        return RVKIT_E_RESOURCES;
    return RVKIT_OK;
}

RvKitResult RvKit::Stop(DWORD timeoutMs)
{
    if (!thread)
        return RVKIT_OK;
    if (OnKitThread())
        return RVKIT_E_WRONG_THREAD;
    SetEvent(stopEvent.Get());
    if (WaitForSingleObject(thread.Get(), timeoutMs) != WAIT_OBJECT_0)
        return RVKIT_E_TIMEOUT;
    thread.Reset();
    stopEvent.Reset();
    sections.reset();
    return RVKIT_OK;
}

DWORD WINAPI RvKit::ThreadMain(void* self)
{
    RvKit* kit = static_cast<RvKit*>(self);
    kit->threadId.store(GetCurrentThreadId());
    try
    {
        kit->Serve();
    }
    catch (...)
    {
        // Out of memory: the kit stops serving; the handler shows its
        // placeholder, as for a companion that does not answer.
    }
    kit->threadId.store(0);
    return 0;
}

void RvKit::Serve()
{
    for (;;)
    {
        bool busy = false;
        Look(busy);
        const DWORD wait = busy ? KitTimes::BusyLookMs : KitTimes::IdleLookMs;
        if (WaitForSingleObject(stopEvent.Get(), wait) != WAIT_TIMEOUT)
            break;
    }
    // Nobody will take an update now; a menu reply stays for the handler.
    WithdrawUnread(false, L"stopping");
    KitLock held(lock);
    updatesWanted = false;
    if (menu)
        menu->DropChanges();
}

void RvKit::Look(bool& busy)
{
    ++statistics.looks;
    std::wstring text;
    const SendReader::Result read = reader.Read(*sections, text);
    if (read == SendReader::Result::New)
    {
        if (!text.empty())
            ++(reader.LastWasExact() ? statistics.exactReads : statistics.doubleReads);
        // Whatever was pending answers a request that is no longer there.
        pendingReply.reset();
        const bool atStart = !started;
        started = true;
        Handle(ParseKitRequest(text), atStart, GetTickCount64());
    }
    TakeTurn(GetTickCount64());

    busy = read == SendReader::Result::InProgress || pendingReply.has_value();
    const ULONGLONG since = GetTickCount64() - writtenAt;
    if (written == Written::Update ||
        (written != Written::Nothing && since < KitTimes::MenuReplyWatchMs))
        busy = true;
    if (!busy && written == Written::Nothing && menuShown)
    {
        KitLock held(lock);
        busy = updatesWanted && menu && menu->HasChanges();
    }
}

void RvKit::Handle(const KitRequest& request, bool atStart, ULONGLONG now)
{
    switch (request.kind)
    {
    case KitRequest::Kind::Menu:
    case KitRequest::Kind::TruncatedMenu:
        // A menu request waiting at the start is the one the handler started
        // the program for.
        HandleMenuRequest(request, now);
        return;
    case KitRequest::Kind::Command:
        // A command found at the start was handled by the run before.
        if (!atStart)
            HandleCommand(request.offset);
        else
            Tell(L"command " + std::to_wstring(request.offset) +
                 L" was waiting from before the start; not run again");
        return;
    case KitRequest::Kind::Unload:
        if (atStart)
            return;
        // The handler reads nothing more on this link: a reply left in the
        // section would be taken by the next right-click.
        Tell(L"unload: the handler has let go of the link");
        WithdrawUnread(true, L"the handler unloaded");
        EndUpdates();
        return;
    case KitRequest::Kind::Empty:
    case KitRequest::Kind::Acknowledgement:
    case KitRequest::Kind::Unknown:
        return;
    }
}

void RvKit::HandleMenuRequest(const KitRequest& request, ULONGLONG seenAt)
{
    ++statistics.menuRequests;
    auto built = std::make_shared<ServedMenu>(nextSerial, request.path);
    {
        KitLock held(lock);
        nextSerial = static_cast<uint16_t>(nextSerial == 0xFFFF ? 1 : nextSerial + 1);
        if (menu)
            menu->DropChanges();
        menu = built;
        updatesWanted = true;
    }
    menuShown = false;
    if (written == Written::MenuReply)
        written = Written::EarlierMenuReply;

    if (request.kind == KitRequest::Kind::TruncatedMenu)
    {
        Tell(L"menu request with a path too long for the send section: answered with an error "
             L"status");
        built->AnswerError(L"There is no menu for this file: its path is longer than the 1202 "
                           L"characters a menu request can carry.");
    }
    else
    {
        RvKitMenu building{this, built.get()};
        try
        {
            menuCallback(&building, request.path.c_str(), context);
        }
        catch (...)
        {
            // A callback must not throw; one that does gets no menu.
            KitLock held(lock);
            built->AnswerError(L"The program could not build this menu.");
        }
    }

    std::wstring reply;
    bool tree = false;
    {
        KitLock held(lock);
        reply = built->FirstReply();
        tree = built->GetAnswer() == ServedMenu::Answer::Tree;
        if (!tree)
            updatesWanted = false;
    }
    const ULONGLONG deadline = seenAt + KitTimes::MenuReplyLimitMs;
    if (GetTickCount64() > deadline)
    {
        // Too late for the handler's wait: written now, it would be taken as
        // the answer to the next request.
        ++statistics.lateMenus;
        Tell(L"menu discarded: the menu callback returned " +
             std::to_wstring(GetTickCount64() - seenAt) +
             L" ms after the request, too late for the handler's wait");
        EndUpdates();
        return;
    }
    pendingReply = PendingReply{std::move(reply), deadline, true};
}

void RvKit::HandleCommand(unsigned offset)
{
    RvKitEntry entry = 0;
    std::wstring path;
    {
        KitLock held(lock);
        if (!menu)
        {
            Tell(L"command " + std::to_wstring(offset) + L": no menu served yet; ignored");
            return;
        }
        const int index = menu->CommandEntry(offset);
        if (index < 0)
        {
            Tell(L"command " + std::to_wstring(offset) +
                 L": no item of the menu served has this number; ignored");
            return;
        }
        entry = menu->HandleOf(static_cast<size_t>(index));
        path = menu->Path();
    }
    if (commandCallback == nullptr)
        return;
    ++statistics.commands;
    try
    {
        commandCallback(entry, path.c_str(), context);
    }
    catch (...)
    {
    }
}

void RvKit::TakeTurn(ULONGLONG now)
{
    if (written != Written::Nothing)
    {
        if (sections->ReceiveIsClear())
        {
            // The handler took it: it cleared the section (and sends "ACK").
            if (written == Written::MenuReply)
                menuShown = true;
            written = Written::Nothing;
        }
        else if (written == Written::Update && now - writtenAt >= KitTimes::UpdateWithdrawMs)
        {
            // Nobody takes updates for that menu: it has closed.
            WithdrawUnread(false, L"the menu it was meant for has closed");
            EndUpdates();
            return;
        }
        else
        {
            return;
        }
    }
    if (!sections->ReceiveIsClear())
        return;

    if (pendingReply)
    {
        if (now > pendingReply->deadline)
        {
            ++statistics.lateMenus;
            Tell(L"menu discarded: the section was not free before the handler's wait ended");
            pendingReply.reset();
            EndUpdates();
            return;
        }
        if (sections->WriteReply(pendingReply->text))
        {
            ++statistics.menuReplies;
            written = Written::MenuReply;
            writtenAt = now;
        }
        pendingReply.reset();
        return;
    }

    if (!menuShown)
        return;
    std::wstring update;
    {
        KitLock held(lock);
        if (!updatesWanted || !menu)
            return;
        update = menu->TakeUpdateReply();
    }
    if (!update.empty() && sections->WriteReply(update))
    {
        ++statistics.updateReplies;
        size_t items = 0;
        for (size_t at = update.find(L"<item "); at != std::wstring::npos;
             at = update.find(L"<item ", at + 1))
            ++items;
        Tell(L"update reply: " + std::to_wstring(items) + (items == 1 ? L" entry" : L" entries"));
        written = Written::Update;
        writtenAt = now;
    }
}

void RvKit::WithdrawUnread(bool evenMenuReply, const wchar_t* why)
{
    if (written == Written::Nothing || (written != Written::Update && !evenMenuReply))
        return;
    if (!sections->ReceiveIsClear())
    {
        sections->Withdraw();
        ++statistics.withdrawn;
        Tell(std::wstring(written == Written::Update ? L"withdrew an update"
                                                     : L"withdrew a menu reply") +
             L" the handler did not take: " + why);
    }
    written = Written::Nothing;
}

void RvKit::Tell(const std::wstring& line)
{
    if (diagnosticCallback == nullptr)
        return;
    try
    {
        diagnosticCallback(line.c_str(), diagnosticContext);
    }
    catch (...)
    {
    }
}

RvKitResult RvKit::SetDiagnosticCallback(RvKitDiagnosticCallback callback, void* callbackContext)
{
    if (thread)
        return RVKIT_E_STATE;
    diagnosticCallback = callback;
    diagnosticContext = callbackContext;
    return RVKIT_OK;
}

void RvKit::EndUpdates()
{
    KitLock held(lock);
    updatesWanted = false;
    if (menu)
        menu->DropChanges();
}

RvKitResult RvKit::Update(RvKitEntry entry, const wchar_t* caption, int32_t enabled)
{
    std::wstring copied;
    if (caption != nullptr)
        copied = caption;
    KitLock held(lock);
    if (!menu)
        return RVKIT_E_STALE;
    const int index = menu->IndexOf(entry);
    if (index < 0)
        return RVKIT_E_STALE;
    if (!menu->IsUpdatable(index))
        return RVKIT_E_INVALID;
    if (!updatesWanted)
        return RVKIT_E_STALE;
    menu->Update(index, caption != nullptr ? &copied : nullptr, enabled);
    return RVKIT_OK;
}
