#pragma once

// The menu the companion has offered for one file, numbered the way the
// handler numbers it: the top entry is offset 0, then every element of the
// tree in document order, a parent before its children, separators included.
// Commands and update replies name entries by these offsets.

#include "companion/MenuDefinition.h"

#include <string>
#include <vector>

struct ShownEntry
{
    int offset = 0;
    int parentOffset = -1; // offset of the entry owning the submenu; -1 for the top entry
    const MenuEntry* definition = nullptr; // null for the top entry
    std::wstring caption;
    bool enabled = true;
};

class ShownMenu
{
  public:
    ShownMenu() = default;
    ShownMenu(std::wstring path, const std::wstring& title, std::vector<MenuEntry> entries);
    ShownMenu(ShownMenu&&) = default;
    ShownMenu& operator=(ShownMenu&&) = default;
    ShownMenu(const ShownMenu&) = delete;
    ShownMenu& operator=(const ShownMenu&) = delete;

    const std::wstring& Path() const { return path; }
    const std::vector<ShownEntry>& Entries() const { return shown; }
    // Null when no entry has that offset.
    const ShownEntry* AtOffset(int offset) const;
    ShownEntry* AtOffset(int offset);

    // Caption of a live entry while its value is worked out, and once known.
    static std::wstring WorkingCaption(const MenuEntry& entry);
    static std::wstring ResultCaption(const MenuEntry& entry, const std::wstring& value);

  private:
    void Number(const std::vector<MenuEntry>& entries, int parentOffset);

    std::wstring path;
    // Owned copy of the definition's entries; shown points into it. A moved
    // vector keeps its elements where they are, so moving the menu is safe.
    std::vector<MenuEntry> entries;
    std::vector<ShownEntry> shown;
};

// Reply texts. Every reply is one LumoMessage document; "</LumoMessage>"
// comes last.
std::wstring FirstReply(const ShownMenu& menu);
// An update for the entries at the given offsets: each goes as an "item"
// with its current caption and state inside an element naming its parent's
// offset.
std::wstring UpdateReply(const ShownMenu& menu, const std::vector<int>& offsets);
// A reply with a status of its own: the handler shows the text in a message
// box (unless it is "Busy").
std::wstring StatusReply(const std::wstring& status);

// Text made safe for an XML attribute value or element content.
std::wstring EscapeXml(const std::wstring& text);
