#include "companion/MenuDefinition.h"

#include <cwctype>

namespace
{
// The quoted flag outlives the quotes themselves, so that the parser can tell the keyword end from
// the text "end".
struct Token
{
    std::wstring text;
    bool quoted = false;
};

// When error is not empty, tokens holds only what came before the fault and must not be used.
struct LineTokens
{
    std::vector<Token> tokens;
    std::wstring error;
};

// Splits one line into bare words and quoted texts; "#" outside quotes starts
// a comment.
LineTokens Tokenize(const std::wstring& line)
{
    LineTokens result;
    size_t i = 0;
    while (i < line.size())
    {
        wchar_t c = line[i];
        // The carriage return counts as a blank because lines are split at the line feed alone.
        // Text with Windows line ends would otherwise carry it into the last word.
        if (c == L' ' || c == L'\t' || c == L'\r')
        {
            ++i;
            continue;
        }
        // Tested only where a token would begin, so a "#" further inside a bare word stays part of
        // that word.
        if (c == L'#')
            break;
        Token token;
        if (c == L'"')
        {
            token.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size())
            {
                if (line[i] == L'"')
                {
                    // A doubled quote adds one quote and the text goes on: "say ""hi""" becomes
                    // say "hi". This has to be tested before the quote is taken as the closing
                    // one.
                    if (i + 1 < line.size() && line[i + 1] == L'"')
                    {
                        token.text += L'"';
                        i += 2;
                        continue;
                    }
                    closed = true;
                    ++i;
                    break;
                }
                token.text += line[i++];
            }
            if (!closed)
            {
                result.error = L"a text in double quotes has no closing quote";
                return result;
            }
            // Keeps two tokens from running together, as in "a"b. A comment directly after a
            // closing quote is refused as well.
            if (i < line.size() && line[i] != L' ' && line[i] != L'\t' && line[i] != L'\r')
            {
                result.error = L"a closing quote must be followed by a blank";
                return result;
            }
        }
        else
        {
            // The first character is neither a blank nor a quote here, so the loop takes at least
            // one character and a bare word is never empty.
            while (i < line.size() && line[i] != L' ' && line[i] != L'\t' && line[i] != L'\r')
            {
                if (line[i] == L'"')
                {
                    result.error = L"a double quote in the middle of a word";
                    return result;
                }
                token.text += line[i++];
            }
        }
        // A quoted token is kept even when its text is empty, so "" can be passed on as an empty
        // argument.
        result.tokens.push_back(std::move(token));
    }
    return result;
}

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

class Parser
{
  public:
    DefinitionParse Run(const std::wstring& text)
    {
        size_t start = 0;
        int lineNumber = 0;
        // The test is <= so that empty text still counts as one line. For "a\nb", of size 3, the
        // lines start at 0 and 2; start then becomes 4 and the loop ends.
        while (start <= text.size() && !failed)
        {
            size_t end = text.find(L'\n', start);
            if (end == std::wstring::npos)
                end = text.size();
            ++lineNumber;
            ParseLine(text.substr(start, end - start), lineNumber);
            start = end + 1;
        }
        // These checks need the whole text. An unclosed submenu is reported at the line that
        // opened it, and with several open the innermost one is named.
        if (!failed && open.size() > 0)
            Fail(open.back().line,
                 L"submenu \"" + open.back().caption + L"\" has no matching 'end'");
        if (!failed && !sawTitle)
            Fail(0, L"the definition has no 'title' line");
        if (!failed && result.definition.sections.empty())
            Fail(0, L"the definition has no 'files' or 'folders' section");
        result.ok = !failed;
        // After an error the definition may be partly filled, so callers must look at ok before
        // using it.
        return std::move(result);
    }

  private:
    // Keeps the first message and ignores later ones. It returns nothing, which lets the parsing
    // methods report and leave in one "return Fail(...)".
    void Fail(int line, std::wstring message)
    {
        if (failed)
            return;
        failed = true;
        result.error = {line, std::move(message)};
    }

    // Needs an open submenu or at least one section; ParseLine makes sure of this before an entry
    // is added. The pointer leads into vectors that grow during the parse, so use it at once and
    // do not keep it.
    std::vector<MenuEntry>* CurrentList()
    {
        if (!open.empty())
            return &open.back().children;
        return &result.definition.sections.back().entries;
    }

    // A caption must be given in double quotes so that blanks and keywords
    // in it are never taken for syntax.
    bool TakeCaption(const std::vector<Token>& tokens, const wchar_t* keyword, int line,
                     std::wstring& caption)
    {
        if (tokens.size() < 2 || !tokens[1].quoted)
        {
            Fail(line, std::wstring(L"'") + keyword + L"' needs a caption in double quotes");
            return false;
        }
        caption = tokens[1].text;
        return true;
    }

