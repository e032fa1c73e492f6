#pragma once

// Records every reply a companion writes into the receive section while the
// stand-in runs, so that the reply checker can say what the handler made of
// each, and tells the replies to this process's own requests from those for
// another process's menu. It opens the sections by name, like any peer, and
// only reads them.
//
// A reply answers the conversation the turn section names when it appears
// (TurnSection::core.conversation: the exchange that sent the latest menu
// request). A conversation is this process's when its token was drawn by a
// holder of the turn in this process (holderProcessId with holderToken), or
// when conversationProcessId has named this process beside it for a while;
// both are watched on every look. Without the turn section (a handler that keeps none) every reply
// counts as this process's, as there is nothing to tell them apart by.

#include "platform/Raii.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct RecordedReply
{
    std::wstring text;
    bool ours = true; // for a menu of this process
};

class ReplyRecorder
{
  public:
    ReplyRecorder();
    // Stops the polling thread.
    ~ReplyRecorder();
    ReplyRecorder(const ReplyRecorder&) = delete;
    ReplyRecorder& operator=(const ReplyRecorder&) = delete;

    // The replies seen so far, in order. A reply is taken once its closing
    // tag is there; one that stays in place is recorded once.
    std::vector<RecordedReply> Replies();

  private:
    void Poll();
    // Opens the turn section once a handler has made it; notes the tokens
    // this process's holders drew; whether the reply now in the receive
    // section is for this process's menu.
    void LookAtTurns();
    // The conversation the turn section names now; none without the section.
    std::optional<LONG> ConversationNow() const;

    UniqueHandle section;
    MappedView view;
    UniqueHandle turnSection;
    MappedView turnView;
    bool turnWordsKept = false; // the view reaches the words after the core
    std::set<long> ourConversations;
    // The conversation last seen beside this process's identifier, and since
    // when (0: none).
    static constexpr ULONGLONG PairStandsMs = 20;
    LONG pairedConversation = 0;
    ULONGLONG pairedSince = 0;
    std::mutex mutex;
    struct SeenReply
    {
        std::wstring text;
        std::optional<LONG> conversation; // the one named as it was seen
    };
    std::vector<SeenReply> replies;
    std::atomic<bool> stop{false};
    std::thread poller;
};
