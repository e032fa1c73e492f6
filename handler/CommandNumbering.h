#pragma once

// The one numbering rule the menu builder, the update thread,
// QueryContextMenu and the reply checker share: an entry's command identifier
// is the host's first identifier plus the entry's pre-order offset in the
// reply's tree, and only identifiers within the host's range, first to last,
// stand for entries. The arithmetic is 64-bit: the identifier space is 2^32
// wide, and an offset that would carry past its top names no identifier
// rather than wrapping to a small one.

#include <windows.h>

#include <optional>

class CommandNumbering
{
  public:
    // Without a last identifier the host grants everything up to the top of
    // the identifier space.
    explicit constexpr CommandNumbering(UINT firstId, UINT lastId = ~0u)
        : first(firstId), last(lastId)
    {
    }

    constexpr UINT First() const { return first; }
    constexpr UINT Last() const { return last; }

    // How many identifiers the host grants: none when last lies below first.
    constexpr unsigned long long RangeSize() const
    {
        return last < first ? 0 : static_cast<unsigned long long>(last) - first + 1;
    }

    // The identifier of the entry at offset, when the range holds it.
    constexpr std::optional<UINT> IdentifierOf(long long offset) const
    {
        if (offset < 0 || static_cast<unsigned long long>(offset) >= RangeSize())
            return std::nullopt;
        return static_cast<UINT>(first + static_cast<unsigned long long>(offset));
    }

    // The offset of the entry with an identifier, when the range holds it.
    constexpr std::optional<long long> OffsetOf(UINT identifier) const
    {
        if (identifier < first || identifier > last)
            return std::nullopt;
        return static_cast<long long>(identifier) - first;
    }

    // What QueryContextMenu reports for a tree of `used` elements: never more
    // identifiers than the host granted.
    constexpr UINT CountWithin(unsigned long long used) const
    {
        return static_cast<UINT>(used < RangeSize() ? used : RangeSize());
    }

  private:
    UINT first;
    UINT last;
};
