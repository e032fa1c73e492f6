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
        Handle(ParseKitRequest(text), text, atStart, GetTickCount64());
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

void RvKit::Handle(const KitRequest& request, const std::wstring& text, bool atStart, ULONGLONG now)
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
        if (atStart)
            Event(RVKIT_EVENT_COMMAND_AT_START, request.offset, 0, L"");
        else
            HandleCommand(request.offset);
        return;
    case KitRequest::Kind::Unload:
        if (atStart)
            return;
        Event(RVKIT_EVENT_UNLOAD, 0, 0, L"");
        // The handler reads nothing more on this link: a reply left in the
        // section would be taken by the next right-click.
        WithdrawUnread(true, L"the handler unloaded");
        EndUpdates();
        return;
    case KitRequest::Kind::Unknown:
        if (!atStart)
            Event(RVKIT_EVENT_UNKNOWN_REQUEST, 0, 0, text);
        return;
    case KitRequest::Kind::Empty:
    case KitRequest::Kind::Acknowledgement:
        return;
    }
}

void RvKit::HandleMenuRequest(const KitRequest& request, ULONGLONG seenAt)
{
    ++statistics.menuRequests;
    auto built = std::make_shared<ServedMenu>(nextSerial, request.path);
    built->SetConversation(sections->Conversation());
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
        Event(RVKIT_EVENT_PATH_TOO_LONG, 0, 0, request.path);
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
    bool tooLarge = false;
    uint32_t entries = 0;
    {
        KitLock held(lock);
        tooLarge = built->TooLarge() && built->GetAnswer() == ServedMenu::Answer::Tree;
        entries = static_cast<uint32_t>(built->Size() - 1);
        reply = built->FirstReply();
        if (built->GetAnswer() != ServedMenu::Answer::Tree)
            updatesWanted = false;
    }
    if (tooLarge)
        Event(RVKIT_EVENT_MENU_TOO_LARGE, entries, 0, L"");
    const ULONGLONG deadline = seenAt + KitTimes::MenuReplyLimitMs;
    if (GetTickCount64() > deadline)
    {
        // Too late for the handler's wait: written now, it would be taken as
        // the answer to the next request.
        ++statistics.lateMenus;
        EndUpdates();
        Event(RVKIT_EVENT_MENU_LATE, static_cast<uint32_t>(GetTickCount64() - seenAt), 0, L"");
        return;
    }
    pendingReply = PendingReply{std::move(reply), deadline, built};
}

void RvKit::HandleCommand(unsigned offset)
{
    // A current handler says which menu the command comes from; otherwise it
    // is the menu answered last.
    const LONG conversation = sections->HeldConversation();
    RvKitEntry entry = 0;
    std::wstring text;
    bool reported = false;
    {
        KitLock held(lock);
        const ServedMenu* from = nullptr;
        for (auto it = answered.rbegin(); it != answered.rend() && from == nullptr; ++it)
            if (conversation == 0 || (*it)->Conversation() == conversation)
                from = it->get();
        const int index = from != nullptr ? from->CommandEntry(offset) : -1;
        const int named = from != nullptr ? from->EntryAtOffset(offset) : -1;
        reported = index >= 0;
        if (named >= 0)
        {
            // The top entry was never handed out: it is named by its caption.
            entry = named > 0 ? from->HandleOf(static_cast<size_t>(named)) : 0;
            text = reported ? from->Path() : from->GivenCaption(named);
        }
    }
    if (!reported)
    {
        Event(RVKIT_EVENT_COMMAND_IGNORED, offset, entry, text);
        return;
    }
    if (commandCallback == nullptr)
        return;
    ++statistics.commands;
    try
    {
        commandCallback(entry, text.c_str(), context);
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
            pendingReply.reset();
            EndUpdates();
            return;
        }
        if (sections->WriteReply(pendingReply->text))
        {
            ++statistics.menuReplies;
            written = Written::MenuReply;
            writtenAt = now;
            KitLock held(lock);
            answered.push_back(pendingReply->menu);
            if (answered.size() > KitTimes::AnsweredMenus)
                answered.pop_front();
        }
        pendingReply.reset();
        return;
    }

    if (!menuShown)
        return;
    std::wstring update;
    std::wstring sentText;
    std::vector<int> sent;
    {
        KitLock held(lock);
        if (!updatesWanted || !menu)
            return;
        update = menu->TakeUpdateReply(&sent);
        for (int index : sent)
            sentText += L" " + std::to_wstring(menu->OffsetOf(index)) + L" \"" +
                        menu->GivenCaption(index) + L"\"";
    }
    if (!update.empty() && sections->WriteReply(update))
    {
        ++statistics.updateReplies;
        written = Written::Update;
        writtenAt = now;
        Event(RVKIT_EVENT_UPDATE_SENT, static_cast<uint32_t>(sent.size()), 0, sentText);
    }
}

void RvKit::WithdrawUnread(bool evenMenuReply, const wchar_t* why)
{
    if (written == Written::Nothing || (written != Written::Update && !evenMenuReply))
        return;
    const bool update = written == Written::Update;
    written = Written::Nothing;
    if (sections->ReceiveIsClear())
        return;
    sections->Withdraw();
    ++statistics.withdrawn;
    Event(RVKIT_EVENT_WITHDRAWN, update ? 1 : 0, 0, why);
}

void RvKit::Event(int32_t event, uint32_t number, RvKitEntry entry, const std::wstring& text)
{
    if (eventCallback == nullptr)
        return;
    try
    {
        eventCallback(event, number, entry, text.c_str(), context);
    }
    catch (...)
    {
    }
}

RvKitResult RvKit::SetEventCallback(RvKitEventCallback callback)
{
    if (thread)
        return RVKIT_E_STATE;
    eventCallback = callback;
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
