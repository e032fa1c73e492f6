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
    WithdrawUnread(false);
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
        (written == Written::MenuReply && since < KitTimes::MenuReplyWatchMs))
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
        return;
    case KitRequest::Kind::Unload:
        if (atStart)
            return;
        // The handler reads nothing more on this link: a reply left in the
        // section would be taken by the next right-click.
        WithdrawUnread(true);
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

    if (request.kind == KitRequest::Kind::TruncatedMenu)
    {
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
            return;
        const int index = menu->CommandEntry(offset);
        if (index < 0)
            return;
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
            WithdrawUnread(false);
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
        written = Written::Update;
        writtenAt = now;
    }
}

void RvKit::WithdrawUnread(bool evenMenuReply)
{
    if (written == Written::Nothing || (written == Written::MenuReply && !evenMenuReply))
        return;
    if (!sections->ReceiveIsClear())
    {
        sections->Withdraw();
        ++statistics.withdrawn;
    }
    written = Written::Nothing;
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
