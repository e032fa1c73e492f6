#pragma once

// Records every reply a companion writes into the receive section while the
// stand-in runs, so that the reply checker can say what the handler made of
// each. It opens the section by name, like any peer, and only reads it.

#include "platform/Raii.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ReplyRecorder
{
  public:
    ReplyRecorder();
    // Stops the polling thread.
    ~ReplyRecorder();
    ReplyRecorder(const ReplyRecorder&) = delete;
    ReplyRecorder& operator=(const ReplyRecorder&) = delete;

    // The replies seen so far, in order. A reply is taken once its closing
    // tag is there; one that stays in place is recorded once.
    std::vector<std::wstring> Replies();

  private:
    void Poll();

    UniqueHandle section;
    MappedView view;
    std::mutex mutex;
    std::vector<std::wstring> replies;
    std::atomic<bool> stop{false};
    std::thread poller;
};
