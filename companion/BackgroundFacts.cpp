#include "companion/BackgroundFacts.h"

BackgroundFacts::BackgroundFacts() : worker_([this] { Work(); }) {}

BackgroundFacts::~BackgroundFacts()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    cancelCurrent_ = true;
    wake_.notify_all();
    worker_.join();
}

void BackgroundFacts::Submit(FactJob job)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
}

void BackgroundFacts::CancelAll()
{
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.clear();
    cancelCurrent_ = true;
}

std::vector<FactResult> BackgroundFacts::TakeResults()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<FactResult> taken;
    taken.swap(results_);
    return taken;
}

void BackgroundFacts::Work()
{
    for (;;)
    {
        FactJob job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            // A cancel meant for an earlier job must not stop this one.
            cancelCurrent_ = false;
        }
        FactResult result;
        result.generation = job.generation;
        result.offset = job.offset;
        try
        {
            result.fact = job.kind == BuiltinAction::Sha256 ? Sha256Fact(job.path, cancelCurrent_)
                                                            : FileSizeFact(job.path);
        }
        catch (...)
        {
            // Out of memory for a buffer: the entry says so instead of the
            // worker ending the companion.
            result.fact = FileFact{false, L"not available", L"not enough memory"};
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return;
        results_.push_back(std::move(result));
    }
}
