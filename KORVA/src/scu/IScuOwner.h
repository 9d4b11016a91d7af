// What an SCU link needs of the API object that owns it: the settings record, the links (whether this one is the
// primary), the device type, the job thread's stop request, the last error word and the SCU generation, which
// a network link sets. The API object implements it; a link keeps it as m_pOwner. The owner outlives its links.
#pragma once

#include "settings/ISettingsOwner.h"

#include "KORVA/KorvaTypes.h"

#include <winshim/types.h>

class CScanSetting;
class iScu;

class IScuOwner : public ISettingsOwner
{
public:
    virtual CScanSetting& GetSettings() = 0;
    virtual iScu* GetPrimaryScu() const = 0;
    // Null on a scanner with one SCU.
    virtual iScu* GetSecondaryScu() const = 0;
    virtual const korva::SCANNER_DEVICE_INFO& GetDeviceInfo() const = 0;
    virtual void SetQB47Scu(int value) = 0;
    // The stop request of the API's job thread and its event.
    virtual BOOL CheckStopJob() = 0;
    virtual HANDLE GetThreadJobStopEvent() const = 0;
    // Store the last error word (and text); each returns the word it stored.
    virtual DWORD SetError(korva::KORVA_ERROR code, korva::ERROR_CLASS errorClass) = 0;
    virtual DWORD SetError(DWORD word) = 0;
    virtual DWORD SetError(DWORD word, const char* text) = 0;

protected:
    ~IScuOwner() = default;
};
