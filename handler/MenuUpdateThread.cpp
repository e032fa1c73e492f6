#include "handler/MenuUpdateThread.h"

#include "handler/MenuUpdate.h"
#include "link/LinkState.h"
#include "link/Messages.h"
#include "platform/Raii.h"

namespace
{
// One single-threaded apartment per reply, balanced whatever happens.
class ReplyApartment
{
  public:
    ReplyApartment() : result_(CoInitialize(nullptr)) {}
    ~ReplyApartment()
    {
        if (SUCCEEDED(result_))
            CoUninitialize();
    }
    ReplyApartment(const ReplyApartment&) = delete;
    ReplyApartment& operator=(const ReplyApartment&) = delete;

  private:
    HRESULT result_;
};

// A reply that cannot be applied (malformed, a failing DOM call, no memory)
// is dropped; it is acknowledged all the same, and the thread waits for the
// next one. The error, with any COM object it holds, is gone before the
// apartment closes.
void ApplyReply(DesktopChannel& channel) noexcept
{
    try
    {
        ReplyApartment apartment;
        try
        {
            const UniqueBstr reply(channel.ReadReply());
            ApplyUpdateReply(reply.Text(),
                             UpdateTarget{linkState.hostMenu, linkState.firstCommandId});
        }
        catch (...)
        {
        }
    }
    catch (...)
    {
    }
}

void RunUpdateLoop() noexcept
{
    for (;;)
    {
        DesktopChannel* channel = linkState.channel.get();
        if (linkState.updateStopRequested.load())
        {
            // A cancel meant for this thread may be pending; drop it, or the
            // canceller would wait for a wait that never comes.
            if (channel != nullptr)
                channel->AbandonWait();
            break;
        }
        if (channel == nullptr || channel->WaitForReply(ReplyClosingTag) != 0)
            break;

        ApplyReply(*channel);

        channel = linkState.channel.get();
        if (channel == nullptr)
            break;
        channel->Acknowledge();
    }
}
} // namespace

DWORD WINAPI MenuUpdateThread(void*)
{
    // Our own reference on the module: an unload that follows the moment
    // updateThreadRunning goes false must not take the code from under us.
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&MenuUpdateThread), &module);

    RunUpdateLoop();

    linkState.updateThreadRunning.store(false); // the last touch of shared state
    if (module != nullptr)
        FreeLibraryAndExitThread(module, 0);
    return 0;
}

bool StartMenuUpdateThread()
{
    if (linkState.updateThreadRunning.load())
        return false;
    linkState.updateStopRequested.store(false);
    // Set before the thread exists, so that nobody who looks in between
    // misses a thread that has not begun yet.
    linkState.updateThreadRunning.store(true);
    HANDLE thread = CreateThread(nullptr, 0, MenuUpdateThread, nullptr, 0, nullptr);
    if (thread == nullptr)
    {
        linkState.updateThreadRunning.store(false);
        return false;
    }
    linkState.updateThread.Reset(thread);
    return true;
}
