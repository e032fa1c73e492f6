#include "tools/ReplyRecorder.h"
#include "protocol/Protocol.h"

ReplyRecorder::ReplyRecorder()
{
    section_.Reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      ReceiveSectionBytes, ReceiveSectionName));
    if (section_)
        view_.Reset(MapViewOfFile(section_.Get(), FILE_MAP_READ, 0, 0, ReceiveSectionBytes));
    if (view_)
        poller_ = std::thread([this] { Poll(); });
}

ReplyRecorder::~ReplyRecorder()
{
    stop_ = true;
    if (poller_.joinable())
        poller_.join();
}

std::vector<std::wstring> ReplyRecorder::Replies()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return replies_;
}

void ReplyRecorder::Poll()
{
    const volatile wchar_t* units = view_.As<volatile wchar_t>();
    std::wstring last;
    while (!stop_)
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
            std::lock_guard<std::mutex> lock(mutex_);
            replies_.push_back(text);
        }
        Sleep(2);
    }
}
