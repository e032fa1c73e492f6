#pragma once

// The shared-memory channel to the companion process: two named sections,
// one per direction, and three flags that coordinate the threads of this
// process. Beside them it keeps what a companion may use on top of the two
// sections: the turn section's words about each write of the send section
// (protocol/TurnSection.h), the companion's own state section
// (link/CompanionStateView.h), the selection section
// (link/SelectionWriter.h) and the wake-up events (protocol/Wakeups.h).
//
// A companion needs nothing but the two sections: every wait of the channel
// looks at memory at the intervals the protocol gives, and waits between two
// looks on the companion's signal, which only brings the next look forward.
// A companion that never signals is served exactly by the looks. The
// channel signals SendWritten after every write of the send section, and
// creates this process's ReplyWritten and SendSeen events as it is made and
// closes them with itself.

#include "link/CompanionProcess.h"
#include "link/CompanionStateView.h"
#include "link/LinkLimits.h"
#include "link/SelectionWriter.h"
#include "platform/Raii.h"
#include "platform/SharedSection.h"
#include "protocol/Protocol.h"
#include "protocol/TurnSection.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DesktopChannel
{
  public:
    static constexpr double NoLimit = -1.0;

    // Creates the two sections, or opens them when the companion made them
    // first, and maps both. A section that cannot be created or mapped is left
    // without a view; every operation then leaves that section alone.
    DesktopChannel();
    // The same, announcing every write of the send section in the turn
    // section's sequence word (protocol/TurnSection.h), which stays valid
    // for as long as the channel; null announces nothing.
    explicit DesktopChannel(TurnSection* sendAnnouncements);
    ~DesktopChannel();
    DesktopChannel(const DesktopChannel&) = delete;
    DesktopChannel& operator=(const DesktopChannel&) = delete;

    // Replaces the whole send section with text (cut at 1280 units). A send
    // that another thread's send holds up for longer than SendQueueLimitMs
    // writes nothing and returns false. Before it writes, it waits while a
    // command or the unload request written earlier, by this process or
    // another, still stands (WaitWhileSendIsHeld). Every writer calls it
    // under the turn across processes, so nobody writes in between.
    //
    // Nothing waits for a companion that echoes "ACK" back into the receive
    // section: while the echo stands, the companion has seen the
    // acknowledgement, so the send section is free for the next text at once,
    // and the next wait simply finds no closing tag until the companion
    // writes a reply.
    bool Send(const wchar_t* text);

    // Send, after which text stands in the send section for CommandGraceMs:
    // every later send waits until then. conversation is the conversation
    // the text is for, recorded beside the time (protocol/TurnSection.h).
    // Without the turn section's words (an older copy made it) the text is
    // sent and nothing stands.
    bool SendToStand(const wchar_t* text, LONG conversation);

    // Send of a menu request, stamped in the turn section as the request the
    // send section holds: the sequence value its write ended with, the tick
    // at which it was complete, and origin (RequestOrigin). sequence gets
    // that sequence value, which a companion that names the request it
    // answers gives back (protocol/CompanionState.h); 0 without the turn
    // section's words.
    bool SendMenuRequest(const wchar_t* text, LONG origin, LONG& sequence);

    // Returns once no text written by SendToStand still stands in the send
    // section: at once when none does; early, once the trusted companion
    // (TrustedCompanion) that signals says it has seen the text; otherwise
    // after the rest of its grace period, and never later than
    // CommandGraceMs from now.
    void WaitWhileSendIsHeld() const;
    // Whether a text written by SendToStand stands in the send section now.
    bool IsSendHeld() const;

    // Called before a menu request: a complete reply already in the receive
    // section answers an earlier request, or is an update that no menu took,
    // and is cleared, as an acknowledgement would. When the send section
    // already holds this very request (it went unanswered in time, and the
    // same request is sent again), the reply is the late answer to it and
    // stays, to be taken at once.
    void DiscardEarlierReply(const wchar_t* request);

    // Looks at the receive text for pattern every 100 ms, and in between
    // whenever the companion signals that it has written it. Returns 0 when
    // found, 1 when the limit (seconds, counted as 0.1 per interval of 100
    // ms) was reached, the wait was cancelled, or there is no receive
    // section to look at.
    int WaitForReply(const wchar_t* pattern, double limitSeconds);
    int WaitForReply(const wchar_t* pattern) { return WaitForReply(pattern, NoLimit); }

    // The wait without limit, which also gives up (1) at the first look at
    // which stillWanted(context) answers false.
    using WaitCondition = bool (*)(const void* context);
    int WaitForReplyWhile(const wchar_t* pattern, WaitCondition stillWanted, const void* context);

    // Waits until deadline (a GetTickCount64 value) for the companion's
    // signal that it has written the receive section for this process, or
    // for process (when not null) to end: true when either came first. A
    // companion that never signals is waited for until the deadline.
    bool WaitForReplySignal(ULONGLONG deadline, HANDLE process) const;

    // Makes a pending WaitForReply give up and returns once it has; returns at
    // once when nothing waits. At the deadline (a GetTickCount64 value) it
    // withdraws its request and returns false: the wait it meant found its
    // reply first, and the waiter did not come back.
    bool CancelWait(ULONGLONG deadline);
    bool CancelWait() { return CancelWait(DeadlineAfter(CancelLimitMs)); }

    // Called by a waiter that leaves for good instead of waiting again: drops
    // a cancel request that was meant for it, which releases CancelWait. Only
    // the one thread that waits on the channel calls this.
    void AbandonWait();

    // Clears the receive section and sends "ACK": the turn goes back to the
    // companion. A command that still stands is waited out first, before
    // the section is cleared.
    void Acknowledge();

    // Clears the receive section without a word to the companion: a reply
    // that answers nothing this process asked (an update of a menu that is
    // no longer shown) is set aside while the wait for the real answer goes
    // on. The request in the send section stays as it is.
    void DiscardReply();

    // A copy of the receive text (at most 4096 units); the caller frees it.
    // Null when there is no receive section or no memory for the copy.
    BSTR ReadReply() const;

    // The companion's process the link watches, null for none: the one
    // whose state section the channel trusts. Replaced only while no other
    // thread uses the channel.
    void SetCompanion(std::shared_ptr<const CompanionProcess> companion) noexcept;
    // What the watched companion says of itself, when its state section is
    // its own (link/CompanionStateView.h); nothing otherwise.
    std::optional<CompanionWords> TrustedCompanion() const noexcept;
    // The same for another process of the companion (the one that answered
    // an earlier menu).
    std::optional<CompanionWords> WordsOf(const CompanionProcess* companion) const noexcept;

    // Writes the selection section for the menu request of conversation,
    // with leftOut items the menu left out already (link/SelectionWriter.h);
    // false without the section.
    bool WriteSelection(const std::vector<std::wstring>& paths, LONG conversation,
                        LONG leftOut = 0) noexcept;

    // Releases the sections and the events. A pending wait is asked to give
    // up, but nothing waits for it: the caller makes sure no other thread is
    // inside or enters an operation afterwards.
    void Close();

    bool IsWaitInProgress() const { return waitInProgress.load(); }
    bool IsCancelRequested() const { return cancelRequested.load(); }
    bool IsSendInProgress() const { return sendInProgress.load(); }

  private:
    // What a write stamps beside the text: a command's grace period for the
    // conversation holdFor (0: none), a menu request's origin (0: not a
    // menu request).
    struct WriteStamp
    {
        LONG holdFor = 0;
        LONG requestOrigin = 0;
    };

    bool Write(const wchar_t* text, const WriteStamp& stamp, LONG* sequence = nullptr);
    int Wait(const wchar_t* pattern, double limitSeconds, WaitCondition stillWanted,
             const void* context);
    // Waits between two looks: true when the companion's signal or
    // waiterWake came before lookAt, false once it has come.
    bool IsWokenBefore(ULONGLONG lookAt) const;
    bool IsHeldTextSeen() const;
    // Milliseconds the text that stands has left at tick now; 0 when none
    // stands.
    LONG HeldMsLeft(DWORD now) const;
    bool ReceiveTextContains(const wchar_t* pattern) const;
    bool SendSectionHolds(const wchar_t* text) const;
    void ClearReceiveSection();

    SharedSection sendSection;
    SharedSection receiveSection;
    TurnSection* announcements = nullptr;
    CompanionStateView companionState;
    SelectionWriter selection;
    std::shared_ptr<const CompanionProcess> companion;
    // Set after every write of the send section, for the companion.
    UniqueHandle sendWritten;
    // This process's: set by the companion after it has written the receive
    // section for this process, and after it has read a new text of the
    // send section while this process holds the turn.
    UniqueHandle replyWritten;
    UniqueHandle sendSeen;
    // Set by CancelWait and Close, to end a wait between two looks.
    UniqueHandle waiterWake;
    std::atomic<bool> sendInProgress{false};
    std::atomic<bool> cancelRequested{false};
    std::atomic<bool> waitInProgress{false};
};
