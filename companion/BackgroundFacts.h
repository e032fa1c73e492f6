#pragma once

// One worker thread that works out the live entries' facts (size, checksum)
// off the thread that talks to the handler, so that a new request is answered
// at once however long a checksum takes. Jobs carry the generation of the
// menu they belong to; a new menu cancels the old jobs, and results of an old
// generation are dropped by the caller. Each result goes to the caller's
// function on the worker thread as soon as it is known.

#include "companion/FileFacts.h"
#include "companion/MenuDefinition.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct FactJob
{
    unsigned generation = 0;
    int offset = 0;
    BuiltinAction kind = BuiltinAction::Size;
    std::wstring path;
};

struct FactResult
{
    unsigned generation = 0;
    int offset = 0;
    FileFact fact;
};

class BackgroundFacts
{
  public:
    explicit BackgroundFacts(std::function<void(const FactResult&)> finished);
    // Stops and joins the worker: a running checksum gives up at its next
    // chunk.
    ~BackgroundFacts();
    BackgroundFacts(const BackgroundFacts&) = delete;
    BackgroundFacts& operator=(const BackgroundFacts&) = delete;

    void Submit(FactJob job);
    // Drops the queued jobs and makes the running one give up.
    void CancelAll();

  private:
    void Work();

    std::mutex mutex;
    std::condition_variable wake;
    const std::function<void(const FactResult&)> finished;
    std::deque<FactJob> jobs;
    bool stopping = false;
    std::atomic<bool> cancelCurrent{false};
    std::thread worker;
};
