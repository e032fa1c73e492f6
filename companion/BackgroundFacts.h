#pragma once

// One worker thread that works out the live entries' facts (size, checksum)
// off the kit's callback thread, so that a new request is answered at once
// however long a checksum takes. A job is for a live entry of a menu (its
// result is posted as an update, which the kit refuses once that menu has
// closed) or for a command picked; a new menu cancels the menus' jobs, not
// the commands'. Each result goes to the caller's function on the worker
// thread as soon as it is known.

#include "companion/FileFacts.h"
#include "companion/MenuDefinition.h"
#include "kit/include/rivudezer_kit.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct FactJob
{
    // The live entry to update; 0 for a command.
    RvKitEntry entry = 0;
    BuiltinAction kind = BuiltinAction::Size;
    std::wstring path;
    // The entry's caption as the definition gives it.
    std::wstring caption;
};

struct FactResult
{
    FactJob job;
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
    // Drops the queued jobs of menus and makes the running one give up if it
    // is one; a command's job goes on.
    void CancelMenus();
    // Drops every job and makes the running one give up.
    void CancelAll();

  private:
    void Work();

    std::mutex mutex;
    std::condition_variable wake;
    const std::function<void(const FactResult&)> finished;
    std::deque<FactJob> jobs;
    bool stopping = false;
    std::atomic<bool> cancelCurrent{false};
    bool currentForMenu = false;
    std::thread worker;
};