    void ParseLine(const std::wstring& text, int line)
    {
        LineTokens split = Tokenize(text);
        if (!split.error.empty())
            return Fail(line, split.error);
        const std::vector<Token>& tokens = split.tokens;
        if (tokens.empty())
            return;
        if (tokens[0].quoted)
            return Fail(line, L"a line must start with a keyword, not a quoted text");
        const std::wstring keyword = tokens[0].text;

        if (keyword == L"title")
        {
            if (sawTitle)
                return Fail(line, L"a second 'title' (the first is on line " +
                                      std::to_wstring(titleLine) + L")");
            if (!result.definition.sections.empty())
                return Fail(line,
                            L"'title' must come before the first 'files' or 'folders' section");
            std::wstring caption;
            if (!TakeCaption(tokens, L"title", line, caption))
                return;
            if (tokens.size() > 2)
                return Fail(line, L"unexpected text after the title");
            if (caption.empty())
                return Fail(line, L"the title must not be empty");
            result.definition.title = caption;
            sawTitle = true;
            titleLine = line;
            return;
        }
        if (keyword == L"files")
        {
            if (!open.empty())
                return Fail(line, L"'files' inside submenu \"" + open.back().caption +
                                      L"\" (opened on line " + std::to_wstring(open.back().line) +
                                      L"); close it with 'end' first");
            if (tokens.size() < 2)
                return Fail(line, L"'files' needs '*' or one or more extensions such as .txt");
            MenuSection section;
            for (size_t i = 1; i < tokens.size(); ++i)
            {
                const std::wstring& pattern = tokens[i].text;
                if (pattern == L"*")
                {
                    if (tokens.size() > 2)
                        return Fail(line, L"'*' stands alone: it already covers every file");
                    continue;
                }
                if (pattern.size() < 2 || pattern[0] != L'.' ||
                    pattern.find_first_of(L".\\/*?", 1) != std::wstring::npos)
                    return Fail(line, L"'" + pattern +
                                          L"' is not an extension: write a dot and the "
                                          L"extension, such as .txt, or '*' for every file");
                section.extensions.push_back(Lower(pattern));
            }
            result.definition.sections.push_back(std::move(section));
            return;
        }
        if (keyword == L"folders")
        {
            if (!open.empty())
                return Fail(line, L"'folders' inside submenu \"" + open.back().caption +
                                      L"\" (opened on line " + std::to_wstring(open.back().line) +
                                      L"); close it with 'end' first");
            if (tokens.size() > 1)
                return Fail(line, L"'folders' takes nothing after it: it covers every folder");
            MenuSection section;
            section.folders = true;
            result.definition.sections.push_back(std::move(section));
            return;
        }
        if (keyword == L"item" || keyword == L"separator" || keyword == L"submenu")
        {
            if (result.definition.sections.empty())
                return Fail(line, L"'" + keyword + L"' before the first 'files' line");
        }
        if (keyword == L"separator")
        {
            if (tokens.size() > 1)
                return Fail(line, L"unexpected text after 'separator'");
            MenuEntry entry;
            entry.kind = MenuEntry::Kind::Separator;
            entry.line = line;
            CurrentList()->push_back(std::move(entry));
            return;
        }
        if (keyword == L"submenu")
        {
            MenuEntry entry;
            entry.kind = MenuEntry::Kind::Submenu;
            entry.line = line;
            if (!TakeCaption(tokens, L"submenu", line, entry.caption))
                return;
            std::vector<Token> rest = tokens;
            if (!TakeIcon(rest, line, entry))
                return;
            if (rest.size() > 2)
                return Fail(line, L"unexpected text after the submenu's caption");
            open.push_back(std::move(entry));
            return;
        }
        if (keyword == L"end")
        {
            if (open.empty())
                return Fail(line, L"'end' without an open 'submenu'");
            if (tokens.size() > 1)
                return Fail(line, L"unexpected text after 'end'");
            MenuEntry closed = std::move(open.back());
            open.pop_back();
            if (closed.children.empty())
                return Fail(closed.line, L"submenu \"" + closed.caption + L"\" has no entries");
            CurrentList()->push_back(std::move(closed));
            return;
        }
        if (keyword == L"item")
            return ParseItem(tokens, line);
        Fail(line, L"unknown keyword '" + keyword +
                       L"' (expected title, files, folders, item, separator, submenu or end)");
    }

    void ParseItem(const std::vector<Token>& tokens, int line)
    {
        MenuEntry entry;
        entry.line = line;
        if (!TakeCaption(tokens, L"item", line, entry.caption))
            return;
        std::vector<Token> rest = tokens;
        if (!TakeIcon(rest, line, entry))
            return;
        ParseAction(rest, line, std::move(entry));
    }

    // "icon" "location" after the caption: the location as the platform
    // writes it, a file and a comma and an index (an .ico file alone).
    bool TakeIcon(std::vector<Token>& tokens, int line, MenuEntry& entry)
    {
        if (tokens.size() < 3 || tokens[2].quoted || tokens[2].text != L"icon")
            return true;
        if (tokens.size() < 4 || !tokens[3].quoted || tokens[3].text.empty())
        {
            Fail(line, L"'icon' needs a location in double quotes (\"file,index\")");
            return false;
        }
        std::wstring location = tokens[3].text;
        const size_t comma = location.find_last_of(L',');
        if (comma != std::wstring::npos)
        {
            const std::wstring digits = location.substr(comma + 1);
            wchar_t* end = nullptr;
            const long index = wcstol(digits.c_str(), &end, 10);
            if (digits.empty() || end == nullptr || *end != L'\0')
            {
                Fail(line, L"the icon's index after the comma must be a number");
                return false;
            }
            entry.iconIndex = static_cast<int>(index);
            location.resize(comma);
        }
        entry.iconFile = location;
        tokens.erase(tokens.begin() + 2, tokens.begin() + 4);
        return true;
    }

