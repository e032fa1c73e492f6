#pragma once

// The kit behind the C interface: the program's callbacks, the menu it
// serves, and the thread that serves the sections.
//
// The kit's thread does everything with the sections: it reads requests,
// calls the callbacks, writes replies and updates, and withdraws what nobody
// takes. Other threads only post updates (RvKitUpdateEntry) and start and
// stop the thread; the lock guards the menu, which both sides reach. Each
// call that builds the menu takes the lock for itself, so a post from another
// thread never sees a half-added entry; no callback runs under it.

#include "kit/KitSections.h"
#include "kit/KitText.h"
#include "kit/ServedMenu.h"
#include "kit/include/rivudezer_kit.h"
#include "platform/Raii.h"

#include <windows.h>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>

// The times the kit keeps. The handler waits 3 seconds for a menu reply
// from its request, and looks first 100 ms after it; a command stands at
// least 100 ms in the send section.
struct KitTimes
{
    static constexpr DWORD IdleLookMs = 55;
    static constexpr DWORD BusyLookMs = 10;
    // A menu reply written later than this after the request was seen could
    // miss the handler's 3 seconds and land on the next request instead.
    static constexpr ULONGLONG MenuReplyLimitMs = 2500;
    // After this, an unread menu reply is one the handler gave up on: it
    // stays (the same request sent again takes it), but is not watched
    // closely any more.
    static constexpr ULONGLONG MenuReplyWatchMs = 3500;
    // An update unread this long was meant for a menu that has closed.
    static constexpr ULONGLONG UpdateWithdrawMs = 2000;
    // How many answered menus commands may still name.
    static constexpr size_t AnsweredMenus = 8;
};

struct KitStatistics
{
    std::atomic<uint32_t> looks{0};
    std::atomic<uint32_t> menuRequests{0};
    std::atomic<uint32_t> menuReplies{0};
    std::atomic<uint32_t> lateMenus{0};
    std::atomic<uint32_t> updateReplies{0};
    std::atomic<uint32_t> withdrawn{0};
    std::atomic<uint32_t> commands{0};
    std::atomic<uint32_t> exactReads{0};
    std::atomic<uint32_t> doubleReads{0};
};

// An SRW lock held for a scope.
class KitLock
{
  public:
    explicit KitLock(SRWLOCK& held) : lock(held) { AcquireSRWLockExclusive(&lock); }
    ~KitLock() { ReleaseSRWLockExclusive(&lock); }
    KitLock(const KitLock&) = delete;
    KitLock& operator=(const KitLock&) = delete;

  private:
    SRWLOCK& lock;
};

struct RvKitMenu
{
    RvKit* kit;
    ServedMenu* menu;
};

struct RvKit
{
    RvKit(RvKitMenuCallback onMenu, RvKitCommandCallback onCommand, void* callbackContext);
    ~RvKit();
    RvKit(const RvKit&) = delete;
    RvKit& operator=(const RvKit&) = delete;

    RvKitResult Start();
    RvKitResult Stop(DWORD timeoutMs);
    bool OnKitThread() const { return GetCurrentThreadId() == threadId.load(); }

    RvKitResult Update(RvKitEntry entry, const wchar_t* caption, int32_t enabled);

    RvKitResult SetEventCallback(RvKitEventCallback callback);

    RvKitResult ClaimInstance();
    void ReleaseInstance();

    const RvKitMenuCallback menuCallback;
    const RvKitCommandCallback commandCallback;
    void* const context;

    SRWLOCK lock = SRWLOCK_INIT;
    KitStatistics statistics;

    UniqueHandle instanceMutex;
    UniqueHandle stopRequest;
    DWORD instanceThread = 0;

  private:
    static DWORD WINAPI ThreadMain(void* self);
    void Serve();
    void Look(bool& busy);
    void Handle(const KitRequest& request, const std::wstring& text, bool atStart, ULONGLONG now);
    void HandleMenuRequest(const KitRequest& request, ULONGLONG now);
    void HandleCommand(unsigned offset);
    void TakeTurn(ULONGLONG now);
    void WithdrawUnread(bool evenMenuReply, const wchar_t* why);
    void Event(int32_t event, uint32_t number, RvKitEntry entry, const std::wstring& text);
    // Ends the updates of the menu served: its entries are stale.
    void EndUpdates();

    RvKitEventCallback eventCallback = nullptr;
    UniqueHandle thread;
    UniqueHandle stopEvent;
    std::atomic<DWORD> threadId{0};

    // Under the lock: the menu served (the latest one built), whether its
    // updates are wanted, and the serial of the next one.
    std::shared_ptr<ServedMenu> menu;
    bool updatesWanted = false;
    // The menus answered last, oldest first: commands name one of them.
    std::deque<std::shared_ptr<ServedMenu>> answered;
    uint16_t nextSerial = 1;

    // The kit's thread only.
    std::unique_ptr<KitSections> sections;
    SendReader reader;
    bool started = false; // the first reading has been taken
    struct PendingReply
    {
        std::wstring text;
        ULONGLONG deadline;
        std::shared_ptr<ServedMenu> menu;
    };
    std::optional<PendingReply> pendingReply; // a menu reply (or status) for the request
    enum class Written
    {
        Nothing,
        MenuReply,
        // A menu reply for a request that a newer one has replaced: waited
        // out like one, but its taking shows nothing of the newer menu.
        EarlierMenuReply,
        Update,
    };
    Written written = Written::Nothing;
    ULONGLONG writtenAt = 0;
    bool menuShown = false; // its reply was taken
};
