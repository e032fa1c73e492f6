#pragma once

// Polling with a bound, for what a test can only watch from outside (another
// process, a thread of the DLL, the registry). The bound is a hang detector,
// not a speed goal: pick it wide.

#include <windows.h>

#include <functional>

// Asks pred every pollMs until it holds (true) or timeoutMs have passed
// (false, after one last look).
bool WaitUntil(const std::function<bool()>& pred, DWORD timeoutMs, DWORD pollMs = 10);
