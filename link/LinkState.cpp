#include "link/LinkState.h"

#include <new>

namespace
{
alignas(LinkState) unsigned char linkStateStorage[sizeof(LinkState)];

// Built in static storage (nothing to allocate, nothing to fail) as the
// module loads, and never destroyed: see the header. Not a function-local
// static: the guard of one calls into the threads library, which gives the
// calling thread, a host thread, a record of its own (a copy of its handle
// and an event) that nothing frees when the module unloads while the
// thread lives on.
LinkState* const linkState = new (linkStateStorage) LinkState();
} // namespace

LinkState& TheLinkState() noexcept
{
    return *linkState;
}
