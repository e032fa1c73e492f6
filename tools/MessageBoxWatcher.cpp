/*
 * Polls about every 50 ms for a visible dialog of this process, records its title and text and
 * posts OK to it. The thread runs from construction until the destructor sets stop and joins;
 * answered is shared with callers under the mutex.
 */
#include "tools/MessageBoxWatcher.h"

#include <windows.h>

namespace
{
struct Search
{
    DWORD process = 0;
    HWND found = nullptr;
};

BOOL CALLBACK FindBox(HWND window, LPARAM context)
{
    Search* search = reinterpret_cast<Search*>(context);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    if (process == search->process && wcscmp(name, L"#32770") == 0 && IsWindowVisible(window))
    {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}
} // namespace

// The thread starts here, which relies on watcher being declared last: the members Watch uses are
// already built.
MessageBoxWatcher::MessageBoxWatcher() : watcher([this] { Watch(); }) {}

MessageBoxWatcher::~MessageBoxWatcher()
{
    stop = true;
    watcher.join();
}

std::vector<std::wstring> MessageBoxWatcher::Answered()
{
    std::lock_guard<std::mutex> lock(mutex);
    return answered;
}

void MessageBoxWatcher::Watch()
{
    HWND last = nullptr;
    while (!stop)
    {
        Search search;
        search.process = GetCurrentProcessId();
        EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
        // Remembering the last window keeps a box that is still closing from being recorded twice.
        if (search.found != nullptr && search.found != last)
        {
            wchar_t title[256] = {};
            wchar_t text[2048] = {};
            GetWindowTextW(search.found, title, 256);
            GetDlgItemTextW(search.found, 0xFFFF, text, 2048);
            {
                std::lock_guard<std::mutex> lock(mutex);
                answered.push_back(std::wstring(title) + L": " + text);
            }
            PostMessageW(search.found, WM_COMMAND, IDOK, 0);
            last = search.found;
        }
        Sleep(50);
    }
}