    void ParseAction(const std::vector<Token>& tokens, int line, MenuEntry entry)
    {
        if (tokens.size() < 3)
            return Fail(line, L"item \"" + entry.caption +
                                  L"\" has no action (expected run, size, sha256 or copy-path)");
        const std::wstring action = tokens[2].text;
        if (tokens[2].quoted)
            return Fail(line, L"the action of item \"" + entry.caption +
                                  L"\" must be a keyword: run, size, sha256 or copy-path");
        if (action == L"run")
        {
            if (tokens.size() < 4 || tokens[3].text.empty())
                return Fail(line, L"'run' needs the program to start");
            RunAction run;
            run.program = tokens[3].text;
            for (size_t i = 4; i < tokens.size(); ++i)
                run.arguments.push_back(tokens[i].text);
            entry.action = std::move(run);
        }
        else
        {
            BuiltinAction builtin;
            if (action == L"size")
                builtin = BuiltinAction::Size;
            else if (action == L"sha256")
                builtin = BuiltinAction::Sha256;
            else if (action == L"copy-path")
                builtin = BuiltinAction::CopyPath;
            else
                return Fail(line, L"unknown action '" + action +
                                      L"' (expected run, size, sha256 or copy-path)");
            if (tokens.size() > 3)
                return Fail(line, L"unexpected text after '" + action + L"'");
            // A folder has no size and no checksum of its own.
            if (builtin != BuiltinAction::CopyPath && result.definition.sections.back().folders)
                return Fail(line, L"'" + action +
                                      L"' works on files only; a 'folders' section can use run "
                                      L"and copy-path");
            entry.action = builtin;
        }
        CurrentList()->push_back(std::move(entry));
    }

    DefinitionParse result;
    // Submenus still waiting for their 'end', the innermost last.
    std::vector<MenuEntry> open;
    bool failed = false;
    bool sawTitle = false;
    // Means something only once sawTitle is true; it serves the message about a second title.
    int titleLine = 0;
};

// The extension of the file name part of a path as the shell sees it (from
// the name's last dot, so ".gitignore" is all extension), lower case, with its
// dot; empty when the name has no dot.
std::wstring ExtensionOf(const std::wstring& path)
{
    size_t nameStart = path.find_last_of(L"\\/");
    nameStart = nameStart == std::wstring::npos ? 0 : nameStart + 1;
    size_t dot = path.find_last_of(L'.');
    // The last dot may belong to a folder: in C:\a.b\readme it is at 4 but the name starts at 7,
    // so there is no extension.
    if (dot == std::wstring::npos || dot < nameStart)
        return {};
    return Lower(path.substr(dot));
}
} // namespace

DefinitionParse ParseMenuDefinition(const std::wstring& text)
{
    std::wstring body = text;
    // A leading byte order mark would otherwise become part of the first word, and a 'title' on
    // that line would be an unknown keyword.
    if (!body.empty() && body[0] == 0xFEFF)
        body.erase(0, 1);
    return Parser().Run(body);
}

std::wstring DescribeDefinitionError(const DefinitionError& error)
{
    if (error.line == 0)
        return error.message;
    return L"line " + std::to_wstring(error.line) + L": " + error.message;
}

std::vector<const MenuEntry*> EntriesForFile(const MenuDefinition& definition,
                                             const std::wstring& path)
{
    const std::wstring extension = ExtensionOf(path);
    std::vector<const MenuEntry*> entries;
    for (const MenuSection& section : definition.sections)
    {
        if (section.folders)
            continue;
        bool matches = section.extensions.empty();
        for (const std::wstring& wanted : section.extensions)
            matches = matches || (!extension.empty() && wanted == extension);
        if (matches)
            for (const MenuEntry& entry : section.entries)
                entries.push_back(&entry);
    }
    return entries;
}

std::vector<const MenuEntry*> EntriesForFolder(const MenuDefinition& definition)
{
    std::vector<const MenuEntry*> entries;
    for (const MenuSection& section : definition.sections)
        if (section.folders)
            for (const MenuEntry& entry : section.entries)
                entries.push_back(&entry);
    return entries;
}

bool IsLiveAction(const MenuEntry& entry)
{
    // The pointer is null for a 'run' item and also for separators and submenus, whose action is
    // never set, so all of these give false.
    const BuiltinAction* builtin = std::get_if<BuiltinAction>(&entry.action);
    return builtin != nullptr &&
           (*builtin == BuiltinAction::Size || *builtin == BuiltinAction::Sha256);
}
