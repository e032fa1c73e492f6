#pragma once

// The companion's record of what it did: one UTF-8 line per event, each
// written to the file at once, so a line is on disk before the companion goes
// on (nothing is lost when it stops).

#include "platform/Raii.h"

#include <string>

class CompanionLog
{
  public:
    // Opens (or creates) the file for appending. Without a file the log
    // writes nothing.
    explicit CompanionLog(const std::wstring& path);

    // "2026-12-22 01:02:03.456  text"
    void Write(const std::wstring& text);

  private:
    UniqueHandle file;
};
