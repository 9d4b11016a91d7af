// The SCU error reply: letters "fe" (bytes 'e', 'f'), a history-count word, then one 42-byte record per
// error: u16 code and a 40-byte text, zero-terminated within its 40 bytes. Record 0 is the current error.
#pragma once

#include "scuemu/Emulator.h"

#include <cstdint>
#include <vector>

namespace scuemu
{

constexpr size_t kErrorRecordBytes = 42;
constexpr size_t kErrorTextBytes = 40;

// Texts longer than 39 characters are cut so that the terminating zero stays inside the record.
std::vector<uint8_t> BuildErrorReply(const std::vector<HistoryRecord>& records);

} // namespace scuemu
