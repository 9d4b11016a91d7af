// CScuInterface: the SCU port kind reached through a running scanner API instead of a socket. It answers a few
// commands itself through the API's public and maintenance interfaces (device information, a white balance,
// the integration time and the region's right edge), passes every other frame to the API's frame pass-through
// for SCU 0, and runs a firmware-package download with its progress report.
//
// Threads: the operations run on the caller's thread and block while the API's asynchronous job runs; the
// host's callback threads set the events. No lock of its own. The waits for a package download and for
// ScuWhiteControl's balance have an overall limit (3000000 ms and 300000 ms; the environment variable
// KORVA_SCU_PORT_WAIT_LIMIT_MS can set a shorter one): past it they end with an error and a log line.
#pragma once

#include "optivo/IScuInterface.h"

#include <array>

class CScuInterface : public IScuInterface
{
public:
    static constexpr size_t kReplySize = 8192;
    static constexpr size_t kMaxPackageName = 399;
    // The steps of a complete package: 116 for the program, 12 for the motor settings, 318 and 320 for the two
    // FPGA images.
    static constexpr int kPackageSteps = 768;

    // host: an SCU_IF_HOST, or null (every operation then has nothing to work on).
    explicit CScuInterface(void* host);
    ~CScuInterface() override;

    CScuInterface(const CScuInterface&) = delete;
    CScuInterface& operator=(const CScuInterface&) = delete;

    int Open(int reserved, int port, SERIAL_PARAM* params, bool flag) override;
    int Close() override;
    int SendVesk(const unsigned char* frame, unsigned char** reply, int timeout) override;
    void SetLogMessageSink(ILogMessageSink* sink) override;
    void SetCompletionMsgSink(ICompletionStatus* sink) override;
    void SetProgressCallbacks(cCallback* progress, cCallback* second, cCallback* third) override;
    int getScuPortCount() override;
    int getScuPort(korva::IKorva* api, korva::IMaintenance* maintenance) override;
    int getPortInfo(int index, CString& name, int& kind) override;
    int getPortInfo(int index, char* name, int size) override;
    int setScuScannerType(CString type) override;
    int ScuWhiteControl() override;
    int getScuVersion(char** text, int size) override;
    int scuSwitchIllu(int light, int on) override;
    int scuGetGain(void* out) override;
    int scuSetGain(int count, int* values) override;
    int reinitSerialConnection() override;
    int bootstrapCamera(int port, const char* file1, const char* file2, const char* file3) override;
    int aBootstrapCamera(int port, const char* file1, const char* file2, const char* file3) override;
    void setProgressAsync(int on, void* p) override;
    void setProtocolMode(int mode) override;
    void setCameraDescr(CString description) override;

    // The text of the n-th progress report of a package download (n from 0).
    static CString ProgressText(int n);

private:
    // The firmware package named by the frame; the reply is the name's letters.
    int DownloadPackage(const unsigned char* frame, unsigned char** reply);
    // The "WR" command: a white balance of the API; 'e', 'f' in the reply when it does not end in time.
    int WhiteBalance(const unsigned char* frame);
    // A 10-byte reply: the two letters, six zero bytes, the two letters again.
    void ShortReply(unsigned char first, unsigned char second);
    // The API's last error, fetched and dropped (it leaves the API's error text where the host reads it).
    void FetchLastError();
    // Brings the API up for a moment when it is not running; true when it could be.
    bool TryInitApi();

    SCU_IF_HOST* m_pHostRecord;
    korva::IKorva* m_pKorva;
    korva::IMaintenance* m_pMaintenance;
    HANDLE m_hCompletion;
    HANDLE m_hError;
    HANDLE m_hProgress;
    cCallback* m_pProgressCallback;
    cCallback* m_pSecondCallback;
    int m_bScuPresent;
    int m_bProgressAsync;
    int m_nProtocolMode;
    CString m_strCameraDescr;
    std::array<unsigned char, kReplySize> m_Reply; // every reply SendVesk hands out lies here until the next call
};
