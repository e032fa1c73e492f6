#pragma once

// Keeps the companion's menu away from documents it has nothing to offer for:
// word-processing, spreadsheet and presentation files in their classic and
// their XML-package formats, and anything the system perceives as a
// "document".

// Decides from the file type registered under HKEY_CLASSES_ROOT for the
// path's extension whether the file may get the menu. The type text is the
// key's "PerceivedType" value, or else its "Content Type" value; the file is
// excluded when that text is one of the excluded types or any part of one
// (case-sensitive), so an empty value excludes it. A file whose type says
// nothing about itself (no path, no key, no usable value) is eligible.
// Only reads the registry; never throws.
bool IsEligibleContentType(const wchar_t* selectedPath) noexcept;
