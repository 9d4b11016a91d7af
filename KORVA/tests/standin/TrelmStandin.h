// The control record of the test stand-in for the stream processor library. The stand-in exports the
// processor's entry impl_get_processor_interface and TrelmStandinControl(); the tests read what the scanner
// passed and set what the processor answers.
//
// Set before loading (environment): TRELM_STANDIN_ENTRY=null makes the entry return null.
//
// The stand-in's processor pulls every announced buffer through the provider and gives it back at once; once
// nCompleteAfterBytes bytes have come (0: never) it reports the scan complete (1011). stop_processing of a
// running scan reports 1012. get_config gives back the last configuration it took.
#pragma once

#include "trelm/i_stream_processor.h"

#include <atomic>

struct TRELM_STANDIN_CONTROL
{
    // The entry's calls and arguments.
    std::atomic<int> nEntryCalls;
    i_stream_provider* pProvider;
    void* pReserved;
    korva::ILogSink* pSink;
    // The operations' calls and arguments.
    std::atomic<int> nInitCalls;
    char szInitFolder[4096];
    std::atomic<int> nSetConfigCalls;
    int nConfigSize;    // the size word of the last record given to set_config
    double rawLines[3]; // and its raw_lines: first, pitch, reach
    std::atomic<int> nStartCalls;
    unsigned char* pStartDest;
    unsigned nStartSize;
    std::atomic<int> nStopCalls;
    std::atomic<int> nNewBufferCalls;
    std::atomic<unsigned long long> nPulledBytes;
    std::atomic<int> nPulledBuffers;
    std::atomic<int> nUsmCalls;
    unsigned char* pUsmImage;
    int nUsmWidth, nUsmHeight, nUsmChannels;
    std::atomic<int> nColourCalls;
    unsigned char* pColourImage;
    int nColourWidth, nColourHeight, nColourChannels;

    // Answers.
    int nSetConfigResult;
    int nUsmResult;
    unsigned long long nCompleteAfterBytes;

    // Everything back to zero.
    void Reset()
    {
        nEntryCalls = 0;
        pProvider = nullptr;
        pReserved = nullptr;
        pSink = nullptr;
        nInitCalls = 0;
        szInitFolder[0] = '\0';
        nSetConfigCalls = 0;
        nConfigSize = 0;
        rawLines[0] = rawLines[1] = rawLines[2] = 0.0;
        nStartCalls = 0;
        pStartDest = nullptr;
        nStartSize = 0;
        nStopCalls = 0;
        nNewBufferCalls = 0;
        nPulledBytes = 0;
        nPulledBuffers = 0;
        nUsmCalls = 0;
        pUsmImage = nullptr;
        nUsmWidth = nUsmHeight = nUsmChannels = 0;
        nColourCalls = 0;
        pColourImage = nullptr;
        nColourWidth = nColourHeight = nColourChannels = 0;
        nSetConfigResult = 0;
        nUsmResult = 0;
        nCompleteAfterBytes = 0;
    }
};

typedef TRELM_STANDIN_CONTROL* (*PFN_TRELM_STANDIN_CONTROL)();
