// The control record of the test stand-in for the optional 3-D book module. The module exports it as
// TridexaStandinControl(); the tests read what the API passed and set what the module answers.
//
// Set before loading (environment): TRIDEXA_STANDIN_FACTORY=null makes the factory return null;
// TRIDEXA_STANDIN_INIT=<n> makes Initialise return n.
#pragma once

#include "KORVA/ITridexa.h"

struct TRIDEXA_STANDIN_CONTROL
{
    // What Initialise was given.
    int nInitCalls;
    int nReserved;
    korva::iScan3dCompletion* pCompletion;
    korva::IProgressEvent* pProgress;
    DWORD dwScannerType;
    DWORD dwSerialNumber;
    bool bMode;

    // Answers of the module.
    int nLastErrorCode;              // GetLastErrorCode
    int nCalibrateResult;            // Calibrate; also reported through cb_3d_proc_complete
    int nCompletionJob;              // the job number Calibrate reports on its own thread
    korva::BOOK_3D_RES results;      // copied out by GetResults
    korva::BOOK_3D_RES searchParams; // what SetSearchParameters got
    int nSearchCalls;
    void** ppPassThroughA;
    void* pPassThroughB;
    korva::BOOK_3D_CALIBRATION_RES* pCalibrationRecord;

    // Called from the object's destructor (it lives in the test, not in the module).
    void (*pfnOnDestroyed)();
};

typedef TRIDEXA_STANDIN_CONTROL* (*PFN_TRIDEXA_STANDIN_CONTROL)();
