#pragma once

#include <windows.h>

#include <string>

// The text the tools take from their command line and give to their console.

// A whole argument as an unsigned number, in decimal, or in hexadecimal with
// 0x, or in octal with a leading 0 (as wcstoul reads it with base 0). False
// when anything but the number is in it.
bool ReadNumber(const wchar_t* text, UINT& value);

// An HRESULT as the platform's documentation writes it: 0x and eight
// hexadecimal digits.
std::wstring HresultText(HRESULT hr);

// Writes text to the console (or to a redirected output as UTF-8).
void Print(const std::wstring& text);
