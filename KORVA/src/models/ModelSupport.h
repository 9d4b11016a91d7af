// What the three model classes (CBrisko, CCorvale, CDravik) do alike, on the scanner base they derive from:
// construction with their motors, re-creation of the motors, initialisation and shut-down, the forwarding of
// link events to the API user, the routing of filled image buffers, the geometric reference data read back from
// the SCU's flash, the document height, the focus following and the ramp and current blocks of the motor
// controllers. A model without a focus motor has m_pFocusMotor null, and every part here then leaves it out.
#pragma once

#include "models/ModelTable.h"
#include "scanner/Scanner.h"

#include <functional>
#include <initializer_list>
#include <memory>

class CMotor;

namespace models
{
using MotorFactory = std::function<std::unique_ptr<CMotor>(CScanSetting*)>;

// The factory of a motor class.
template <class Motor> MotorFactory Make()
{
    return [](CScanSetting* settings) { return std::make_unique<Motor>(settings); };
}

// Constructor part after AttachOwner: creates the motors (scan motor first; a null focus factory: none), clears
// both controller enable states and the reference data, and on a network link raises the line-shading limits
// (3 black, 7 white references; refGroups the highest group). A motor that cannot be made throws and nothing of
// it stays behind.
void Construct(CScanner& s, const MotorFactory& scan, const MotorFactory& focus, int refGroups);
// Destructor part: the processor stopped, the configuration invalidated, the motors deleted. Throws nothing.
void Destroy(CScanner& s) noexcept;
// New motors from the settings record, each with its ramp template, then both controllers initialised again.
// The old motors stay in place until every new one exists: a motor that cannot be made throws its exception
// and leaves the scanner with the motors it had.
void ReplaceMotors(CScanner& s, const MotorFactory& scan, const MotorFactory& focus);
// ScannerInit up to the reference data: the primary link's first set-up, the current records, the scan-mode
// defaults, the stream processor and the image-analysis module, the ramp templates and the full set-up of each
// motor's controller (step modes unknown first, so that both are sent).
void Initialise(CScanner& s);
// The geometric reference data from flash space GEO_REF_DATA into a 0x80000-byte array of the scanner's
// processing configuration; mapMode reads with the first generation's map mode. Missing or damaged data is
// logged and leaves the scanner without reference data. Throws nothing.
void UploadGeoRefData(CScanner& s, bool mapMode) noexcept;

// Link events, forwarded to the API user's sinks when they are set; an error is reported as one of the job that
// runs now.
void ForwardProgress(CScanner& s, korva::PROCESS_ID job, int percent);
void ForwardError(CScanner& s, unsigned error);
void ForwardLiveImage(CScanner& s);
void ForwardDisconnect(CScanner& s);
// A filled buffer of the primary link wakes the raw-data grabber in a raw scan, else the stream processor.
void RouteScu0Buffer(CScanner& s);
// The models serve one SCU: a secondary link's buffers are given back unread (each signal logged).
void DropScu1Buffer(CScanner& s);

// Document height 0 ... z_max_height_document_mm (else INVALID_SCAN_HEIGHT), handed to the motors in whole mm;
// a refusal leaves the scanner and its motors as they were.
void SetDocHeight(CScanner& s, float mm);
// Moves the focus motor to the focus position of a scan position (mm) and waits for it.
void SynchronizeFocus(CScanner& s, double position);

// The ramp and current blocks ("BX" blocks TAG_SMC0_RAMPS / TAG_SMC1_RAMPS and TAG_AMPLITUDE_CURRENT) for the scan
// motor or the focus motor; any other motor is refused with SOFTWARE_ERROR "Invalid motor", and
// SetAmplitudeDependentCurrent takes the scan motor only.
void SetRampPositions(CScanner& s, CMotor* motor);
void SetRampCurrentPermanent(CScanner& s, CMotor* motor);
void SetAmplitudeDependentCurrent(CScanner& s, CMotor* motor);
// One block tag of 32-bit values (low word first) and 16-bit values, sent to the primary link as its own "BX"
// command.
void SendBlock(CScanner& s, WORD tag, std::initializer_list<DWORD> longs, std::initializer_list<WORD> shorts);

// The models' homing on the light barriers (ModelHoming.cpp). Mode 0 the scan motor, 1 the focus motor, 2 both;
// a model without the motor leaves it out. Every failure once the motors may move stops both controllers.
void NormalizeMotors(CScanner& s, EModel model, MOTOR_ACCESS_MODE mode);

// A slot whose work comes with a later part of the models: fails with SOFTWARE_ERROR, naming itself.
[[noreturn]] void NotAvailable(const char* model, const char* operation);
} // namespace models
