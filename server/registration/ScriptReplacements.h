#pragma once

// The replacements a registry script may name between two percent signs,
// such as %MODULE%. Names are compared without regard to letter case; the
// first replacement added under a name is the one used.

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

class ScriptReplacements
{
  public:
    // Throws std::bad_alloc when memory runs out.
    void Add(std::wstring name, std::wstring value);

    // The value offered under name, or null.
    const std::wstring* Find(const wchar_t* name, size_t length) const;

    // Replaces every %NAME% in text with its value; "%%" stands for one
    // percent sign. A name no one offers, or a percent sign without its
    // partner, gives E_REGISTRY_SCRIPT_SYNTAX. Throws std::bad_alloc.
    HRESULT Expand(const std::wstring& text, std::wstring& expanded) const;

  private:
    std::vector<std::pair<std::wstring, std::wstring>> entries;
};
