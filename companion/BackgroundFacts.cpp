#include "companion/BackgroundFacts.h"

#include <algorithm>

BackgroundFacts::BackgroundFacts(std::function<void(const FactResult&)> finishedJob)
    : finished(std::move(finishedJob)), worker([this] { Work(); })
{
}

BackgroundFacts::~BackgroundFacts()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        jobs.clear();
    }
    // Set after stopping, so that Work cannot clear it again: it checks stopping under the lock
    // before it resets this flag.
    cancelCurrent = true;
    wake.notify_all();
    worker.join();
}

void BackgroundFacts::Submit(FactJob job)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back(std::move(job));
    }
    wake.notify_all();
}

void BackgroundFacts::CancelMenus()
{
    std::lock_guard<std::mutex> lock(mutex);
    jobs.erase(
        std::remove_if(jobs.begin(), jobs.end(), [](const FactJob& job) { return job.entry != 0; }),
        jobs.end());
    if (currentForMenu)
        cancelCurrent = true;
}

void BackgroundFacts::CancelAll()
{
    std::lock_guard<std::mutex> lock(mutex);
    jobs.clear();
    cancelCurrent = true;
}

void BackgroundFacts::Work()
{
    for (;;)
    {
        FactJob job;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return stopping || !jobs.empty(); });
            if (stopping)
                return;
            job = std::move(jobs.front());
            jobs.pop_front();
            // A cancel meant for an earlier job must not stop this one.
            cancelCurrent = false;
            currentForMenu = job.entry != 0;
        }
        FactResult result;
        try
        {
            result.fact = job.kind == BuiltinAction::Sha256 ? Sha256Fact(job.path, cancelCurrent)
                                                            : FileSizeFact(job.path);
        }
        catch (...)
        {
            // Out of memory for a buffer: the entry says so instead of the
            // worker ending the companion.
            result.fact = FileFact{false, L"not available", L"not enough memory"};
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping)
                return;
        }
        try
        {
            result.job = std::move(job);
            finished(result);
        }
        catch (...)
        {
            // Out of memory for the update: the entry stays as it was.
        }
    }
}
