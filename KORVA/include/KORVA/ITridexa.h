// The interface of the optional 3-D book module "libTridexa.so", which measures the shape of an open book for
// the classic 3-D page correction. The module is not part of this system and may be missing; the API loads it
// from the module folder and creates its one object with the exported factory
//
//     extern "C" ITridexa* CreateTridexa();
//
// which returns null when the module cannot work. The API owns the object and deletes it through the virtual
// destructor before it unloads the library.
#pragma once

#include "KORVA/IMG.h"
#include "KORVA/KorvaCallbacks.h"
#include "KORVA/iScan3dCompletion.h"

#include <cstdint>

class ITridexa
{
public:
    virtual ~ITridexa() = default;

    // Starts processing an acquired book page into dest; 0 when started. The end is reported through
    // cb_3d_proc_complete of the completion object given to Initialise.
    virtual int Process(float documentHeightMm, IMG* page, BYTE* dest, unsigned size, int64_t& reference) = 0;
    // Breaks off the module's work.
    virtual void Abort() = 0;
    // Ends a raw acquisition in calibration mode.
    virtual void Finish() = 0;
    // The control unit's scan has been started.
    virtual void Begin() = 0;
    // A result below 0 other than -99 is a failure; the reserved argument is 0.
    virtual int Initialise(int reserved, korva::iScan3dCompletion* completion, korva::IProgressEvent* progress,
                           DWORD scannerType, DWORD serialNumber, bool mode) = 0;
    // Fills the page results.
    virtual void GetResults(korva::BOOK_3D_RES& results) = 0;
    // Takes the search parameters.
    virtual void SetSearchParameters(korva::BOOK_3D_RES& parameters) = 0;
    // Module-defined pass-through.
    virtual void PassThrough(void** a, void* b) = 0;
    // 0 on success, else one of the module's error codes.
    virtual int Calibrate(korva::IProgressEvent* progress, korva::BOOK_3D_CALIBRATION_RES* result) = 0;
    // Text of one of the module's error codes; the text stays the module's.
    virtual const char* GetErrorText(int code) = 0;
    // The module's last error code, 0 when there is none.
    virtual int GetLastErrorCode() = 0;
};

// Name of the module file and of its factory.
#define TRIDEXA_MODULE_NAME "libTridexa.so"
#define TRIDEXA_FACTORY_NAME "CreateTridexa"
typedef ITridexa* (*PFN_CREATE_TRIDEXA)();
