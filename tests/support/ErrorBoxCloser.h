#pragma once

// Watches for the message box that a status other than "Success" or "Busy"
// shows, reads it and closes it with its OK button, from a thread of its own
// while the code under test sits in the box's modal loop. It keeps closing
// every such box until it is stopped, so a test can never hang in one.

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct SeenErrorBox
{
    std::wstring text;
    bool hasOwner = false;
    bool hasOk = false;
    bool hasCancel = false;
};

class ErrorBoxCloser
{
  public:
    // whileShown, when given, runs on the watching thread each time a new box
    // is found, before it is closed: what is true while the user reads it.
    explicit ErrorBoxCloser(std::function<void()> whileShown = {});
    ~ErrorBoxCloser();
    ErrorBoxCloser(const ErrorBoxCloser&) = delete;
    ErrorBoxCloser& operator=(const ErrorBoxCloser&) = delete;

    // Stops watching and returns every box seen, in order.
    std::vector<SeenErrorBox> Stop();

    // How many boxes it has closed so far.
    unsigned Closed();

  private:
    void Watch();

    std::function<void()> whileShown;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<SeenErrorBox> seen;
    std::thread thread;
};
