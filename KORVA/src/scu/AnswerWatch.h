// The watch of a long wait on the SCU: while a scan, a homing or a motor waits for the SCU's events, which a scanner
// that is gone never sends, the SCU is asked for an answer now and then (iScu::CheckAnswers), so that a scanner lost
// meanwhile ends the wait within a slice and a reply's time-out instead of at the wait's own time-out.
#pragma once

#include "scu/iScu.h"

#include <chrono>

class CAnswerWatch
{
public:
    // How often the SCU is asked, and how long its answer may take.
    static constexpr int kSliceMs = 1000;
    static constexpr int kReplyMs = 2000;

    explicit CAnswerWatch(iScu& link) : m_link(link), m_last(std::chrono::steady_clock::now())
    {
    }
    // Asks once a slice has passed since the last question (or the watch's start); throws as CheckAnswers does.
    void Poll()
    {
        if (std::chrono::steady_clock::now() - m_last < std::chrono::milliseconds(kSliceMs))
            return;
        m_link.CheckAnswers(kReplyMs);
        m_last = std::chrono::steady_clock::now();
    }

private:
    iScu& m_link;
    std::chrono::steady_clock::time_point m_last;
};
