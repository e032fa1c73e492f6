#pragma once

// The objects the C interface hands out, as values the kit looks up, never
// memory the program reaches: the kits (a pointer given after RvKitDestroy is
// refused, and RvKitDestroy waits for the calls in flight) and the objects a
// callback is given (refused once their callback has returned, or from
// another thread). Process-wide, each under a lock of its own.

#include "kit/include/rivudezer_kit.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace rvkit
{
class Kit;
class ServedMenu;

struct CommandInfo
{
    uintptr_t tag = 0;
    uint64_t entry = 0;
    ServedMenu* menu = nullptr;
    // The menu's request, registered with the command.
    uintptr_t request = 0;
};

enum class ObjectKind
{
    Menu = 1,
    Request = 2,
    Command = 3,
};

struct CallbackTarget
{
    Kit* kit = nullptr;
    ServedMenu* menu = nullptr;
    const CommandInfo* command = nullptr;
    // The request was given to the menu callback: it has time left.
    bool building = false;
    DWORD thread = 0;
};

// Registers objects for the length of one callback, on its thread.
class CallbackScope
{
  public:
    CallbackScope() = default;
    ~CallbackScope();
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

    uintptr_t Add(ObjectKind kind, const CallbackTarget& target);

  private:
    uintptr_t added[3] = {};
    size_t count = 0;
};

// RVKIT_OK with the target; RVKIT_E_STALE when the object's callback has
// returned (or it never was one), RVKIT_E_WRONG_THREAD on another thread,
// RVKIT_E_INVALID for null.
int32_t FindCallbackObject(const void* object, ObjectKind kind, CallbackTarget& target);

// A call on a kit: keeps it from being freed until the call returns.
class KitCall
{
  public:
    explicit KitCall(const RvKit* handle);
    ~KitCall();
    KitCall(const KitCall&) = delete;
    KitCall& operator=(const KitCall&) = delete;

    Kit* Get() const { return kit; }
    explicit operator bool() const { return kit != nullptr; }

  private:
    Kit* kit = nullptr;
};

// A new kit's handle.
RvKit* RegisterKit(std::unique_ptr<Kit> kit);
// Takes the kit out of the registry: later calls with its handle are refused.
// Null when the handle names no kit.
std::unique_ptr<Kit> UnregisterKit(const RvKit* handle);
} // namespace rvkit
