/*
 * Turns registry script text into a tree of roots, keys and values without touching the registry.
 * Tokenize first splits the whole text at blanks and quotes, then Parser goes through the tokens
 * once from front to back, with ParseKey calling itself for nested keys. Whether a token was
 * quoted travels with it, because only bare tokens can act as keywords or punctuation. A syntax
 * error at either stage ends the work, and the caller gets an empty list.
 */
#include "server/registration/RegistryScript.h"

#include <cwctype>
#include <utility>

namespace
{
// The quotes themselves are not kept in text, so quoted is all that tells the name '}' from a
// closing brace.
struct Token
{
    std::wstring text;
    bool quoted = false;
};

bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\f' || c == L'\v';
}

// A bare token runs to the next blank, whatever it contains, so braces and equals signs need
// blanks around them: "A = s 'x'" gives four tokens, but "A={" is a single one.
HRESULT Tokenize(const std::wstring& text, std::vector<Token>& tokens)
{
    size_t i = 0;
    const size_t end = text.size();
    while (true)
    {
        while (i < end && IsBlank(text[i]))
            ++i;
        if (i == end)
            return S_OK;
        Token token;
        if (text[i] == L'\'')
        {
            token.quoted = true;
            ++i;
            while (true)
            {
                if (i == end)
                    return E_REGISTRY_SCRIPT_SYNTAX; // no closing quote
                if (text[i] == L'\'')
                {
                    // A doubled quote stands for one quote character and does not end the token:
                    // 'it''s' is read as it's. The test of i + 1 against end keeps a quote at the
                    // very end of the text a closing one.
                    if (i + 1 < end && text[i + 1] == L'\'')
                    {
                        token.text += L'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                token.text += text[i++];
            }
        }
        else
        {
            size_t start = i;
            while (i < end && !IsBlank(text[i]))
                ++i;
            token.text.assign(text, start, i - start);
        }
        tokens.push_back(std::move(token));
    }
}

// Both strings must end together, so a mere prefix does not match: "va" against "val" leaves the
// loop at i = 2, where b still has its "l".
bool EqualsNoCase(const std::wstring& a, const wchar_t* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != L'\0'; ++i)
    {
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    }
    return i == a.size() && b[i] == L'\0';
}

// Reads the tokens by recursive descent, with next as the only position and no stepping back. Peek
// and Take do not check the range, so AtEnd must be ruled out before either is called.
class Parser
{
  public:
    explicit Parser(std::vector<Token> scriptTokens) : tokens(std::move(scriptTokens)) {}

    HRESULT ParseScript(std::vector<ScriptRoot>& roots)
    {
        while (!AtEnd())
        {
            ScriptRoot root;
            // A root is a bare name that is none of the structural tokens.
            if (!IsName() || Peek().quoted)
                return E_REGISTRY_SCRIPT_SYNTAX;
            root.name = Take().text;
            if (!TakeBare(L"{"))
                return E_REGISTRY_SCRIPT_SYNTAX;
            // PeekBare also answers false when the tokens have run out, so the loop would not end
            // by itself on a missing brace; the AtEnd test inside turns that into a syntax error.
            while (!PeekBare(L"}"))
            {
                // Values directly on a root would be set on the whole class
                // registry; no script of this module needs that.
                if (AtEnd() || PeekBare(L"val"))
                    return E_REGISTRY_SCRIPT_SYNTAX;
                ScriptKey key;
                HRESULT hr = ParseKey(key);
                if (FAILED(hr))
                    return hr;
                root.keys.push_back(std::move(key));
            }
            Take();
            roots.push_back(std::move(root));
        }
        return S_OK;
    }

  private:
    bool AtEnd() const { return next == tokens.size(); }
    const Token& Peek() const { return tokens[next]; }
    Token& Take() { return tokens[next++]; }

    bool PeekBare(const wchar_t* word) const
    {
        return !AtEnd() && !Peek().quoted && EqualsNoCase(Peek().text, word);
    }
    bool TakeBare(const wchar_t* word)
    {
        if (!PeekBare(word))
            return false;
        ++next;
        return true;
    }
    // A token that can stand as a key or value name.
    bool IsName() const
    {
        // Keywords pass as names here, so callers test for them first. Inside a key's block a bare
        // val starts a value, and a subkey of that name has to be written 'val'.
        return !AtEnd() && (Peek().quoted || !(PeekBare(L"{") || PeekBare(L"}") || PeekBare(L"=")));
    }

    HRESULT ParseText(std::wstring& text)
    {
        if (!TakeBare(L"s") || AtEnd() || !Peek().quoted)
            return E_REGISTRY_SCRIPT_SYNTAX;
        // The text can be moved out because no token is visited twice.
        text = std::move(Take().text);
        return S_OK;
    }

    // Takes an optional removal word, the name, an optional default text and an optional block, in
    // that order. For "NoRemove CLSID { 'X' = s 'Y' }" it returns CLSID with one subkey X, whose
    // default is Y. On failure key may be half filled, and the callers then drop it.
    HRESULT ParseKey(ScriptKey& key)
    {
        if (TakeBare(L"NoRemove"))
            key.removal = KeyRemoval::NoRemove;
        else if (TakeBare(L"ForceRemove"))
            key.removal = KeyRemoval::ForceRemove;
        if (!IsName())
            return E_REGISTRY_SCRIPT_SYNTAX;
        key.name = std::move(Take().text);
        // An empty name would stand for the parent key itself, and a
        // backslash would reach past one level: unregistration or a forced
        // removal would then delete keys the script never named.
        if (key.name.empty() || key.name.find(L'\\') != std::wstring::npos)
            return E_REGISTRY_SCRIPT_SYNTAX;
        if (TakeBare(L"="))
        {
            HRESULT hr = ParseText(key.defaultText);
            if (FAILED(hr))
                return hr;
            key.hasDefault = true;
        }
        // Without a block the key is complete, and the token just looked at is left for the
        // caller.
        if (!TakeBare(L"{"))
            return S_OK;
        while (!TakeBare(L"}"))
        {
            if (AtEnd())
                return E_REGISTRY_SCRIPT_SYNTAX;
            HRESULT hr = S_OK;
            if (TakeBare(L"val"))
            {
                ScriptValue value;
                if (!IsName())
                    return E_REGISTRY_SCRIPT_SYNTAX;
                value.name = std::move(Take().text);
                if (!TakeBare(L"="))
                    return E_REGISTRY_SCRIPT_SYNTAX;
                hr = ParseText(value.text);
                if (SUCCEEDED(hr))
                    key.values.push_back(std::move(value));
            }
            else
            {
                ScriptKey subkey;
                hr = ParseKey(subkey);
                if (SUCCEEDED(hr))
                    key.subkeys.push_back(std::move(subkey));
            }
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    }

    std::vector<Token> tokens;
    size_t next = 0;
};
} // namespace

HRESULT ParseRegistryScript(const std::wstring& text, std::vector<ScriptRoot>& roots)
{
    roots.clear();
    std::vector<Token> tokens;
    HRESULT hr = Tokenize(text, tokens);
    if (SUCCEEDED(hr))
        hr = Parser(std::move(tokens)).ParseScript(roots);
    // Roots completed before the error are already in the list and are dropped here, so that no
    // partial script can be carried out.
    if (FAILED(hr))
        roots.clear();
    return hr;
}
