// What the emulated SCU knows and remembers, as plain values: its identity, the motor controllers, the camera
// read-outs, the scan window the host set and the SCU log. Commands read and change these values; a test reads
// and changes them through Emulator::WithState, under the same lock as the commands.
#pragma once

#include "scuemu/CorvaleDefaults.h"

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace scuemu
{

// The identity tags of the settings reply ("PK") and the packet descriptor ("PX" tag 59).
struct SIdentity
{
    uint32_t deviceType = 15000;                          // long 4 in container 1801
    uint32_t serialNumber = 1500001;                      // long 3 in container 1801
    std::string deviceTypeText = "Emulated 15000";        // block 5 in container 1801
    std::array<uint16_t, 3> firmwareVersion{2, 1, 0};     // block 263
    std::string firmwareText = "SCU emulator 2.1.0";      // block 265
    uint16_t fpgaVersion = 0x0110;                        // short 529
    uint16_t secondaryFpgaVersion = 0x0100;               // short 599
    uint16_t board = 0x0203;                              // short 528: revision low byte, board type high byte
    std::string fpgaText = "emulated FPGA 1.16";          // block 597
    std::string secondaryFpgaText = "emulated FPGA 1.00"; // block 600
    uint32_t scanCount = 0;                               // long 1809 (written with "BX" long 1)
    uint32_t lampSeconds = 0;                             // long 1808 (written with "BX" long 2)
    uint32_t boardSerial = 0x00010042;                    // shorts 610 (low half) and 611 (high half)
    uint16_t sensorFileId = 1;                            // block 530, data word 0
    std::string sensorFileText = "emulated sensor";       // block 530, from data word 1
    uint16_t hardwareInstalled = 0;                       // short 1824
    uint16_t traceMask = 0;                               // short 783
    // "PX" tag 59: 33 words, u32 0x321608 when the firmware package is valid, variant, releases, text; the
    // host writes it with "BX" block 59 once a package is installed.
    std::vector<uint16_t> packageDescriptor;
    // Tags left out of the settings reply (to show how the host copes with a missing one).
    std::set<uint16_t> omittedTags;

    SIdentity();
};

// One stepper motor controller (SMC0 drives the scan motor, SMC1 the focus motor).
struct SMotorController
{
    uint32_t position = 0;         // step counter: "BX" long 10 / 11, "PX" 1 / 2
    uint32_t captureSetPoint = 0;  // "BX" long 15 / 18; 0 disarms the capture check
    bool captureDirection = false; // "BX" bool 16 / 19
    uint16_t captureTolerance = 0; // "BX" short 17 / 20, in steps
    uint32_t captureRegister = 0;  // "PX" 3 / 4
    bool enabled = false;          // "BX" bool 12 / 13
    bool running = false;          // started by a start word, ended by a stop
    uint32_t starts = 0;
    uint32_t stops = 0;
};

// What the host tells the motor controllers about their currents ("BX"): holding and moving current (short
// 674 / 677, 675 / 678), direction current (short 66 / 68), the ramp block (block 0x45 for SMC0, 0x46 for SMC1:
// u32 end of acceleration, u32 start of deceleration, u32 table length, all in steps from the table's start,
// u16 acceleration and u16 deceleration current lift, and in the ramp form a ninth word; a length of 0xFFFFFFFE
// lifts the acceleration current permanently) and the scan motor's amplitude block (block 0x41: u32 start and
// u32 end of the stretch of lifted current in steps, u16 lift). Each block is kept with the number of the table
// its controller had loaded last (SLoadedTable::index, 0: none).
struct SRampBlock
{
    int controller = 0;
    size_t tableIndex = 0;
    uint32_t accelerationEnd = 0;
    uint32_t decelerationStart = 0;
    uint32_t length = 0;
    uint16_t accelerationLift = 0;
    uint16_t decelerationLift = 0;
    int tenth = -1; // the ninth word; -1 when the block has eight words
    bool Permanent() const
    {
        return length == 0xFFFFFFFE;
    }
};

struct SAmplitudeBlock
{
    size_t tableIndex = 0;
    uint32_t start = 0; // 0xFFFFFFFE: no start (the scan motor is not normalised)
    uint32_t end = 0;
    uint16_t lift = 0;
};

struct SMotorCurrents
{
    std::array<uint16_t, 2> holding{};
    std::array<uint16_t, 2> moving{};
    std::array<uint16_t, 2> direction{};
    std::vector<SRampBlock> rampBlocks; // in the order received
    std::vector<SAmplitudeBlock> amplitudeBlocks;
};

struct SMotorControllers
{
    std::array<SMotorController, 2> smc;
    uint16_t stateWord = 0;     // "PX" 5: bit 1 scan light barrier, bit 2 its second bit, bits 4 and 5 the focus switch
    uint16_t lastStartWord = 0; // "BX" short 6
};

// Camera read-outs and switches.
struct SCamera
{
    bool whiteBalanceOn = false;                        // "BX" bool 32, as last written
    uint16_t adcValue = 291;                            // "PX" 16
    uint16_t fpgaId = 0;                                // "PX" 60: 0 primary, 1 secondary design
    uint32_t timePerPixelPs = corvale::kTimePerPixelPs; // "PX" 62, picoseconds
    uint32_t imageSyncNumber = 0;                       // "PX" 61
    uint16_t liveLog = 0;                               // "BX" short 794: 2 on, 0 off
    uint16_t powerOnFpga = 0xFFFF;     // "BX"/"PX" short 63: the design loaded at power-on; 0xFFFF none chosen
    std::vector<uint8_t> colourTables; // the three 1024-byte tables of the last "DD", in their order
    uint32_t colourTableLoads = 0;     // "DD" frames taken
    // "PX" 23 and 24: the pixel and line distances of the area-shading grid's data points (the Corvale's file: 501
    // pixels; its lines are chosen by the host for the scan resolution).
    uint16_t dataPointDistanceX = 501;
    uint16_t dataPointDistanceY = 325;
    // "BX" block 644, the brightness register the SCU multiplies the head's video by as the host last wrote it:
    // mode, start (11 bits, 1024 = factor 1.0), increment, delay (src/HeadVideo.h says how a scan applies them).
    std::array<uint16_t, 4> brightness{0, 1024, 0, 0};
    uint32_t brightnessWrites = 0;

    // The SCU's own white balance: "BX" bool 32 on starts it, off breaks it off. It ends whiteBalanceMs
    // (emulated time) after its start with the white-counter event (type 6) and leaves the gains (settings tags
    // 615 and 448) at which the white strip reaches the set values (settings tag 450) under the second
    // generation's gain law, linear gain = 10^((5.76 + 0.0359 gain) / 20).
    uint32_t whiteBalanceMs = 100;
    std::array<uint16_t, 6> whiteStripLevel{307, 307, 307, 307, 307, 307}; // 10-bit, at linear gain 1: RO .. BE
    bool whiteBalanceRunning = false;
    double whiteBalanceDue = 0.0; // emulated seconds
    uint32_t whiteBalancesDone = 0;
    uint32_t whiteBalancesBroken = 0; // switched off before they were done
};

// The output ports: lamps ("BX"/"PX" bool 48, 49, 304, 305) and the output words A (short 55 sets bits, 56
// clears them) and B (3 bits, 57 and 58).
struct SPorts
{
    std::array<bool, 4> lamps{};
    uint16_t wordA = 0;
    uint16_t wordB = 0;
    uint32_t lampSwitches = 0; // lamp tags received
};

// The scan the host prepared ("RS", "PA", "DE") and started ("BS"), and the cancels ("BE").
struct SScanWindow
{
    uint32_t stateRequests = 0; // "RS"
    bool windowSet = false;     // a valid "PA" arrived
    bool colour = false;        // container 2306 (else 2305, grey)
    uint16_t firstPixel = 0;    // block 2323
    uint16_t pixelCount = 0;
    uint32_t firstLine = 0; // block 2340
    uint32_t lineCount = 0;
    bool withMotion = false;   // bool 2352
    uint32_t motionValue = 0;  // long 2353, present only with 2352 on
    bool flag = false;         // bool 2354
    uint32_t prepares = 0;     // "DE"
    uint32_t starts = 0;       // "BS"
    uint16_t direction = 0;    // "BS" word 0: 1 backward
    uint32_t triggerStart = 0; // "BS" u32
    uint32_t triggerStop = 0;  // "BS" u32
    bool hasExtra = false;     // "BS" trailing word present
    uint16_t extra = 0;
    uint32_t cancels = 0;  // "BE"
    uint32_t streamed = 0; // scans whose raw lines went out on the image stream
    // Where the lines of the last started scan lie on the table (table mm of the edge where its first line
    // begins, and from one line to the next; negative backward): where it sees the page and the strip.
    double firstLineMm = 0.0;
    double lineMm = 0.0;
};

// The SCU's own program and logic as the host rewrote them, its FPGA reloads and its resets.
struct SFirmware
{
    // The data of the "DB", "DL" and "DP" frames, by their letters: each frame's data words appended in the
    // order they came.
    std::map<std::string, std::vector<uint8_t>> images;
    uint32_t frames = 0;        // firmware frames accepted
    bool restartNeeded = false; // program or logic rewritten: in force only after the next power-on
    uint32_t fpgaReloads = 0;   // "BX" short 60
    uint32_t resets = 0;        // "DR"
};

struct SState
{
    SIdentity identity;
    SMotorControllers controllers;
    SMotorCurrents currents;
    SCamera camera;
    SPorts ports;
    SScanWindow scan;
    std::vector<uint8_t> scuLog; // the text "UL" uploads, in chunks
    SFirmware firmware;
};

} // namespace scuemu
