#include "tools/ReplyRecorder.h"
#include "protocol/Protocol.h"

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

std::vector<std::wstring> ReplyRecorder::Replies()
{
    std::lock_guard<std::mutex> lock(mutex);
    return replies;
}

void ReplyRecorder::Poll()
{
    const volatile wchar_t* units = view.As<volatile wchar_t>();
    std::wstring last;
    while (!stop)
    {
        std::wstring text;
        for (size_t i = 0; i < ReceiveUnits && units[i] != L'\0'; ++i)
            text += units[i];
        // Cleared, or a reply still being written: nothing to record yet.
        if (text.empty())
            last.clear();
        else if (text != last && text.find(ReplyClosingTag) != std::wstring::npos)
        {
            last = text;
            std::lock_guard<std::mutex> lock(mutex);
            replies.push_back(text);
        }
        // A companion that signals its writes has a reply taken within a
        // millisecond or so (the handler wakes at once): a look every few
        // milliseconds would miss it, so the recorder only yields.
        SwitchToThread();
    }
}
