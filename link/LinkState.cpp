#include "link/LinkState.h"

#include <new>

namespace
{
alignas(LinkState) unsigned char linkStateStorage[sizeof(LinkState)];
} // namespace

LinkState& TheLinkState() noexcept
{
    // Built in static storage (nothing to allocate, nothing to fail) and
    // never destroyed: see the header.
    static LinkState* const state = new (linkStateStorage) LinkState();
    return *state;
}
