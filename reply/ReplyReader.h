#pragma once

// The one reading of a companion reply. A reply's text is parsed with the
// MSXML 3 DOM and read once into a value that says what kind of reply it is
// and what it holds; the classic menu's builder and update pass, the packaged
// command of the Windows 11 menu and the reply checker all work from that
// value and touch no DOM of their own.
//
// A reply to a menu request becomes a flat list of its menu tree's entries
// in pre-order, so that an entry's index is its command offset (the menubar
// is 0); an update reply becomes the list of the changes it names, in
// document order. A reply that breaks the vocabulary, or a DOM call that
// fails, ends the reading: the value then says where it stopped and with
// which HRESULT, and keeps what was read before.
//
// The reads are those the menus need and no more: the captions and states
// of entries beyond the shown ones (the host's range of identifiers) are
// checked for, not read as text, and an owner's state is checked for too,
// as an entry with children always shows enabled.
//
// COM must be initialised on the calling thread. Neither reader throws.

#include "platform/Raii.h"
#include "platform/XmlDocument.h"

#include <windows.h>

#include <vector>

enum class ReplyKind
{
    // The answer to a menu request: status "Success" (exact case) and a
    // menubar, whose tree is in entries.
    Menu,
    // "Busy" (exact case): the answer to a menu request for which the
    // companion has no menu yet.
    Busy,
    // A first reply with any other status: the companion's own words for
    // the user, in status.
    StatusMessage,
    // "Success" without a menubar: an update of a menu that is no longer
    // shown, which answers no menu request.
    NotAnAnswer,
    // An update reply whose status is "Success" in any letter case: its
    // changes are to be applied.
    Update,
    // An update reply with any other status: nothing is to change.
    IgnoredUpdate,
    // Reading stopped at failure; what was read before it is kept (the
    // changes before it are still to be applied).
    Malformed,
};

// Why reading stopped.
enum class ReplyProblem
{
    None,
    // The text does not parse: the document has no document element.
    NotWellFormed,
    // No "Status" element.
    NoStatus,
    // A child node of an entry that is not an element.
    NotAnElement,
    // An entry or an update's item without a "value" attribute.
    NoCaption,
    // An entry without an "enabled" attribute.
    NoEnabled,
    // An update's item, or the parent element of one, without "menuID".
    NoOffset,
    // An update's item that is the document element, or whose parent is no
    // element.
    NoParentEntry,
    // A DOM call failed (result says how), or there was no memory.
    DomCall,
};

struct ReplyFailure
{
    ReplyProblem problem = ReplyProblem::None;
    // What the handler's build and update raise for it: E_POINTER for
    // every problem of the vocabulary, the DOM's own result for a failing
    // call, E_OUTOFMEMORY without memory.
    HRESULT result = S_OK;
    // True when reading stopped inside the menu tree, after the menubar was
    // found: the classic build has begun its frame by then.
    bool inTree = false;
    // Inside the tree: the offset of the entry reading stopped at (for
    // NotAnElement, the offset the node would have taken) and, for
    // NotAnElement, its position among its parent's child nodes (from 0).
    // In an update: the index of the item among the updated items (the
    // number of changes read before it).
    long long offset = -1;
    long childPosition = -1;
};

// How an entry's element is named; the name decides what kind of entry it is.
enum class EntryName
{
    // "separator": a separator line.
    Separator,
    // "menubar": a plain string entry (the tree's root is one).
    Menubar,
    // Any other name (names compare with case): a radio-check entry.
    Other,
};

inline constexpr size_t NoParent = static_cast<size_t>(-1);

struct ReplyEntry
{
    // The index of the parent entry; NoParent for the menubar.
    size_t parent = NoParent;
    // Levels below the menubar, which is at 0.
    size_t depth = 0;
    // The number of entries of the entry's subtree, itself included: its
    // children follow it, the first at index + 1, each next one after the
    // subtree of the one before.
    size_t subtreeSize = 1;
    EntryName name = EntryName::Other;
    // The element has child nodes (all of them elements once read): in the
    // classic menu it owns a submenu.
    bool ownsChildren = false;
    // Whether the caption and state were read: only for shown entries.
    bool textRead = false;
    // As the entry shows: "true" in any letter case, and always for an
    // owner; false when not read.
    bool enabled = false;
    // The "value" attribute node's text; null when not read.
    UniqueBstr caption;
    // The "icon" attribute node's text, an icon location as the platform
    // writes one; null when the entry has none, is a separator or was not
    // read.
    UniqueBstr icon;
};

struct MenuReplyReading
{
    ReplyKind kind = ReplyKind::Malformed;
    // The Status element's text, once read.
    UniqueBstr status;
    // Menu: the whole tree. Malformed inside the tree: the entries met
    // before reading stopped, of which the last ones' attributes may not
    // have been read.
    std::vector<ReplyEntry> entries;
    ReplyFailure failure;
};

// Reads a reply to a menu request. Entries at offsets below shownEntries
// have their name, caption, state and icon read; the others are checked for
// both required attributes only. Malformed replies stop at the first problem in the
// classic build's order: an entry's children first, in document order, each
// with its subtree, then the entry's own attributes, the caption first.
MenuReplyReading ReadMenuReply(const wchar_t* replyText,
                               unsigned long long shownEntries = ~0ull) noexcept;

// One item of an update reply: the entry at offset, in the submenu that the
// entry at parentOffset owns, takes caption and state.
struct UpdateChange
{
    long offset = 0;
    long parentOffset = 0;
    UniqueBstr caption;
    bool enabled = false;
};

struct UpdateReplyReading
{
    ReplyKind kind = ReplyKind::Malformed;
    UniqueBstr status;
    // Update, or Malformed after the status: the items read, in document
    // order, up to the one reading stopped at.
    std::vector<UpdateChange> changes;
    ReplyFailure failure;
};

// Reads an update reply: its Status, and for an applied status every "item"
// element that carries an "enabled" attribute, wherever it stands, with its
// "value", "enabled" and "menuID" and its parent element's "menuID" (each
// parent's read once for all its items). With document, the reply is loaded
// into it instead of a new one.
UpdateReplyReading ReadUpdateReply(const wchar_t* replyText,
                                   Xml::ReusedDocument* document = nullptr) noexcept;

// A "menuID" text as a command offset, read as wcstol does in base 16:
// leading white space, an optional sign and "0x" prefix, digits up to the
// first other character; no digits give 0, values beyond the 32-bit range
// give its nearest limit. hadDigits, when given, tells whether any digit was
// read.
long ParseCommandOffset(const wchar_t* text, bool* hadDigits = nullptr);
