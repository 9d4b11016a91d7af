// The driver's eight C entries, as the driver exports them and as a program binds them by name at run time: the
// prototypes and one pointer type each. A program includes this header without linking the driver; it compiles
// as C11 and as C++.
#pragma once

#include "Corvale/corvale_export.h"
#include "Corvale/scannerDriverDefs.h"
#include "KORVA/IMG.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C"
{
#endif

    // Creates the driver object and brings the scanner up: 0, ERR_NO_MEMORY or -1 (then no driver object remains).
    CORVALE_API int Open(void);
    // Ends the scanner connection and destroys the driver object; always 0.
    CORVALE_API int Close(void);
    // The range of an option: 0 or ERR_UNSUPPORTED_PARAM.
    CORVALE_API int GetOptionDescriptor(int nType, int* nMin, int* nMax, int* nStep);
    // Reads an option into *nValue, or writes *nValue into it: 0, ERR_ILLEGAL_VALUE, ERR_UNSUPPORTED_PARAM or
    // ERR_PARAM_READ_ONLY.
    CORVALE_API int ControlOption(int nParamID, int* nValue, bool bWrite);
    // Scans one page and returns when it is finished or has failed. On 0 pImg->pImg is a malloc'ed buffer that
    // belongs to the caller, who frees it.
    CORVALE_API int StartScan(IMG* pImg);
    // The driver state (DRIVER_STATE); STATE_IMAGE_AVAILABLE is reported once per page. 0.
    CORVALE_API int GetState(int* nState);
    // Starts homing the scan motor (once a job still running has ended, such as the return run after a scan); the
    // state is STATE_RESETTING until it has ended: STATE_READY, or STATE_ERROR with the reason given to the error
    // callback. 0.
    CORVALE_API int Reset(void);
    // Stores the three callbacks: -1, -2 or -3 for the first null one (all are stored anyway), else 0.
    CORVALE_API int SetCallbacks(ScanFinishedFunction pScanFinished, AdvanceProgressFunction pAdvanceProgress,
                                 ScanErrorFunction pScanError);

    typedef int (*OpenFunction)(void);
    typedef int (*CloseFunction)(void);
    typedef int (*ControlOptionFunction)(int nParamID, int* nValue, bool bWrite);
    typedef int (*GetOptionDescriptorFunction)(int nType, int* nMin, int* nMax, int* nStep);
    typedef int (*StartScanFunction)(IMG* pImg);
    typedef int (*GetStateFunction)(int* nState);
    typedef int (*ResetFunction)(void);
    typedef int (*SetCallbackFunction)(ScanFinishedFunction pScanFinished, AdvanceProgressFunction pAdvanceProgress,
                                       ScanErrorFunction pScanError);

#ifdef __cplusplus
} // extern "C"

#include <type_traits>

// A program calls through the pointer types what the driver defines with the prototypes: they must agree.
static_assert(std::is_same<OpenFunction, decltype(&Open)>::value &&
                  std::is_same<CloseFunction, decltype(&Close)>::value &&
                  std::is_same<ControlOptionFunction, decltype(&ControlOption)>::value &&
                  std::is_same<GetOptionDescriptorFunction, decltype(&GetOptionDescriptor)>::value &&
                  std::is_same<StartScanFunction, decltype(&StartScan)>::value &&
                  std::is_same<GetStateFunction, decltype(&GetState)>::value &&
                  std::is_same<ResetFunction, decltype(&Reset)>::value &&
                  std::is_same<SetCallbackFunction, decltype(&SetCallbacks)>::value,
              "pointer types match the prototypes");
#else
_Static_assert(_Generic(&Open, OpenFunction : 1, default : 0) && _Generic(&Close, CloseFunction : 1, default : 0) &&
                   _Generic(&ControlOption, ControlOptionFunction : 1, default : 0) &&
                   _Generic(&GetOptionDescriptor, GetOptionDescriptorFunction : 1, default : 0) &&
                   _Generic(&StartScan, StartScanFunction : 1, default : 0) &&
                   _Generic(&GetState, GetStateFunction : 1, default : 0) &&
                   _Generic(&Reset, ResetFunction : 1, default : 0) &&
                   _Generic(&SetCallbacks, SetCallbackFunction : 1, default : 0),
               "pointer types match the prototypes");
#endif
