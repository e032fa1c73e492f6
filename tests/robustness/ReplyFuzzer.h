#pragma once

// Replies for robustness runs: well-formed replies of random shape and
// damaged ones of every kind a companion, or anything else that can write the
// receive section, might produce. The same seed gives the same replies.

#include <cstddef>
#include <random>
#include <string>

enum class ReplyDamage
{
    None,             // well-formed; status and tree of random shape
    Truncated,        // cut at a random unit
    Mutated,          // a few units deleted, inserted or replaced
    TrailingText,     // text after the closing tag
    DeepNesting,      // a chain of nested elements
    HugeAttribute,    // a caption of thousands of units
    ForeignNode,      // text, comment, CDATA or processing instruction in the tree
    MissingAttribute, // an element without "value", "enabled" or "menuID"
    InvalidOffset,    // "menuID" texts that are not plain hexadecimal numbers
    StrangeStatus,    // several, nested, misplaced or near-miss status texts
    EntityTricks,     // entity references, internal and external entity declarations
    UnitSoup,         // random units, XML punctuation, lone surrogates, zeros
    Oversized,        // more units than the receive section holds
    Count
};

const char* DamageName(ReplyDamage damage);

struct FuzzReply
{
    std::wstring text;
    ReplyDamage damage;
};

class ReplyFuzzer
{
  public:
    explicit ReplyFuzzer(unsigned seed) : random(seed) {}

    // A reply to a menu request. Texts stay within maxUnits except for the
    // oversized kind, which goes beyond it.
    FuzzReply FirstReply(size_t maxUnits);

    // A well-formed "Success" reply with a tree of random shape (a few of
    // its elements may still lack an attribute).
    std::wstring MenuReply(size_t maxUnits);

    // An update reply for a menu whose tree has entryCount elements: most
    // offsets name existing entries, some do not.
    FuzzReply UpdateReply(unsigned entryCount, size_t maxUnits);

    // Status texts that give a message box in a first reply are rare, since
    // each costs a dialog; this is how often one is chosen (0 to 1).
    void SetMessageBoxShare(double share) { messageBoxShare = share; }

    // How often an update reply's status is a near miss of "Success" ("success",
    // "SUCCESS", an empty one), which the update thread compares without case
    // but which gives a message box if the reply is taken as a first reply.
    void SetNearMissStatusShare(double share) { nearMissStatusShare = share; }

    unsigned Below(unsigned bound); // 0 <= result < bound
    bool Chance(double probability);

  private:
    std::wstring Caption();
    std::wstring EnabledText();
    std::wstring OffsetText(unsigned entryCount);
    std::wstring FirstStatus();
    std::wstring Tree(unsigned depth, size_t& budget);
    std::wstring Element(const std::wstring& name, unsigned depth, size_t& budget);
    std::wstring UpdateBody(unsigned entryCount, size_t& budget);
    FuzzReply Damage(std::wstring text, ReplyDamage damage, size_t maxUnits);
    std::wstring Mutate(std::wstring text);
    wchar_t AwkwardUnit();

    std::mt19937 random;
    double messageBoxShare = 0.02;
    double nearMissStatusShare = 0.4;
};
