// The raw image path of a scan: instead of the stream processor, a worker thread copies the primary link's
// filled buffers one after the other into the page buffer, repairs the lines of lost packets when the settings
// ask for it, and ends the acquisition through the scanner's on_process_complete, as the processor does.
//
// Threads: SetupDataGrabber and stop_processing run on the API's job thread, on_new_buffer on the link's receive
// thread (it only signals), the copy job on the grabber's own thread "ThreadDataGrabber". The page buffer is
// written only by the copy job until completion is signalled.
#pragma once

#include <libkesp/OneThread.h>

#include <vector>

class CScanner;

class CDataGrabber : public COneThread
{
public:
    CDataGrabber();
    ~CDataGrabber() override;

    // Drains stale buffers of the scanner's primary link and starts copying the next `bytes` bytes into dest;
    // SOFTWARE_ERROR "Can't start DataGrabber thread!" when the job cannot be started. lineBytes is the raw line
    // of the image being grabbed, for the repair of lost lines; 0 takes it from the scanner's scan set-up, which
    // holds only for an image of that set-up.
    void SetupDataGrabber(CScanner* scanner, long bytes, unsigned char* dest, long lineBytes = 0);
    // Wakes the copy job for a newly filled buffer.
    void on_new_buffer();
    // Asks a running copy job to stop and waits (bounded) until it has.
    void stop_processing();

    BOOL Start(int job) override;
    DWORD ThreadJob(int job) override;
    void PostJobProcessing(int job, DWORD result) override;

private:
    // Zero bytes of the listed lines (and the line after each) become the mean of their neighbours above and
    // below, inside the page only.
    void Repair(const std::vector<long long>& lines, long long lineBytes, long long expectedLines);
    void GiveBackQueued();

    HANDLE m_hNewBuffer; // automatic reset
    CScanner* m_pOwnerScanner;
    long long m_nTargetBytes;
    long long m_nLineBytes; // 0: from the scan set-up
    unsigned char* m_pTarget;
};
