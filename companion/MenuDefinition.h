#pragma once

// The companion's menu definition: a small line-based text file beside the
// executable that says which entries a file gets and what each entry does.
//
//   # a comment; blank lines are ignored
//   title "Corvane"                  caption of the top entry (once, first)
//   files *                          a section for every file
//   files .txt .log                  a section for these extensions
//   folders                          a section for folders (run, copy-path)
//   item "Open in Notepad" run "C:\windows\notepad.exe" ["argument" ...]
//   item "Size" size                 live: grayed while the size is worked out
//   item "SHA-256" sha256            live: grayed while the checksum is worked out
//   item "Copy path" copy-path       built in: puts the path on the clipboard
//   item "Caption" icon "C:\Tools\tool.dll,-101" run ...
//                                    an icon beside the entry, as the platform
//                                    writes icon locations (a file and an
//                                    index; an .ico file alone); also on a
//                                    submenu
//   separator
//   submenu "More"                   entries up to the matching "end" go into it
//   end
//
// Texts are in double quotes; two double quotes inside stand for one. A file
// gets the entries of every "files" section that matches it, a folder those
// of every "folders" section, in the order of the file. A "run" entry starts
// the program with its fixed arguments followed by the selected path as one
// more argument.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

enum class BuiltinAction
{
    Size,
    Sha256,
    CopyPath,
};

struct RunAction
{
    std::wstring program;
    std::vector<std::wstring> arguments;
};

struct MenuEntry
{
    enum class Kind
    {
        Item,
        Separator,
        Submenu,
    };
    Kind kind = Kind::Item;
    std::wstring caption;
    std::variant<std::monostate, RunAction, BuiltinAction> action;
    std::vector<MenuEntry> children; // for a submenu
    std::wstring iconFile;           // empty: no icon
    int iconIndex = 0;
    // The companion's own number for the entry, given as it loads the
    // definition (0 until then).
    uintptr_t number = 0;
    int line = 0; // where it was defined
};

struct MenuSection
{
    // A "folders" section: the extensions are then empty.
    bool folders = false;
    // Lower-case extensions with their dot; empty means every file.
    std::vector<std::wstring> extensions;
    std::vector<MenuEntry> entries;
};

struct MenuDefinition
{
    std::wstring title;
    std::vector<MenuSection> sections;
};

struct DefinitionError
{
    int line = 0; // 0: the file as a whole
    std::wstring message;
};

// Either a definition or the first error found in the text.
struct DefinitionParse
{
    MenuDefinition definition;
    bool ok = false;
    DefinitionError error;
};

DefinitionParse ParseMenuDefinition(const std::wstring& text);

// "line 7: unknown keyword 'itme' ..." or the message alone for line 0.
std::wstring DescribeDefinitionError(const DefinitionError& error);

// The entries a file gets: those of every matching "files" section, in file
// order, as they are in the definition.
std::vector<const MenuEntry*> EntriesForFile(const MenuDefinition& definition,
                                             const std::wstring& path);

// The entries a folder gets: those of every "folders" section, in file order.
std::vector<const MenuEntry*> EntriesForFolder(const MenuDefinition& definition);

// Whether the action is worked out in the background and shown through a
// live update (size and checksum).
bool IsLiveAction(const MenuEntry& entry);
