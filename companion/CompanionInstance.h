#pragma once

// One companion per logon: two companions on the same sections would both
// answer the handler. The running instance owns a named mutex and waits on a
// named event that "--stop" signals; the mutex is released when the instance
// exits, which is how "--stop" knows it has gone.

#include "platform/Raii.h"

#include <windows.h>

inline constexpr const wchar_t* CompanionInstanceMutexName = L"RaVedozudCompanionInstance";
inline constexpr const wchar_t* CompanionStopEventName = L"RaVedozudCompanionStop";

class CompanionInstance
{
  public:
    CompanionInstance();
    ~CompanionInstance();
    CompanionInstance(const CompanionInstance&) = delete;
    CompanionInstance& operator=(const CompanionInstance&) = delete;

    bool IsOnlyInstance() const { return owner; }
    HANDLE StopEvent() const { return stopEvent.Get(); }

  private:
    UniqueHandle mutex;
    UniqueHandle stopEvent;
    bool owner = false;
};

// Signals the running instance and waits up to timeoutMs for it to exit.
// 0: it stopped; 1: none was running; 2: it did not stop in time.
int StopRunningInstance(DWORD timeoutMs);
