#include "tools/ReplyRecorder.h"
#include "protocol/Protocol.h"
#include "protocol/TurnSection.h"

ReplyRecorder::ReplyRecorder()
{
    section.Reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                     ReceiveSectionBytes, ReceiveSectionName));
    if (section)
        view.Reset(MapViewOfFile(section.Get(), FILE_MAP_READ, 0, 0, ReceiveSectionBytes));
    if (view)
        poller = std::thread([this] { Poll(); });
}

ReplyRecorder::~ReplyRecorder()
{
    stop = true;
    if (poller.joinable())
        poller.join();
}

std::vector<RecordedReply> ReplyRecorder::Replies()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Which conversations were this process's is known for sure only once
    // their words have stood, so it is decided now rather than as each
    // reply came.
    std::vector<RecordedReply> recorded;
    for (const SeenReply& seen : replies)
        recorded.push_back(
            {seen.text, !seen.conversation || ourConversations.count(*seen.conversation) != 0});
    return recorded;
}

void ReplyRecorder::LookAtTurns()
{
    if (!turnView)
    {
        turnSection.Reset(OpenFileMappingW(FILE_MAP_READ, FALSE, TurnSectionName));
        if (!turnSection)
            return;
        // A section an older copy made holds the core alone, and a view
        // larger than the section is refused.
        turnView.Reset(MapViewOfFile(turnSection.Get(), FILE_MAP_READ, 0, 0, TurnSectionBytes));
        turnWordsKept = static_cast<bool>(turnView);
        if (!turnView)
            turnView.Reset(
                MapViewOfFile(turnSection.Get(), FILE_MAP_READ, 0, 0, TurnSectionCoreBytes));
        if (!turnView)
            return;
    }
    const volatile TurnSectionCore& core = *turnView.As<volatile TurnSectionCore>();
    const LONG self = static_cast<LONG>(GetCurrentProcessId());
    // A new holder writes its process before its token: the pair is read
    // token, process, token.
    const LONG token = core.holderToken;
    if (token != 0 && core.holderProcessId == self && core.holderToken == token)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ourConversations.insert(token);
    }
    if (turnWordsKept)
    {
        // The two words are written one after the other: for a moment a new
        // conversation of another process stands beside this process's
        // identifier. A pair counts once it has stood for a while, as it
        // does until the next menu request.
        const volatile TurnSection& turn = *turnView.As<volatile TurnSection>();
        const LONG conversation = turn.core.conversation;
        const bool pairedWithUs = turn.layout == TurnSectionLayout && conversation != 0 &&
                                  turn.conversationProcessId == self &&
                                  turn.core.conversation == conversation;
        const ULONGLONG now = GetTickCount64();
        if (!pairedWithUs)
            pairedSince = 0;
        else if (pairedSince == 0 || pairedConversation != conversation)
        {
            pairedConversation = conversation;
            pairedSince = now;
        }
        else if (now - pairedSince >= PairStandsMs)
        {
            std::lock_guard<std::mutex> lock(mutex);
            ourConversations.insert(conversation);
        }
    }
}

std::optional<LONG> ReplyRecorder::ConversationNow() const
{
    if (!turnView)
        return std::nullopt;
    return static_cast<LONG>(turnView.As<volatile TurnSectionCore>()->conversation);
}

void ReplyRecorder::Poll()
{
    const volatile wchar_t* units = view.As<volatile wchar_t>();
    std::wstring last;
    while (!stop)
    {
        LookAtTurns();
        std::wstring text;
        for (size_t i = 0; i < ReceiveUnits && units[i] != L'\0'; ++i)
            text += units[i];
        // Cleared, or a reply still being written: nothing to record yet.
        if (text.empty())
            last.clear();
        else if (text != last && text.find(ReplyClosingTag) != std::wstring::npos)
        {
            last = text;
            const std::optional<LONG> conversation = ConversationNow();
            std::lock_guard<std::mutex> lock(mutex);
            replies.push_back({text, conversation});
        }
        // A companion that signals its writes has a reply taken within a
        // millisecond or so (the handler wakes at once): a look every few
        // milliseconds would miss it, so the recorder only yields.
        SwitchToThread();
    }
}
