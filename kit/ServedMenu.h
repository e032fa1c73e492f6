#pragma once

// One menu the kit has built for a request: its entries as the program
// added them, numbered the way the handler numbers them (the top entry 0,
// then every entry of the tree in pre-order, separators included), and the
// replies made from it: the first reply, and update replies for the entries
// changed since the last one. Not synchronised: the kit's lock guards it.

#include <cstdint>
#include <string>
#include <vector>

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

    // What the menu's reply answers.
    enum class Answer
    {
        Tree,
        Busy,
        Error,
    };

    // The longest reply the handler reads: the receive section less its
    // terminating zero.
    static constexpr size_t ReplyLimit = 4095;

    ServedMenu(uint16_t serial, std::wstring path);

    uint16_t Serial() const { return serial; }
    // The handler's conversation that asked for this menu (its token in the
    // turn section), 0 when the handler names none.
    long Conversation() const { return conversation; }
    void SetConversation(long token) { conversation = token; }
    const std::wstring& Path() const { return path; }

    // Handles: the serial in the high half, the entry's index + 1 in the low.
    uint32_t HandleOf(size_t index) const;
    // The entry's index, or -1 when the handle is not one of this menu's.
    int IndexOf(uint32_t handle) const;

    // Adds an entry below the entry at parentIndex (0: the top entry); the
    // caption is escaped here. Returns its index, or -1 when the parent
    // owns no submenu or the reply would no longer fit.
    int Add(int parentIndex, Kind kind, const std::wstring& caption, bool enabled);
    void SetTitle(const std::wstring& caption);
    bool TooLarge() const { return tooLarge; }
    size_t Size() const { return entries.size(); }

    void AnswerBusy();
    void AnswerError(const std::wstring& text);
    Answer GetAnswer() const { return answer; }

    // Whether an update may change the entry: an item, or a submenu
    // without entries, which shows as one.
    bool IsUpdatable(int index) const;
    // Changes the entry's state; marks it changed once the first reply is out.
    void Update(int index, const std::wstring* caption, int enabled);

    // The reply for the request: the tree, Busy, or an error status (also
    // for a menu too large, with the reason). Numbers the entries.
    std::wstring FirstReply();

    // The entry a command names, by offset: an entry that sends commands
    // (an item, or a submenu without entries), or -1.
    int CommandEntry(unsigned offset) const;
    // Any entry by offset, the top entry and separators included, or -1.
    int EntryAtOffset(unsigned offset) const;
    int OffsetOf(int index) const { return entries[index].offset; }
    // The caption as the program gave it.
    const std::wstring& GivenCaption(int index) const { return entries[index].given; }

    bool HasChanges() const { return !changed.empty(); }
    // The changed entries that fit into one reply (as many as do), each as
    // an "item" inside an element naming its parent's offset, in hexadecimal;
    // they are no longer marked changed. Empty when nothing is changed.
    // sent, when given, receives the indices sent.
    std::wstring TakeUpdateReply(std::vector<int>* sent = nullptr);
    void DropChanges() { changed.clear(); }

  private:
    struct Entry
    {
        Kind kind;
        int parent;           // index; -1 for the top entry
        std::wstring caption; // escaped
        bool enabled;
        int offset = -1;
        std::vector<int> children;
        std::wstring given; // as the program gave it
    };

    size_t ReplyLength() const;
    size_t ElementLength(const Entry& entry) const;
    void AppendElement(const Entry& entry, std::wstring& out) const;
    void Number(int index, int& next);

    uint16_t serial;
    long conversation = 0;
    std::wstring path;
    std::vector<Entry> entries;
    bool tooLarge = false;
    bool numbered = false;
    Answer answer = Answer::Tree;
    std::wstring errorText;   // escaped
    std::vector<int> changed; // indices, in the order they changed
};
