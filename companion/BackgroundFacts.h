#pragma once

// One worker thread that works out the live entries' facts (size, checksum)
// off the thread that talks to the handler, so that a new request is answered
// at once however long a checksum takes. Jobs carry the generation of the
// menu they belong to; a new menu cancels the old jobs, and results of an old
// generation are dropped by the caller.

#include "companion/FileFacts.h"
#include "companion/MenuDefinition.h"

#include <atomic>
#include <condition_variable>
#include <deque>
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
    BackgroundFacts();
    // Stops and joins the worker: a running checksum gives up at its next
    // chunk.
    ~BackgroundFacts();
    BackgroundFacts(const BackgroundFacts&) = delete;
    BackgroundFacts& operator=(const BackgroundFacts&) = delete;

    void Submit(FactJob job);
    // Drops the queued jobs and makes the running one give up.
    void CancelAll();
    // Results finished since the last call, in the order they finished.
    std::vector<FactResult> TakeResults();

  private:
    void Work();

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<FactJob> jobs;
    std::vector<FactResult> results;
    bool stopping = false;
    std::atomic<bool> cancelCurrent{false};
    std::thread worker;
};
