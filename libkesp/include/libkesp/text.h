// Text helpers: numbers as text, narrow/wide conversion, and what a path names.
#pragma once
#include "libkesp/kesp_export.h"

#include <string>

// The number as text in a conversion buffer of 512 characters that the next call of either function overwrites
// (one buffer per thread).
KESP_API char* inttostring(int value);
// "%f" of the value.
KESP_API char* doubletostring(double value);
// The text up to its first terminator as wide characters (the platform's thread code page, UTF-8 here).
KESP_API std::wstring mb2w(const std::string& text);
// The wide text up to its first terminator as narrow text, never cut.
KESP_API std::string w2mb(const std::wstring& text);
// 0 when the path cannot be queried (missing), 2 for a directory, 1 for anything else.
KESP_API int get_file_status(const char* path);
