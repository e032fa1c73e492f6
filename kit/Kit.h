#pragma once

// The kit behind the C interface: the program's options, the menus it
// builds, and its two threads.
//
// The reader thread alone touches the sections: it reads every request,
// writes every reply, update and withdrawal, and never runs the program's
// code. What it reads is queued, in order, for the callback thread, which
// alone runs the program's callbacks. The lock guards the menus, which both
// threads and the threads that post updates reach; no callback runs under
// it, and nothing waits while holding it.

#include "kit/KitHandles.h"
#include "kit/KitInstance.h"
#include "kit/KitObjects.h"
#include "kit/KitSections.h"
#include "kit/KitText.h"
#include "kit/ServedMenu.h"
#include "kit/include/rivudezer_kit.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace rvkit
{
// The times the kit keeps.
struct KitTimes
{
    // Idle, waiting for the handler's signal: at most 11 looks a second.
    static constexpr DWORD IdleLookMs = 95;
    // While a writer that does not signal may write (an older copy of the
    // DLL), and while a write is seen under way: often enough to see a
    // command that such a writer overwrites with its unload request 8 ms
    // later.
    static constexpr DWORD FastLookMs = 5;
    // How long an older writer, once seen, is looked for at that pace.
    static constexpr ULONGLONG OlderWriterWatchMs = 30000;
    // A reply is written only until this long before the handler gives up.
    static constexpr ULONGLONG ReplyMarginMs = RVKIT_REPLY_MARGIN_MS;
    // An update unread this long was meant for a menu that has closed; a
    // menu reply unread this long past the handler's time to answer was
    // given up on.
    static constexpr ULONGLONG UpdateWithdrawMs = 2000;
    static constexpr ULONGLONG UnreadReplyWithdrawMs = 2000;
    // After a menu reply was taken under a writer that does not announce its
    // writes, the same request standing this long was sent again (its
    // acknowledgement came and went unseen).
    static constexpr ULONGLONG UnseenAcknowledgementMs = 20;
    // How many answered menus commands may still name.
    static constexpr size_t AnsweredMenus = 8;
};

struct KitStatistics
{
    std::atomic<uint32_t> looks{0};
    std::atomic<uint32_t> wakeups{0};
    std::atomic<uint32_t> fastLooks{0};
    std::atomic<uint32_t> menuRequests{0};
    std::atomic<uint32_t> menuReplies{0};
    std::atomic<uint32_t> lateMenus{0};
    std::atomic<uint32_t> supersededMenus{0};
    std::atomic<uint32_t> updateReplies{0};
    std::atomic<uint32_t> withdrawn{0};
    std::atomic<uint32_t> commands{0};
    std::atomic<uint32_t> exactReads{0};
    std::atomic<uint32_t> standingReads{0};
};

class Kit
{
  public:
    explicit Kit(const RvKitOptions& options);
    ~Kit();
    Kit(const Kit&) = delete;
    Kit& operator=(const Kit&) = delete;

    int32_t Start(DWORD& systemError);
    int32_t Stop(DWORD timeoutMs);
    bool OnCallbackThread() const { return GetCurrentThreadId() == callbackThreadId.load(); }

    int32_t Update(uint64_t entry, const wchar_t* caption, uint32_t flags, uint32_t mask);

    int32_t ClaimInstance(DWORD& systemError) { return instance.Claim(systemError); }
    int32_t WaitForStopRequest(DWORD timeoutMs);
    HANDLE StopRequestHandle() const { return instance.StopRequest(); }
    // Called as RvKitDestroy begins: waits for a --stop end.
    void BeginDestroy() { SetEvent(destroying.Get()); }
    void ReleaseInstance() { instance.Release(); }

    // Calls in flight (KitCall).
    void EnterCall() { ++calls; }
    void LeaveCall();
    void WaitForCalls();

    // The menu being built: the lock for the calls that build it, the
    // result of an addition refused as too large told once.
    SRWLOCK lock = SRWLOCK_INIT;
    void MenuGrewTooLarge(ServedMenu& menu);
    const std::wstring& ProgramName() const { return programName; }

    KitStatistics statistics;

  private:
    struct Job
    {
        enum class Kind
        {
            Menu,
            Command,
            Closed,
            Event,
        };
        explicit Job(Kind what, std::shared_ptr<ServedMenu> about = nullptr, int at = -1)
            : kind(what), menu(std::move(about)), index(at)
        {
        }
        Kind kind;
        std::shared_ptr<ServedMenu> menu;
        int index;
        uint32_t event = 0;
        uint32_t number = 0;
        uint32_t systemError = 0;
        uintptr_t tag = 0;
        std::wstring text;
    };

    static DWORD WINAPI ReaderMain(void* self);
    static DWORD WINAPI CallbackMain(void* self);
    void Read();
    void Look(ULONGLONG now);
    DWORD NextWait(ULONGLONG now) const;
    void Handle(const SendReading& reading, bool atStart, ULONGLONG now);
    MenuRequest DetailsOf(const SendReading& reading, const KitRequest& request,
                          ULONGLONG now) const;
    void NewMenu(MenuRequest details, bool truncated, ULONGLONG now);
    void Command(unsigned offset, const SendReading& reading);
    void TakeTurn(ULONGLONG now);
    void WriteMenuReply(ULONGLONG now);
    void WriteUpdate(ULONGLONG now);
    void WithdrawUnread(bool evenMenuReply, const wchar_t* why);
    // The handler has let go of the menu: its updates end, its closing is
    // told (once).
    void EndMenu(const std::shared_ptr<ServedMenu>& menu);
    void NoteOlderWriter(ULONGLONG now);
    bool TurnHeldByOlderWriter();

    void Queue(Job job);
    void Event(uint32_t event, uint32_t number, uintptr_t tag, const std::wstring& text,
               uint32_t systemError = 0);
    void Serve();
    void RunMenu(const std::shared_ptr<ServedMenu>& menu);
    void RunCommand(const std::shared_ptr<ServedMenu>& menu, int index);
    void RunClosed(const std::shared_ptr<ServedMenu>& menu);
    void RunEvent(const Job& job);

    const RvKitMenuCallback onMenu;
    const RvKitCommandCallback onCommand;
    const RvKitMenuClosedCallback onMenuClosed;
    const RvKitEventCallback onEvent;
    void* const context;
    std::wstring programName;

    std::mutex lifecycle; // Start and Stop, one at a time
    KitHandle reader;
    KitHandle callbacks;
    KitHandle stopEvent;  // the reader ends
    KitHandle wake;       // the reader looks at once
    KitHandle destroying; // RvKitDestroy has begun
    std::atomic<DWORD> callbackThreadId{0};
    KitInstance instance;

    std::atomic<long> calls{0};
    KitHandle callsDone{CreateEventW(nullptr, TRUE, FALSE, nullptr)};

    // The callback thread's queue.
    std::mutex queueLock;
    std::condition_variable queued;
    std::deque<Job> jobs;
    bool readerDone = false;

    // Under the lock: the menu updates go to (the latest).
    std::shared_ptr<ServedMenu> current;

    // The reader thread only.
    std::unique_ptr<KitSections> sections;
    SendReader sendReader;
    bool started = false; // the first reading has been taken
    // The menu of the latest menu request whose reply is not written yet.
    std::shared_ptr<ServedMenu> requested;
    // The menu whose reply the handler took: its updates are wanted.
    std::shared_ptr<ServedMenu> shown;
    // The menus answered last, oldest first: commands name one of them.
    std::deque<std::shared_ptr<ServedMenu>> answered;
    enum class Written
    {
        Nothing,
        MenuReply,
        Update,
    };
    Written written = Written::Nothing;
    std::shared_ptr<ServedMenu> writtenMenu;
    ULONGLONG writtenAt = 0;
    ULONGLONG olderWriterUntil = 0;
    DWORD checkedHolder = 0;
    bool checkedHolderOlder = false;
    bool lookFast = false;
    bool inProgress = false;
    // A menu request taken without the sequence, whose reply the handler has
    // taken: sent again if it still stands at this time.
    ULONGLONG unseenAcknowledgementAt = 0;
    std::wstring answeredText;
};
} // namespace rvkit
