// CLibVesk: the receiving half of the command protocol. Checks that a reply answers its command, turns an SCU
// error reply into an exception (logging the SCU's error history), finds tags in replies and keeps the last
// settings reply ("pk") from which identity and configuration values are read. Sending is the virtual
// SendVesk, implemented by the links that own an object of this class.
//
// Every read of a reply is bounded: by the frame length in its header and by the size of the buffer it lies
// in, which every caller gives (replySize: the bytes it holds of the reply). A frame that claims more than
// that, or a tag that runs past its end, is an SCU_COMM_ERROR.
//
// Errors travel as CApiException through __throw; with exceptions disabled they are logged and the
// operation carries on as far as it safely can. Disabling holds for the thread that asked for it only: another
// thread's commands on the same link are still checked and raise their errors.
#pragma once

#include "korvabase/ApiException.h"
#include "libvesk/libvesk_export.h"

#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

// The frame seen as words: the five header words, then the data words and the checksum word.
typedef unsigned short TYPE_VESK_STRUCT;

constexpr size_t VESK_BUFFER_SIZE = 8192; // room of a reply buffer
constexpr size_t VESK_REPLY_SIZE = 2048;  // largest reply asked for from SendVesk

class LIBVESK_API CLibVesk
{
public:
    CLibVesk();
    // Not virtual: the owning links hold their object by its own type.
    ~CLibVesk();

    virtual void SetLibVesk_ActiveScu(int scu);
    // Sends frame and leaves the reply (at most replySize bytes) in reply; throws CApiException on failure.
    // Nothing here: the links implement it.
    virtual void SendVesk(const unsigned char* frame, unsigned char* reply, size_t replySize, int timeout, int scu);

    // 0: this thread's errors on this object are logged instead of raised, until this thread switches them on
    // again (the calls pair up). Other threads are not affected.
    void SetEnableExceptions(int on);

    // Returns when reply answers command (letters + 0x20) with a right checksum; an SCU error reply ('e', 'f')
    // becomes code | 0x10000 in ECL_SCU_ERROR; anything else is an error. reply holds replySize bytes.
    void CheckVeskResponse(const unsigned char* command, unsigned char* reply, size_t replySize);
    // 1 when both letters lie in 'A'..'z' and the checksum is right (the frame within size bytes); else 0.
    int CheckVesk(const unsigned char* frame, size_t size);
    // 16-bit sum of the frame's first count + 4 words; words beyond size bytes are not read.
    unsigned short ComputeChkSum(TYPE_VESK_STRUCT* frame, size_t size);
    // count + 5 when both letters, folded to lower case, are 'a'..'z'; else 0.
    unsigned long GetVeskWordLength(const unsigned char* frame);

    // Finds tag (an id; container 0: anywhere, else only inside a container of that id). *value gets the
    // address of the tag word (its values follow it), *length the number of value words. Not found, or a
    // frame or tag that runs past replySize bytes: SCU_COMM_ERROR, *value null and *length 0.
    void FindVeskTag(unsigned char* reply, unsigned short container, unsigned short tag, unsigned short** value,
                     unsigned short* length, size_t replySize);

    // The same on the settings reply, fetched with "PK" when none is stored or refresh is set.
    void GetSettingsTag(unsigned short** value, unsigned short* length, unsigned short tag, unsigned short container,
                        int refresh);
    unsigned short GetSettingShortTag(unsigned short container, unsigned short tag, int refresh);
    unsigned int GetSettingLongTag(unsigned short container, unsigned short tag, int refresh);
    int GetSettingBinTag(unsigned short container, unsigned short tag, int refresh);

    // Sends frame (timeout -1: 5000 ms) into the command reply buffer and checks the reply; timeout 0 sends
    // and checks nothing.
    void VeskCommand(const unsigned char* frame, unsigned short* unused, int timeout, int scu);

    // Throws a copy of e when exceptions are enabled; otherwise logs "LibVesk Exception <text>".
    void __throw(CApiException e);

protected:
    // The reply check; false when it failed and exceptions are disabled (it never returns false otherwise).
    bool CheckReply(const unsigned char* command, const unsigned char* reply, size_t replySize);

    // True when the calling thread has switched this object's exceptions off.
    bool ExceptionsOffHere();

    unsigned char m_CmdReply[VESK_BUFFER_SIZE];
    std::mutex m_QuietLock;
    std::vector<std::thread::id> m_QuietThreads; // threads that switched the exceptions off, once per switch
    unsigned char m_SettingsReply[VESK_BUFFER_SIZE];
    int m_bSettingsValid;
    int m_nActiveScu;
};
