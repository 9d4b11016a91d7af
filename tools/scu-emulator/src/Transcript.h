// What the emulator received: one entry per command frame, kept in memory and, when a file is given,
// written there as one line per frame ("BX 431A=2": letters, then each tag word in hex with its value; a
// command the emulator does not know ends with " !unknown").
#pragma once

#include "scuemu/Emulator.h"
#include "scuemu/Frame.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace scuemu
{

class CTranscript
{
public:
    CTranscript() = default;
    ~CTranscript();
    CTranscript(const CTranscript&) = delete;
    CTranscript& operator=(const CTranscript&) = delete;

    bool OpenFile(const std::string& path, std::string* error); // truncates; empty path: no file
    void CloseFile();

    void Add(const CFrame& frame, bool unknown = false);
    // A line of what the emulated SCU did (the motor controllers' tables, starts, barrier changes, stops),
    // written to the file as "MOTOR <line>" between the frames.
    void Note(const std::string& line);
    // A line written to the file as it stands (and kept with the notes).
    void Line(const std::string& line);
    std::vector<TranscriptEntry> Entries() const;
    std::vector<std::string> Notes() const;
    void Clear();
    bool WaitFor(size_t count, int timeoutMs) const;

    static TranscriptEntry EntryOf(const CFrame& frame, bool unknown = false);
    static std::string LineOf(const CFrame& frame, bool unknown = false);

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cvAdded;
    std::vector<TranscriptEntry> m_vEntries;
    std::vector<std::string> m_vNotes;
    std::FILE* m_pFile = nullptr;
};

} // namespace scuemu
