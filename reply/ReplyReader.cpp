#include "reply/ReplyReader.h"

#include "reply/MenuReply.h"
#include "reply/ReplyParts.h"
#include "platform/XmlDocument.h"
#include "platform/XmlError.h"

#include <cwchar>
#include <optional>
#include <utility>

namespace
{
EntryName EntryNameOf(const wchar_t* name)
{
    if (wcscmp(name, MenuReply::SeparatorName) == 0)
        return EntryName::Separator;
    if (wcscmp(name, MenuReply::MenubarName) == 0)
        return EntryName::Menubar;
    return EntryName::Other;
}

// Reads a menubar's tree into entries, as the classic build goes through it:
// an element's children first, each with its subtree, then the element's own
// name and attributes.
class MenuTreeReader
{
  public:
    MenuTreeReader(MenuReplyReading& readingTo, unsigned long long shown)
        : reading(readingTo), shownEntries(shown)
    {
    }

    // False when reading stopped; reading.failure says why.
    bool ReadSubtree(IXMLDOMElement* element, size_t parent, size_t depth)
    {
        std::vector<ReplyEntry>& entries = reading.entries;
        const size_t index = entries.size();
        entries.emplace_back();
        entries[index].parent = parent;
        entries[index].depth = depth;

        ComPtr<IXMLDOMNode> child = Xml::FirstChild(element);
        entries[index].ownsChildren = static_cast<bool>(child);
        for (long position = 0; child; ++position)
        {
            const ComPtr<IXMLDOMElement> childElement = Xml::AsElement(child.Get());
            if (!childElement)
                return Stop(ReplyProblem::NotAnElement, entries.size(), position);
            if (!ReadSubtree(childElement.Get(), index, depth + 1))
                return false;
            child = Xml::NextSibling(child.Get());
        }

        ReplyEntry& entry = entries[index];
        entry.subtreeSize = entries.size() - index;
        // Every entry carries both attributes, but only what a menu shows is
        // read as text, the larger part of what an entry costs.
        if (index >= shownEntries)
        {
            if (!Xml::HasAttribute(element, MenuReply::CaptionName))
                return Stop(ReplyProblem::NoCaption, index);
            if (!Xml::HasAttribute(element, MenuReply::EnabledName))
                return Stop(ReplyProblem::NoEnabled, index);
            return true;
        }
        entry.name = EntryNameOf(Xml::NodeName(element).Text());
        const ComPtr<IXMLDOMAttribute> caption =
            Xml::AttributeNode(element, MenuReply::CaptionName);
        if (!caption)
            return Stop(ReplyProblem::NoCaption, index);
        entry.caption = Xml::Text(caption.Get());
        // An owner always shows enabled: its state is only checked for.
        if (entry.ownsChildren)
        {
            if (!Xml::HasAttribute(element, MenuReply::EnabledName))
                return Stop(ReplyProblem::NoEnabled, index);
            entry.enabled = true;
        }
        else
        {
            const ComPtr<IXMLDOMAttribute> enabled =
                Xml::AttributeNode(element, MenuReply::EnabledName);
            if (!enabled)
                return Stop(ReplyProblem::NoEnabled, index);
            entry.enabled = MenuReply::IsEnabledText(Xml::Text(enabled.Get()).Text());
        }
        if (entry.name != EntryName::Separator)
        {
            if (const ComPtr<IXMLDOMAttribute> icon =
                    Xml::AttributeNode(element, MenuReply::IconName))
                entry.icon = Xml::Text(icon.Get());
        }
        entry.textRead = true;
        return true;
    }

  private:
    bool Stop(ReplyProblem problem, size_t offset, long childPosition = -1)
    {
        reading.failure =
            ReplyFailure{problem, E_POINTER, true, static_cast<long long>(offset), childPosition};
        return false;
    }

