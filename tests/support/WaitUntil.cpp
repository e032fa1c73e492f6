/*
 * Polls a condition against a tick-count deadline, looking once more after time runs out.
 */
#include "support/WaitUntil.h"

bool WaitUntil(const std::function<bool()>& pred, DWORD timeoutMs, DWORD pollMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!pred())
    {
        if (GetTickCount64() >= deadline)
            return pred();
        Sleep(pollMs);
    }
    return true;
}
