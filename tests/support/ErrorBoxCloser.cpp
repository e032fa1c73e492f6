#include "support/ErrorBoxCloser.h"

namespace
{
// A box of this process with the platform's default title: the handler
// passes no title of its own.
HWND FindErrorBox()
{
    HWND window = nullptr;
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

ErrorBoxCloser::ErrorBoxCloser(std::function<void()> whileShown)
    : whileShown_(std::move(whileShown)), thread_([this] { Watch(); })
{
}

ErrorBoxCloser::~ErrorBoxCloser()
{
    Stop();
}

std::vector<SeenErrorBox> ErrorBoxCloser::Stop()
{
    stop_.store(true);
    if (thread_.joinable())
        thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

unsigned ErrorBoxCloser::Closed()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<unsigned>(seen_.size());
}

void ErrorBoxCloser::Watch()
{
    HWND lastClosed = nullptr;
    while (!stop_.load())
    {
        HWND box = FindErrorBox();
        if (box != nullptr && box == lastClosed)
            PostMessageW(box, WM_COMMAND, IDOK, 0); // still closing
        else if (box != nullptr)
        {
            SeenErrorBox seen;
            wchar_t text[512] = {};
            GetDlgItemTextW(box, MessageControlId, text, ARRAYSIZE(text));
            seen.text = text;
            seen.hasOwner = GetWindow(box, GW_OWNER) != nullptr;
            seen.hasOk = GetDlgItem(box, IDOK) != nullptr;
            seen.hasCancel = GetDlgItem(box, IDCANCEL) != nullptr;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                seen_.push_back(seen);
            }
            if (whileShown_)
                whileShown_();
            PostMessageW(box, WM_COMMAND, IDOK, 0);
            lastClosed = box;
        }
        Sleep(20);
    }
}
