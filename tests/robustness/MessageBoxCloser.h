#pragma once

// Plays the user in front of the screen: closes every message box that this
// process shows, the way a click on OK would, and counts them. The handler
// shows one for a first reply whose status is neither "Success" nor "Busy";
// a robustness run would otherwise stop at the first such reply.

#include <windows.h>

#include <atomic>
#include <thread>

class MessageBoxCloser
{
  public:
    MessageBoxCloser();
    ~MessageBoxCloser();
    MessageBoxCloser(const MessageBoxCloser&) = delete;
    MessageBoxCloser& operator=(const MessageBoxCloser&) = delete;

    unsigned Closed() const { return closed_.load(); }

  private:
    void Run();

    std::atomic<bool> stop_{false};
    std::atomic<unsigned> closed_{0};
    std::thread thread_;
};