    MenuReplyReading& reading;
    const unsigned long long shownEntries;
};

ReplyFailure FailureBeforeTree(ReplyProblem problem)
{
    return ReplyFailure{problem, E_POINTER, false, -1, -1};
}

// What both kinds of reply begin with: replyText loaded into document, its
// document element, the wanted parts found and the Status read into status.
// Null, with failure set, when the text does not parse or has no Status.
ComPtr<IXMLDOMElement> LoadWithStatus(ComPtr<IXMLDOMDocument2>& document, const wchar_t* replyText,
                                      ReplyParty wanted, ReplyParts& parts, UniqueBstr& status,
                                      ReplyFailure& failure, Xml::ReusedDocument* reused = nullptr)
{
    if (reused != nullptr)
        document = reused->Load(replyText);
    else
    {
        document = Xml::CreateDocument();
        Xml::LoadText(document.Get(), replyText);
    }
    ComPtr<IXMLDOMElement> root = Xml::DocumentElementIfAny(document.Get());
    if (!root)
    {
        failure = FailureBeforeTree(ReplyProblem::NotWellFormed);
        return nullptr;
    }
    FindReplyParts(root.Get(), wanted, parts);
    if (!parts.status)
    {
        failure = FailureBeforeTree(ReplyProblem::NoStatus);
        return nullptr;
    }
    status = Xml::Text(parts.status.Get());
    return root;
}

void ReadMenu(const wchar_t* replyText, unsigned long long shownEntries, MenuReplyReading& reading)
{
    ComPtr<IXMLDOMDocument2> document;
    ReplyParts parts;
    if (!LoadWithStatus(document, replyText, ReplyParty::StatusAndMenubar, parts, reading.status,
                        reading.failure))
        return;

    switch (MenuReply::StatusOfFirstReply(reading.status.Text()))
    {
    case MenuReply::FirstReplyStatus::Busy:
        reading.kind = ReplyKind::Busy;
        return;
    case MenuReply::FirstReplyStatus::Message:
        reading.kind = ReplyKind::StatusMessage;
        return;
    case MenuReply::FirstReplyStatus::Success:
        break;
    }
    if (!parts.menubar)
    {
        reading.kind = ReplyKind::NotAnAnswer;
        return;
    }
    // A reply is at most a few hundred entries; most are a few dozen.
    reading.entries.reserve(64);
    if (MenuTreeReader(reading, shownEntries).ReadSubtree(parts.menubar.Get(), NoParent, 0))
        reading.kind = ReplyKind::Menu;
}

// A node the walk through an update has met, at its depth on the way to the
// current node: the node as an element (null for any other node) and its
// offset once it has been read. The walk goes in pre-order, so an item's
// parent is the node met last one level up, and siblings read their
// parent's offset once between them.
struct WalkLevel
{
    ComPtr<IXMLDOMElement> element;
    std::optional<long> offset;
};

// The offset of the element at level; nothing when it has no "menuID".
std::optional<long> OffsetAt(WalkLevel& level)
{
    if (!level.offset)
    {
        const ComPtr<IXMLDOMAttribute> text =
            Xml::AttributeNode(level.element.Get(), MenuReply::OffsetName);
        if (!text)
            return std::nullopt;
        level.offset = ParseCommandOffset(Xml::Text(text.Get()).Text());
    }
    return level.offset;
}

// Reads the item at its level into change; parent is the level above, null
// for the document element, whose parent is the document. The reads go in
// the update's order: caption, state, the item's offset, its parent's.
ReplyProblem ReadItem(WalkLevel& itemLevel, WalkLevel* parent, UpdateChange& change)
{
    IXMLDOMElement* const item = itemLevel.element.Get();
    const ComPtr<IXMLDOMAttribute> caption = Xml::AttributeNode(item, MenuReply::CaptionName);
    if (!caption)
        return ReplyProblem::NoCaption;
    change.caption = Xml::Text(caption.Get());
    change.enabled =
        MenuReply::IsEnabledText(Xml::AttributeText(item, MenuReply::EnabledName).Text());
    const std::optional<long> offset = OffsetAt(itemLevel);
    if (!offset)
        return ReplyProblem::NoOffset;
    change.offset = *offset;
    if (parent == nullptr || !parent->element)
        return ReplyProblem::NoParentEntry;
    const std::optional<long> parentOffset = OffsetAt(*parent);
    if (!parentOffset)
        return ReplyProblem::NoOffset;
    change.parentOffset = *parentOffset;
    return ReplyProblem::None;
}

void ReadUpdate(const wchar_t* replyText, Xml::ReusedDocument* reused, UpdateReplyReading& reading)
{
    ComPtr<IXMLDOMDocument2> document;
    // The Status comes first in a reply, where its walk stops at once.
    ReplyParts parts;
    const ComPtr<IXMLDOMElement> root =
        LoadWithStatus(document, replyText, ReplyParty::StatusOnly, parts, reading.status,
                       reading.failure, reused);
    if (!root)
        return;
    if (!MenuReply::IsAppliedUpdateStatus(reading.status.Text()))
    {
        reading.kind = ReplyKind::IgnoredUpdate;
        return;
    }

    std::vector<WalkLevel> levels;
    ReplyProblem problem = ReplyProblem::None;
    Xml::WalkInDocumentOrder(root.Get(), [&](IXMLDOMNode* node, size_t depth) {
        ComPtr<IXMLDOMElement> element;
        const bool updated = IsUpdatedItem(node, element);
        levels.resize(depth + 1);
        levels[depth] = WalkLevel{std::move(element), std::nullopt};
        if (!updated)
            return false;
        UpdateChange change;
        problem = ReadItem(levels[depth], depth > 0 ? &levels[depth - 1] : nullptr, change);
        if (problem != ReplyProblem::None)
            return true;
        reading.changes.push_back(std::move(change));
        return false;
    });
    if (problem != ReplyProblem::None)
    {
        reading.failure = ReplyFailure{problem, E_POINTER, false,
                                       static_cast<long long>(reading.changes.size()), -1};
        return;
    }
    reading.kind = ReplyKind::Update;
}

// Where reading stopped on a failing DOM call or without memory: the kind
// goes back to Malformed, whatever had been found.
void StopOnFailedCall(MenuReplyReading& reading, HRESULT result)
{
    reading.kind = ReplyKind::Malformed;
    const bool inTree = !reading.entries.empty();
    reading.failure =
        ReplyFailure{ReplyProblem::DomCall, result, inTree,
                     inTree ? static_cast<long long>(reading.entries.size() - 1) : -1, -1};
}

void StopOnFailedCall(UpdateReplyReading& reading, HRESULT result)
{
    reading.kind = ReplyKind::Malformed;
    reading.failure = ReplyFailure{ReplyProblem::DomCall, result, false,
                                   static_cast<long long>(reading.changes.size()), -1};
}

// Runs read on reading, turning a failing call into where reading stopped.
template <typename Reading, typename Read> Reading ReadWithoutThrowing(Read&& read) noexcept
{
    Reading reading;
    try
    {
        try
        {
            read(reading);
        }
        catch (const XmlError& error)
        {
            StopOnFailedCall(reading, error.Result());
        }
    }
    catch (...)
    {
        StopOnFailedCall(reading, E_OUTOFMEMORY);
    }
    return reading;
}
} // namespace

MenuReplyReading ReadMenuReply(const wchar_t* replyText, unsigned long long shownEntries) noexcept
{
    return ReadWithoutThrowing<MenuReplyReading>(
        [&](MenuReplyReading& reading) { ReadMenu(replyText, shownEntries, reading); });
}

UpdateReplyReading ReadUpdateReply(const wchar_t* replyText, Xml::ReusedDocument* document) noexcept
{
    return ReadWithoutThrowing<UpdateReplyReading>(
        [&](UpdateReplyReading& reading) { ReadUpdate(replyText, document, reading); });
}

long ParseCommandOffset(const wchar_t* text, bool* hadDigits)
{
    wchar_t* end = nullptr;
    const long offset = text != nullptr ? wcstol(text, &end, 16) : 0;
    if (hadDigits != nullptr)
        *hadDigits = text != nullptr && end != text;
    return offset;
}
