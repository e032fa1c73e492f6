/*
 * A background thread polls the top-level windows, posts OK to visible dialogs of this process and
 * adds newly seen ones to an atomic counter. Destruction stops and joins it.
 */
#include "MessageBoxCloser.h"

#include <set>

namespace
{
struct Search
{
    DWORD processId;
    std::set<HWND>* closed;
    unsigned found;
};

BOOL CALLBACK CloseIfMessageBox(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<Search*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t className[16] = {};
    if (owner == search->processId && GetClassNameW(window, className, 16) > 0 &&
        wcscmp(className, L"#32770") == 0 && IsWindowVisible(window))
    {
        // A box stays on screen until it has handled the click; it is counted
        // once however often it is clicked.
        PostMessageW(window, WM_COMMAND, IDOK, 0);
        if (search->closed->insert(window).second)
            ++search->found;
    }
    return TRUE;
}
} // namespace

// The thread is the last member declared, so both atomics are initialized before Run reads them.
MessageBoxCloser::MessageBoxCloser() : thread_([this] { Run(); }) {}

MessageBoxCloser::~MessageBoxCloser()
{
    stop_.store(true);
    thread_.join();
}

void MessageBoxCloser::Run()
{
    // Kept across passes, so a box still open on the next pass is not counted again.
    std::set<HWND> closed;
    while (!stop_.load())
    {
        Search search{GetCurrentProcessId(), &closed, 0};
        EnumWindows(CloseIfMessageBox, reinterpret_cast<LPARAM>(&search));
        closed_.fetch_add(search.found);
        Sleep(search.found != 0 ? 20 : 2);
    }
}
