// The texts of the API's error codes: a fixed table searched in order, the first row with the code wins.
#pragma once

#include <winshim/types.h>

#include <cstddef>

struct ERROR_TABLE_ROW
{
    DWORD dwCode;
    const char* pszText;
};

// The table and its number of rows.
const ERROR_TABLE_ROW* GetErrorTable(size_t& rows);
// The text of a code (the low 24 bits of an error word), or null when the table has no row for it.
const char* FindErrorText(DWORD code);
