#pragma once

// Answers the handler's message box the way a user would: while it runs, a
// thread looks for a message box of this process, takes its text and presses
// OK. The stand-in runs unattended, and the handler's box for an error
// status would otherwise hold it (and the 3-second budget) for ever.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class MessageBoxWatcher
{
  public:
    MessageBoxWatcher();
    ~MessageBoxWatcher();
    MessageBoxWatcher(const MessageBoxWatcher&) = delete;
    MessageBoxWatcher& operator=(const MessageBoxWatcher&) = delete;

    // "title: text" of every box answered so far.
    std::vector<std::wstring> Answered();

  private:
    void Watch();

    std::mutex mutex;
    std::vector<std::wstring> answered;
    std::atomic<bool> stop{false};
    std::thread watcher;
};
