#pragma once

// A registry script parsed into the key blocks that registration writes and
// unregistration removes. Parsing is kept apart from applying, so that a
// malformed script changes nothing in the registry.
//
// The grammar (keywords and the type letter are matched without case):
//   script    := root*
//   root      := ROOTNAME '{' key* '}'
//   key       := ['NoRemove' | 'ForceRemove'] NAME ['=' text] ['{' (key | value)* '}']
//   value     := 'val' NAME '=' text
//   text      := 's' QUOTED
// Tokens are separated by white space. A NAME is either bare, running to the
// next white space, or quoted in single quotes, with two single quotes
// standing for one. QUOTED is always quoted.

#include <windows.h>

#include <string>
#include <vector>

// A script that does not follow the grammar, or that names a replacement no
// one offers.
inline constexpr HRESULT E_REGISTRY_SCRIPT_SYNTAX = static_cast<HRESULT>(0x8007000D);

enum class KeyRemoval
{
    // Deleted at unregistration once it has no subkeys left.
    Normal,
    // Never deleted at unregistration.
    NoRemove,
    // Deleted with everything under it before registration writes it anew.
    ForceRemove,
};

struct ScriptValue
{
    std::wstring name;
    std::wstring text;
};

struct ScriptKey
{
    std::wstring name;
    KeyRemoval removal = KeyRemoval::Normal;
    bool hasDefault = false;
    std::wstring defaultText;
    std::vector<ScriptValue> values;
    std::vector<ScriptKey> subkeys;
};

struct ScriptRoot
{
    // As written in the script, e.g. "HKCR".
    std::wstring name;
    std::vector<ScriptKey> keys;
};

// Parses a script whose replacements have already been made. On failure
// roots is left empty. Throws std::bad_alloc when memory runs out.
HRESULT ParseRegistryScript(const std::wstring& text, std::vector<ScriptRoot>& roots);
