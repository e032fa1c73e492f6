#pragma once

// One menu the kit builds for a request: the request it answers (path,
// selection, which menu asked, until when its reply may be written), its
// entries as the program added them with their tags and icons, numbered the
// way the handler numbers them (the top entry 0, then every entry of the tree
// in pre-order, separators included), and the replies made from it: the
// first reply, and update replies for the entries changed since the last
// one. Every size is the length of the text the reply is made of, so what is
// counted is what is written. Not synchronised: the kit's lock guards it.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rvkit
{
// What the handler asked for, fixed once read.
struct MenuRequest
{
    std::wstring path;
    std::vector<std::wstring> selection; // at least the path
    uint32_t omitted = 0;
    uint32_t origin = 0;
    // The send section's sequence value the request was read with (even), 0
    // where the writer keeps none; the conversation that asked, 0 when the
    // handler names none.
    LONG sequence = 0;
    LONG conversation = 0;
    // GetTickCount64 values: when the handler wrote it (or the kit read it),
    // and after which its reply is no longer written.
    ULONGLONG writtenAt = 0;
    ULONGLONG deadline = 0;
};

class ServedMenu
{
  public:
    enum class Kind
    {
        Top,
        Item,
        Submenu,
        Separator,
    };

    enum class Answer
    {
        Tree,
        Busy,
        Error,
    };

    // The longest reply the handler reads: the receive section less its
    // terminating zero.
    static constexpr size_t ReplyLimit = 4095;

    ServedMenu(uint32_t serial, MenuRequest request);

    uint32_t Serial() const { return serial; }
    const MenuRequest& Request() const { return request; }
    MenuRequest& Request() { return request; }
    uintptr_t Tag() const { return menuTag; }
    void SetTag(uintptr_t tag) { menuTag = tag; }

    // Handles: the serial in the high half, the entry's index + 1 in the low.
    uint64_t HandleOf(size_t index) const;
    // The entry's index, or -1 when the handle is not one of this menu's.
    int IndexOf(uint64_t handle) const;
    static uint32_t SerialOf(uint64_t handle) { return static_cast<uint32_t>(handle >> 32); }

    // Results as the C interface gives them (RVKIT_OK, RVKIT_E_...). Each
    // leaves the menu as it was when it fails.
    int32_t Add(int parentIndex, Kind kind, const std::wstring& caption, bool enabled,
                uintptr_t tag, int* index);
    int32_t SetTitle(const std::wstring& caption);
    // file empty: no icon.
    int32_t SetIcon(int index, const std::wstring& file, int32_t iconIndex);
    void AnswerBusy() { answer = Answer::Busy; }
    void AnswerError(const std::wstring& text) { answer = Answer::Error, errorText = text; }
    Answer GetAnswer() const { return answer; }
    size_t Size() const { return entries.size(); }
    // Whether an addition was refused as too large (the event comes once).
    bool TakeTooLargeNotice();

    // Whether an update may change the entry: an item, or a submenu
    // without entries, which shows as one.
    bool IsUpdatable(int index) const;
    // Changes the entry's state: before the first reply is made, in that
    // reply; afterwards, marked changed for the next update reply.
    // RVKIT_E_TOO_LARGE when the first reply, or an update with this entry
    // alone, would not fit.
    int32_t Update(int index, const std::wstring* caption, bool setEnabled, bool enabled);

    // The reply for the request (the tree, Busy, or an error status),
    // numbering the entries; from then on updates are changes. errorPrefix
    // names the program in the kit's own error texts.
    std::wstring FirstReply();
    bool Numbered() const { return numbered; }

    // The entry a command names, by offset: an entry that sends commands,
    // or -1.
    int CommandEntry(unsigned offset) const;
    // Any entry by offset, the top entry and separators included, or -1.
    int EntryAtOffset(unsigned offset) const;
    int OffsetOf(int index) const { return entries[index].offset; }
    uintptr_t TagOf(int index) const { return entries[index].tag; }
    const std::wstring& GivenCaption(int index) const { return entries[index].given; }

    bool HasChanges() const { return !changed.empty(); }

    // The kit's bookkeeping, under its lock: whether the menu callback has
    // run for it, whether its reply is made (the callback returned, or the
    // kit answered without it) and when, and whether the handler has let go
    // of it (its updates end, its closing is told once).
    enum class Callback
    {
        Waiting,
        Running,
        Done,
        Skipped,
    };
    Callback callback = Callback::Waiting;
    bool ready = false;
    // The first reply, made as the callback returns.
    std::wstring reply;
    ULONGLONG readyAt = 0;
    bool ended = false;
    // The changed entries that fit into one reply (as many as do), each as
    // an "item" inside an element naming its parent's offset, in
    // hexadecimal; they are no longer marked changed. Empty when nothing is
    // changed. sent receives the indices sent.
    std::wstring TakeUpdateReply(std::vector<int>& sent);
    void DropChanges() { changed.clear(); }

  private:
    struct Entry
    {
        Kind kind;
        int parent;           // index; -1 for the top entry
        std::wstring caption; // escaped
        bool enabled;
        uintptr_t tag;
        std::wstring given; // as the program gave it
        std::wstring icon;  // escaped location, empty for none
        int offset = -1;
        std::vector<int> children;
    };

    std::wstring TreeReply() const;
    void AppendElement(const Entry& entry, std::wstring& out) const;
    std::wstring UpdateItem(const Entry& entry) const;
    std::wstring UpdateGroup(int parent, const std::wstring& items) const;
    void Number(int index, int& next);

    uint32_t serial;
    MenuRequest request;
    uintptr_t menuTag = 0;
    std::vector<Entry> entries;
    bool tooLargeNotice = false;
    bool tooLargeTold = false;
    bool numbered = false;
    Answer answer = Answer::Tree;
    std::wstring errorText;   // as given
    std::vector<int> changed; // indices, in the order they changed
};
} // namespace rvkit
