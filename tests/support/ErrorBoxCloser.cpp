/*
 * A thread of its own polls for a visible message box of this process, records its text, owner and
 * buttons, runs the caller's callback and then posts OK to it. The mutex guards the list of boxes,
 * which that thread fills and callers copy or count, while an atomic flag ends the loop.
 */
#include "support/ErrorBoxCloser.h"

namespace
{
// A box of this process with the platform's default title: the handler
// passes no title of its own.
HWND FindErrorBox()
{
    HWND window = nullptr;
    // Each search resumes behind the window found last, so hidden boxes and those of other
    // processes are passed over.
    while ((window = FindWindowExW(nullptr, window, L"#32770", L"Error")) != nullptr)
    {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId() && IsWindowVisible(window))
            return window;
    }
    return nullptr;
}

constexpr int MessageControlId = 0xFFFF;
} // namespace

// The thread member is declared last, so the flag, mutex and list exist before Watch uses them.
ErrorBoxCloser::ErrorBoxCloser(std::function<void()> onShown)
    : whileShown(std::move(onShown)), thread([this] { Watch(); })
{
}

ErrorBoxCloser::~ErrorBoxCloser()
{
    Stop();
}

std::vector<SeenErrorBox> ErrorBoxCloser::Stop()
{
    stop.store(true);
    // The destructor calls Stop again after an explicit Stop; the thread is then no longer
    // joinable.
    if (thread.joinable())
        thread.join();
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
}

unsigned ErrorBoxCloser::Closed()
{
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<unsigned>(seen.size());
}

void ErrorBoxCloser::Watch()
{
    HWND lastClosed = nullptr;
    while (!stop.load())
    {
        HWND box = FindErrorBox();
        if (box != nullptr && box == lastClosed)
            PostMessageW(box, WM_COMMAND, IDOK, 0); // still closing
        else if (box != nullptr)
        {
            SeenErrorBox seenBox;
            wchar_t text[512] = {};
            GetDlgItemTextW(box, MessageControlId, text, ARRAYSIZE(text));
            seenBox.text = text;
            seenBox.hasOwner = GetWindow(box, GW_OWNER) != nullptr;
            seenBox.hasOk = GetDlgItem(box, IDOK) != nullptr;
            seenBox.hasCancel = GetDlgItem(box, IDCANCEL) != nullptr;
            {
                // The lock ends before the callback runs, so the callback may call Closed without
                // a deadlock.
                std::lock_guard<std::mutex> lock(mutex);
                seen.push_back(seenBox);
            }
            if (whileShown)
                whileShown();
            PostMessageW(box, WM_COMMAND, IDOK, 0);
            lastClosed = box;
        }
        Sleep(20);
    }
}
