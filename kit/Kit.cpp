#include "kit/Kit.h"

#include "kit/KitText.h"
#include "protocol/CompanionState.h"
#include "protocol/Protocol.h"
#include "protocol/TurnSection.h"
#include "protocol/Wakeups.h"

#include <algorithm>
#include <atomic>
#include <cwchar>

namespace rvkit
{
namespace
{
constexpr LONG AllFeatures = CompanionFeatureNamesAnsweredRequest |
                             CompanionFeatureCommandsOfEarlierMenus |
                             CompanionFeatureTakesSelection | CompanionFeatureSignals;

// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, which the platform documents for
// Windows 10 1803 and later and older headers lack.
constexpr DWORD HighResolutionTimer = 0x00000002;

ULONGLONG Left(ULONGLONG deadline, ULONGLONG now)
{
    return deadline > now ? deadline - now : 0;
}

// The serial of a new menu, the high half of its entries' handles: counted
// for the whole process, not for each kit, so that an entry a worker still
// holds from a kit the program destroyed is never taken for the entry in the
// same place of a later kit's menu. 1 to 0x7FFFFFFE: no handle is 0 or
// RVKIT_TOP.
uint32_t NextMenuSerial()
{
    static std::atomic<uint32_t> counted{0};
    return counted.fetch_add(1) % 0x7FFFFFFEu + 1;
}

// When a menu reply the handler has not read is taken back: it has given up
// on the request by then.
ULONGLONG UnreadReplyWithdrawnAt(const MenuRequest& request)
{
    return request.writtenAt + ReplyLimitOf(static_cast<LONG>(request.origin)) +
           KitTimes::UnreadReplyWithdrawMs;
}
} // namespace

Kit::Kit(const RvKitOptions& options)
    : onMenu(options.onMenu), onCommand(options.onCommand), onMenuClosed(options.onMenuClosed),
      onEvent(options.onEvent), context(options.context),
      programName(options.programName != nullptr ? options.programName : L"The program"),
      stopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      wake(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      destroying(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
}

Kit::~Kit()
{
    Stop(INFINITE);
    instance.Release();
}

void Kit::LeaveCall()
{
    if (--calls == 0)
        SetEvent(callsDone.Get());
}

void Kit::WaitForCalls()
{
    // Every call in flight is short (none waits for anything but a
    // WaitForStopRequest, which destroying ends).
    while (calls.load() != 0)
    {
        ResetEvent(callsDone.Get());
        if (calls.load() == 0)
            break;
        WaitForSingleObject(callsDone.Get(), 10);
    }
}

int32_t Kit::WaitForStopRequest(DWORD timeoutMs)
{
    const HANDLE request = instance.StopRequest();
    if (request == nullptr)
        return RVKIT_E_STATE;
    HANDLE both[] = {request, destroying.Get()};
    const DWORD waited = WaitForMultipleObjects(2, both, FALSE, timeoutMs);
    if (waited == WAIT_OBJECT_0)
        return RVKIT_OK;
    return waited == WAIT_TIMEOUT ? RVKIT_E_TIMEOUT : RVKIT_E_STATE;
}

int32_t Kit::Start(DWORD& systemError)
{
    std::lock_guard<std::mutex> held(lifecycle);
    if (reader || callbacks)
        return RVKIT_E_STATE;
    auto opened = std::make_unique<KitSections>();
    if (!opened->IsOpen())
    {
        systemError = opened->OpenError();
        return RVKIT_E_SECTIONS;
    }
    if (!stopEvent || !wake || !destroying || !callsDone)
        return RVKIT_E_RESOURCES;
    ResetEvent(stopEvent.Get());
    {
        std::lock_guard<std::mutex> queue(queueLock);
        jobs.clear();
        readerDone = false;
    }
    sections = std::move(opened);
    // The instance is this process's alone: whatever a companion that ended
    // without finishing left in the receive section blocks every reply
    // until it is cleared (the handler clears only complete replies).
    if (instance.StopRequest() != nullptr && !sections->ReceiveIsClear())
    {
        sections->Withdraw();
        Event(RVKIT_EVENT_LEFTOVERS_CLEARED, 0, 0, L"the receive section");
    }
    sections->PublishState(AllFeatures);
    sendReader = SendReader();
    started = false;
    requested.reset();
    shown.reset();
    writtenMenu.reset();
    written = Written::Nothing;
    unseenAcknowledgementAt = 0;
    olderWriterUntil = 0;
    checkedHolder = 0;
    callbacks.Reset(CreateThread(nullptr, 0, CallbackMain, this, 0, nullptr));
    if (callbacks)
        reader.Reset(CreateThread(nullptr, 0, ReaderMain, this, 0, nullptr));
    if (!reader)
    {
        systemError = GetLastError();
        {
            std::lock_guard<std::mutex> queue(queueLock);
            readerDone = true;
        }
        queued.notify_all();
        if (callbacks)
            WaitForSingleObject(callbacks.Get(), INFINITE);
        callbacks.Reset();
        sections->WithdrawState();
        sections.reset();
        return RVKIT_E_RESOURCES;
    }
    return RVKIT_OK;
}

int32_t Kit::Stop(DWORD timeoutMs)
{
    if (OnCallbackThread())
        return RVKIT_E_WRONG_THREAD;
    std::lock_guard<std::mutex> held(lifecycle);
    if (!reader && !callbacks)
        return RVKIT_OK;
    const ULONGLONG deadline =
        timeoutMs == INFINITE ? ~0ull : GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
    SetEvent(stopEvent.Get());
    if (reader)
    {
        // The reader waits for nothing of the program's: it ends within a
        // look.
        if (WaitForSingleObject(reader.Get(), INFINITE) != WAIT_OBJECT_0)
            return RVKIT_E_TIMEOUT;
        reader.Reset();
        sections->WithdrawState();
    }
    const ULONGLONG now = GetTickCount64();
    const DWORD left = timeoutMs == INFINITE ? INFINITE : static_cast<DWORD>(Left(deadline, now));
    if (WaitForSingleObject(callbacks.Get(), left) != WAIT_OBJECT_0)
        return RVKIT_E_TIMEOUT;
    callbacks.Reset();
    sections.reset();
    return RVKIT_OK;
}

DWORD WINAPI Kit::ReaderMain(void* self)
{
    Kit* kit = static_cast<Kit*>(self);
    try
    {
        kit->Read();
    }
    catch (...)
    {
        // Out of memory: the kit stops reading; the handler shows its
        // placeholder, as for a companion that does not answer.
    }
    {
        std::lock_guard<std::mutex> queue(kit->queueLock);
        kit->readerDone = true;
    }
    kit->queued.notify_all();
    return 0;
}

void Kit::Read()
{
    // Waits time out at the system timer's tick, 15.6 ms on Windows unless
    // a program asks for finer: the short looks are timed by a timer of high
    // resolution where the system has one (Windows 10 1803 and later), which
    // changes the timer of no other program.
    const KitHandle fastTimer(CreateWaitableTimerExW(nullptr, nullptr, HighResolutionTimer,
                                                     TIMER_MODIFY_STATE | SYNCHRONIZE));
    Look(GetTickCount64());
    for (;;)
    {
        const ULONGLONG now = GetTickCount64();
        DWORD wait = NextWait(now);
        lookFast = wait <= KitTimes::FastLookMs;
        const HANDLE sendWritten = sections->SendWritten();
        HANDLE handles[4] = {stopEvent.Get(), wake.Get(), sendWritten, nullptr};
        DWORD count = sendWritten != nullptr ? 3 : 2;
        if (lookFast && wait != 0 && fastTimer)
        {
            LARGE_INTEGER due{};
            due.QuadPart = -static_cast<LONGLONG>(wait) * 10000; // relative, in 100 ns
            if (SetWaitableTimer(fastTimer.Get(), &due, 0, nullptr, nullptr, FALSE))
            {
                handles[count++] = fastTimer.Get();
                // The timer ends the wait; the timeout only bounds it.
                wait += KitTimes::FastLookMs;
            }
        }
        const DWORD waited = WaitForMultipleObjects(count, handles, FALSE, wait);
        if (waited == WAIT_OBJECT_0)
            break;
        if (sendWritten != nullptr && waited == WAIT_OBJECT_0 + 2)
            ++statistics.wakeups;
        else if (lookFast && waited != WAIT_OBJECT_0 + 1)
            ++statistics.fastLooks;
        Look(GetTickCount64());
    }
    // Nobody will take an update now; a menu reply stays for the handler.
    WithdrawUnread(false, L"the kit is stopping");
    EndMenu(requested);
    EndMenu(shown);
    std::shared_ptr<ServedMenu> last;
    {
        AcquireSRWLockShared(&lock);
        last = current;
        ReleaseSRWLockShared(&lock);
    }
    EndMenu(last);
}

DWORD Kit::NextWait(ULONGLONG now) const
{
    const bool fast = now < olderWriterUntil || inProgress || checkedHolderOlder;
    ULONGLONG wait = fast ? KitTimes::FastLookMs : KitTimes::IdleLookMs;
    if (written == Written::Update)
        wait = std::min(wait, Left(writtenAt + KitTimes::UpdateWithdrawMs, now));
    if (written == Written::MenuReply && writtenMenu)
        wait = std::min(wait, Left(UnreadReplyWithdrawnAt(writtenMenu->Request()), now));
    // Once the deadline has passed, the callback's return wakes the reader.
    if (requested && now <= requested->Request().deadline)
        wait = std::min(wait, requested->Request().deadline - now + 1);
    if (unseenAcknowledgementAt != 0)
        wait = std::min(wait, Left(unseenAcknowledgementAt, now));
    return static_cast<DWORD>(wait);
}

void Kit::NoteOlderWriter(ULONGLONG now)
{
    if (now >= olderWriterUntil)
        Event(RVKIT_EVENT_OLDER_WRITER, 1, 0, L"");
    olderWriterUntil = now + KitTimes::OlderWriterWatchMs;
}

bool Kit::TurnHeldByOlderWriter()
{
    const DWORD holder = sections->TurnHolder();
    if (holder == 0)
        return false;
    if (holder != checkedHolder)
    {
        // A copy of the DLL that signals has made its wake-up events as it
        // set up; one that does not has none.
        wchar_t name[WakeupNameUnits];
        WakeupEventName(ReplyWrittenEventPrefix, holder, name);
        KitHandle event(OpenEventW(SYNCHRONIZE, FALSE, name));
        checkedHolder = holder;
        checkedHolderOlder = !event;
    }
    return checkedHolderOlder;
}

void Kit::Look(ULONGLONG now)
{
    ++statistics.looks;
    if (olderWriterUntil != 0 && now >= olderWriterUntil)
    {
        olderWriterUntil = 0;
        Event(RVKIT_EVENT_OLDER_WRITER, 0, 0, L"");
    }
    if (!TurnHeldByOlderWriter())
        checkedHolderOlder = false;
    else
        NoteOlderWriter(now);

    SendReading reading;
    const SendReader::Result read = sendReader.Read(*sections, reading, now);
    inProgress = read == SendReader::Result::InProgress;
    if (sendReader.TakeAbandonedNotice())
        Event(RVKIT_EVENT_ABANDONED_WRITE, 0, 0, L"");
    if (sendReader.SawOlderWriter())
        NoteOlderWriter(now);
    if (read == SendReader::Result::New)
    {
        unseenAcknowledgementAt = 0;
        if (reading.exact)
            sections->Seen(reading.sequence);
        if (!reading.text.empty())
            ++(reading.exact ? statistics.exactReads : statistics.standingReads);
        const bool atStart = !started;
        started = true;
        Handle(reading, atStart, now);
    }
    else if (read == SendReader::Result::Unchanged && unseenAcknowledgementAt != 0 &&
             now >= unseenAcknowledgementAt)
    {
        // The handler took the reply and the request stands again: its
        // acknowledgement came and went between two looks, and the same
        // request was sent again.
        unseenAcknowledgementAt = 0;
        if (sendReader.LastText() == answeredText)
        {
            reading.text = answeredText;
            ++statistics.standingReads;
            Handle(reading, false, now);
        }
    }
    TakeTurn(GetTickCount64());
}

void Kit::Handle(const SendReading& reading, bool atStart, ULONGLONG now)
{
    const KitRequest request = ParseKitRequest(reading.text);
    if (request.kind == KitRequest::Kind::Acknowledgement)
        return;
    const bool menuRequest =
        request.kind == KitRequest::Kind::Menu || request.kind == KitRequest::Kind::TruncatedMenu;
    MenuRequest details;
    if (menuRequest)
        details = DetailsOf(reading, request, now);
    // The same request again (the same path and selection, as many items
    // left out: a second right-click on the same items): the menu built for
    // it answers the latest write, in that write's time.
    const auto same = [&](const std::shared_ptr<ServedMenu>& menu) {
        return menu && request.kind == KitRequest::Kind::Menu &&
               menu->Request().path == details.path &&
               menu->Request().selection == details.selection &&
               menu->Request().omitted == details.omitted;
    };
    const auto answerLatest = [&](const std::shared_ptr<ServedMenu>& menu) {
        AcquireSRWLockExclusive(&lock);
        MenuRequest& pending = menu->Request();
        pending.sequence = details.sequence;
        pending.conversation = details.conversation;
        pending.origin = details.origin;
        pending.writtenAt = details.writtenAt;
        pending.deadline = details.deadline;
        ReleaseSRWLockExclusive(&lock);
    };
    // Its reply waits unread: the handler takes it at once.
    if (written == Written::MenuReply && same(writtenMenu) && !sections->ReceiveIsClear())
    {
        answerLatest(writtenMenu);
        return;
    }
    // Its reply is not written yet: the same menu answers it.
    if (same(requested))
    {
        answerLatest(requested);
        return;
    }
    // Anything else but an acknowledgement means that the handler no longer
    // waits for the pending reply.
    if (requested)
    {
        ++statistics.supersededMenus;
        Event(RVKIT_EVENT_MENU_SUPERSEDED, 0, 0, L"");
        EndMenu(requested);
        requested.reset();
    }
    switch (request.kind)
    {
    case KitRequest::Kind::Menu:
    case KitRequest::Kind::TruncatedMenu:
        NewMenu(std::move(details), request.kind == KitRequest::Kind::TruncatedMenu, now);
        return;
    case KitRequest::Kind::Command:
        if (atStart)
            Event(RVKIT_EVENT_COMMAND_AT_START, request.offset, 0, L"");
        else
            Command(request.offset, reading);
        return;
    case KitRequest::Kind::Unload:
        if (atStart)
            return;
        Event(RVKIT_EVENT_UNLOAD, 0, 0, L"");
        // The handler reads nothing more on this link: a reply left in the
        // section would be taken by the next right-click.
        WithdrawUnread(true, L"the handler unloaded");
        EndMenu(shown);
        return;
    case KitRequest::Kind::Unknown:
        if (!atStart)
            Event(RVKIT_EVENT_UNKNOWN_REQUEST, 0, 0, CutWhole(reading.text, 200));
        return;
    case KitRequest::Kind::Empty:
    case KitRequest::Kind::Acknowledgement:
        return;
    }
}

MenuRequest Kit::DetailsOf(const SendReading& reading, const KitRequest& request,
                           ULONGLONG now) const
{
    MenuRequest details;
    details.path = request.path;
    details.origin = reading.stamped ? static_cast<uint32_t>(reading.origin) : 0;
    details.sequence = reading.exact ? reading.sequence : 0;
    details.conversation = reading.exact ? reading.conversation : 0;
    details.writtenAt = now;
    if (reading.stamped)
    {
        // By difference, so that the tick's wrap changes nothing.
        const DWORD since = GetTickCount() - static_cast<DWORD>(reading.requestTick);
        if (since < ContextMenuReplyLimitMs * 2)
            details.writtenAt = now - std::min<ULONGLONG>(since, now);
    }
    details.deadline = details.writtenAt + ReplyLimitOf(static_cast<LONG>(details.origin)) -
                       KitTimes::ReplyMarginMs;
    SelectionCopy selection;
    if (request.kind == KitRequest::Kind::Menu &&
        sections->ReadSelection(details.conversation, selection) && !selection.paths.empty() &&
        selection.paths[0] == details.path)
    {
        details.selection = std::move(selection.paths);
        details.omitted = selection.omitted;
    }
    else
    {
        details.selection.push_back(details.path);
    }
    return details;
}

void Kit::NewMenu(MenuRequest details, bool truncated, ULONGLONG now)
{
    ++statistics.menuRequests;

    // An unread reply to another request stays: the handler clears it
    // before its request, and the receive section is the handler's until
    // then. Its menu's updates end.
    if (written == Written::MenuReply)
        EndMenu(writtenMenu);
    EndMenu(shown);
    shown.reset();

    std::shared_ptr<ServedMenu> built;
    {
        AcquireSRWLockExclusive(&lock);
        built = std::make_shared<ServedMenu>(NextMenuSerial(), std::move(details));
        if (current)
            current->DropChanges();
        current = built;
        ReleaseSRWLockExclusive(&lock);
    }
    requested = built;
    if (truncated)
    {
        Event(RVKIT_EVENT_PATH_TOO_LONG, 0, 0, built->Request().path);
        AcquireSRWLockExclusive(&lock);
        built->AnswerError(L"There is no menu for this file: its path is longer than the 1202 "
                           L"characters a menu request can carry.");
        built->callback = ServedMenu::Callback::Skipped;
        built->reply = built->FirstReply();
        built->ready = true;
        built->readyAt = now;
        ReleaseSRWLockExclusive(&lock);
        return;
    }
    Job job(Job::Kind::Menu, built);
    Queue(std::move(job));
}

void Kit::Command(unsigned offset, const SendReading& reading)
{
    // A current handler says which menu the command comes from; otherwise it
    // is the menu answered last. The word read with the text's exact copy is
    // the text's own: read again now, it may already belong to the next
    // write (which clears it), or have run out while this process was slow
    // to look, and the command would go to the menu answered last.
    const LONG conversation = reading.heldKnown ? reading.heldFor : sections->HeldConversation();
    std::shared_ptr<ServedMenu> from;
    for (auto it = answered.rbegin(); it != answered.rend() && !from; ++it)
        if (conversation == 0 || (*it)->Request().conversation == conversation)
            from = *it;
    int index = -1;
    int named = -1;
    uintptr_t tag = 0;
    std::wstring caption;
    if (from)
    {
        AcquireSRWLockShared(&lock);
        index = from->CommandEntry(offset);
        named = from->EntryAtOffset(offset);
        if (named >= 0)
        {
            tag = from->TagOf(named);
            caption = from->GivenCaption(named);
        }
        ReleaseSRWLockShared(&lock);
    }
    if (index < 0)
    {
        Event(RVKIT_EVENT_COMMAND_IGNORED, offset, tag, caption);
        return;
    }
    Job job(Job::Kind::Command, from, index);
    Queue(std::move(job));
}

void Kit::TakeTurn(ULONGLONG now)
{
    if (written != Written::Nothing)
    {
        if (sections->ReceiveIsClear())
        {
            // The handler took it: it cleared the section (and sends "ACK").
            if (written == Written::MenuReply && writtenMenu)
            {
                bool tree = false;
                {
                    AcquireSRWLockShared(&lock);
                    tree = writtenMenu->GetAnswer() == ServedMenu::Answer::Tree;
                    ReleaseSRWLockShared(&lock);
                }
                if (tree)
                    shown = writtenMenu;
                else
                    EndMenu(writtenMenu); // Busy or an error: nothing to update
                if (!sendReader.LastWasExact())
                {
                    unseenAcknowledgementAt = now + KitTimes::UnseenAcknowledgementMs;
                    answeredText =
                        MenuRequestPrefix + writtenMenu->Request().path + MenuRequestSuffix;
                }
            }
            written = Written::Nothing;
            writtenMenu.reset();
        }
        else if (written == Written::Update && now - writtenAt >= KitTimes::UpdateWithdrawMs)
        {
            // Nobody takes updates for that menu: it has closed.
            WithdrawUnread(false, L"the menu it was meant for has closed");
            EndMenu(shown);
            shown.reset();
            return;
        }
        else if (written == Written::MenuReply && writtenMenu &&
                 now >= UnreadReplyWithdrawnAt(writtenMenu->Request()))
        {
            // The handler gave up on that request without reading the reply:
            // left there, an older copy of the DLL would take it as the
            // answer to its next request, whatever that names.
            WithdrawUnread(true, L"the handler did not read it in its time");
        }
        else if (!requested)
        {
            return;
        }
    }
    if (requested)
        WriteMenuReply(now);
    else if (written == Written::Nothing && shown)
        WriteUpdate(now);
}

void Kit::WriteMenuReply(ULONGLONG now)
{
    bool ready = false;
    bool running = false;
    ULONGLONG readyAt = 0;
    {
        AcquireSRWLockShared(&lock);
        ready = requested->ready;
        running = requested->callback == ServedMenu::Callback::Running;
        readyAt = requested->readyAt;
        ReleaseSRWLockShared(&lock);
    }
    const MenuRequest& request = requested->Request();
    if (now > request.deadline)
    {
        // A callback still at work keeps its menu until it returns: the
        // same request written again meanwhile takes it, in its own time.
        if (running)
            return;
        // Too late for the handler's wait: written now, an older copy of
        // the DLL would take it as the answer to its next request.
        if (ready && readyAt <= request.deadline)
            Event(RVKIT_EVENT_REPLY_NOT_WRITTEN, 0, 0,
                  L"the receive section was not free before the handler gave up");
        else
            Event(RVKIT_EVENT_MENU_LATE,
                  static_cast<uint32_t>((ready ? readyAt : now) - request.writtenAt), 0, L"");
        ++statistics.lateMenus;
        EndMenu(requested);
        requested.reset();
        return;
    }
    if (!ready || written != Written::Nothing || !sections->ReceiveIsClear())
        return;
    // The request must still be the one in the send section: a write since
    // the last look is read first.
    if (sendReader.LastWasExact() && sections->HasSequence() &&
        sections->Sequence() != sendReader.LastSequence())
        return;
    std::wstring reply;
    {
        AcquireSRWLockShared(&lock);
        reply = requested->reply;
        ReleaseSRWLockShared(&lock);
    }
    if (!sections->WriteReply(reply, request.sequence))
    {
        Event(RVKIT_EVENT_REPLY_NOT_WRITTEN, 0, 0, L"the receive section was taken");
        EndMenu(requested);
        requested.reset();
        return;
    }
    ++statistics.menuReplies;
    written = Written::MenuReply;
    writtenMenu = requested;
    writtenAt = now;
    answered.push_back(requested);
    if (answered.size() > KitTimes::AnsweredMenus)
        answered.pop_front();
    requested.reset();
}

void Kit::WriteUpdate(ULONGLONG now)
{
    std::wstring update;
    std::wstring sentText;
    std::vector<int> sent;
    {
        AcquireSRWLockExclusive(&lock);
        if (!shown->ended)
            update = shown->TakeUpdateReply(sent);
        for (int index : sent)
            sentText += L" " + std::to_wstring(shown->OffsetOf(index)) + L" \"" +
                        shown->GivenCaption(index) + L"\"";
        ReleaseSRWLockExclusive(&lock);
    }
    if (update.empty())
        return;
    if (!sections->WriteReply(update, 0))
    {
        Event(RVKIT_EVENT_REPLY_NOT_WRITTEN, 1, 0, L"the receive section was taken");
        return;
    }
    ++statistics.updateReplies;
    written = Written::Update;
    writtenAt = now;
    Event(RVKIT_EVENT_UPDATE_SENT, static_cast<uint32_t>(sent.size()), 0, sentText);
}

void Kit::WithdrawUnread(bool evenMenuReply, const wchar_t* why)
{
    if (written == Written::Nothing || (written == Written::MenuReply && !evenMenuReply))
        return;
    const bool update = written == Written::Update;
    written = Written::Nothing;
    if (!update)
        EndMenu(writtenMenu);
    writtenMenu.reset();
    if (sections->ReceiveIsClear())
        return;
    sections->Withdraw();
    ++statistics.withdrawn;
    Event(RVKIT_EVENT_WITHDRAWN, update ? 1 : 0, 0, why);
}

void Kit::EndMenu(const std::shared_ptr<ServedMenu>& menu)
{
    if (!menu)
        return;
    {
        AcquireSRWLockExclusive(&lock);
        const bool already = menu->ended;
        menu->ended = true;
        menu->DropChanges();
        ReleaseSRWLockExclusive(&lock);
        if (already)
            return;
    }
    Job job(Job::Kind::Closed, menu);
    Queue(std::move(job));
}

void Kit::MenuGrewTooLarge(ServedMenu& menu)
{
    if (menu.TakeTooLargeNotice())
        Event(RVKIT_EVENT_MENU_TOO_LARGE, static_cast<uint32_t>(menu.Size() - 1), 0, L"");
}

void Kit::Queue(Job job)
{
    {
        std::lock_guard<std::mutex> queue(queueLock);
        jobs.push_back(std::move(job));
    }
    queued.notify_one();
}

void Kit::Event(uint32_t event, uint32_t number, uintptr_t tag, const std::wstring& text,
                uint32_t systemError)
{
    if (onEvent == nullptr)
        return;
    Job job(Job::Kind::Event);
    job.event = event;
    job.number = number;
    job.tag = tag;
    job.text = text;
    job.systemError = systemError;
    Queue(std::move(job));
}

DWORD WINAPI Kit::CallbackMain(void* self)
{
    Kit* kit = static_cast<Kit*>(self);
    kit->callbackThreadId.store(GetCurrentThreadId());
    try
    {
        kit->Serve();
    }
    catch (...)
    {
        // Out of memory: no more callbacks.
    }
    kit->callbackThreadId.store(0);
    return 0;
}

void Kit::Serve()
{
    for (;;)
    {
        Job job(Job::Kind::Event);
        bool stopping = false;
        {
            std::unique_lock<std::mutex> queue(queueLock);
            queued.wait(queue, [this] { return !jobs.empty() || readerDone; });
            if (jobs.empty())
                return;
            stopping = readerDone;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        switch (job.kind)
        {
        case Job::Kind::Menu:
            if (stopping)
            {
                AcquireSRWLockExclusive(&lock);
                job.menu->callback = ServedMenu::Callback::Skipped;
                ReleaseSRWLockExclusive(&lock);
            }
            else
            {
                RunMenu(job.menu);
            }
            break;
        case Job::Kind::Command:
            // A program that stops does not start what was picked meanwhile.
            if (!stopping)
                RunCommand(job.menu, job.index);
            break;
        case Job::Kind::Closed:
            RunClosed(job.menu);
            break;
        case Job::Kind::Event:
            RunEvent(job);
            break;
        }
    }
}

void Kit::RunMenu(const std::shared_ptr<ServedMenu>& menu)
{
    {
        // A request whose time ran out while it waited in the queue (a cold
        // start, a long callback before it) gets no callback.
        AcquireSRWLockExclusive(&lock);
        const bool skip = menu->ended || GetTickCount64() > menu->Request().deadline;
        menu->callback = skip ? ServedMenu::Callback::Skipped : ServedMenu::Callback::Running;
        ReleaseSRWLockExclusive(&lock);
        if (skip)
            return;
    }
    {
        CallbackScope scope;
        CallbackTarget target{this, menu.get(), nullptr, true, GetCurrentThreadId()};
        RvKitMenu* building = reinterpret_cast<RvKitMenu*>(scope.Add(ObjectKind::Menu, target));
        const RvKitRequest* request =
            reinterpret_cast<const RvKitRequest*>(scope.Add(ObjectKind::Request, target));
        try
        {
            onMenu(building, request, context);
        }
        catch (...)
        {
            // A callback must not throw; one that does gets no menu.
            AcquireSRWLockExclusive(&lock);
            menu->AnswerError(programName + L" could not build this menu.");
            ReleaseSRWLockExclusive(&lock);
        }
    }
    AcquireSRWLockExclusive(&lock);
    menu->callback = ServedMenu::Callback::Done;
    menu->reply = menu->FirstReply();
    menu->ready = true;
    menu->readyAt = GetTickCount64();
    ReleaseSRWLockExclusive(&lock);
    SetEvent(wake.Get());
}

void Kit::RunCommand(const std::shared_ptr<ServedMenu>& menu, int index)
{
    if (onCommand == nullptr)
        return;
    CommandInfo info;
    info.menu = menu.get();
    {
        AcquireSRWLockShared(&lock);
        info.tag = menu->TagOf(index);
        info.entry = menu->HandleOf(static_cast<size_t>(index));
        ReleaseSRWLockShared(&lock);
    }
    ++statistics.commands;
    CallbackScope scope;
    CallbackTarget target{this, menu.get(), &info, false, GetCurrentThreadId()};
    info.request = scope.Add(ObjectKind::Request, target);
    const RvKitCommand* command =
        reinterpret_cast<const RvKitCommand*>(scope.Add(ObjectKind::Command, target));
    try
    {
        onCommand(command, context);
    }
    catch (...)
    {
    }
}

void Kit::RunClosed(const std::shared_ptr<ServedMenu>& menu)
{
    {
        AcquireSRWLockShared(&lock);
        const bool ran = menu->callback == ServedMenu::Callback::Done;
        ReleaseSRWLockShared(&lock);
        if (!ran || onMenuClosed == nullptr)
            return;
    }
    CallbackScope scope;
    CallbackTarget target{this, menu.get(), nullptr, false, GetCurrentThreadId()};
    const RvKitRequest* request =
        reinterpret_cast<const RvKitRequest*>(scope.Add(ObjectKind::Request, target));
    try
    {
        onMenuClosed(request, context);
    }
    catch (...)
    {
    }
}

void Kit::RunEvent(const Job& job)
{
    RvKitEvent event{};
    event.size = sizeof(event);
    event.kind = job.event;
    event.number = job.number;
    event.systemError = job.systemError;
    event.tag = job.tag;
    event.text = job.text.c_str();
    try
    {
        onEvent(&event, context);
    }
    catch (...)
    {
    }
}

int32_t Kit::Update(uint64_t entry, const wchar_t* caption, uint32_t flags, uint32_t mask)
{
    if (entry == 0 || entry == RVKIT_TOP || (flags & ~RVKIT_ENTRY_ALL_FLAGS) != 0 ||
        (mask & ~RVKIT_ENTRY_ALL_FLAGS) != 0)
        return RVKIT_E_INVALID;
    std::wstring copied;
    if (caption != nullptr)
        copied = caption;
    int32_t result = RVKIT_OK;
    {
        AcquireSRWLockExclusive(&lock);
        const std::shared_ptr<ServedMenu> menu = current;
        if (!menu || ServedMenu::SerialOf(entry) != menu->Serial() || menu->ended)
            result = RVKIT_E_STALE;
        else if (menu->IndexOf(entry) < 0 || !menu->IsUpdatable(menu->IndexOf(entry)))
            result = RVKIT_E_INVALID;
        else
            result =
                menu->Update(menu->IndexOf(entry), caption != nullptr ? &copied : nullptr,
                             (mask & RVKIT_ENTRY_ENABLED) != 0, (flags & RVKIT_ENTRY_ENABLED) != 0);
        ReleaseSRWLockExclusive(&lock);
    }
    if (result == RVKIT_OK)
    {
        SetEvent(wake.Get());
    }
    return result;
}
} // namespace rvkit
