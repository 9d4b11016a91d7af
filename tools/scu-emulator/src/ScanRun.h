// The SCU's side of a started scan: a "BS" after a "PA" sends the window's raw sensor lines (SensorLines.h) on
// the image stream, line by line as the scan motor's counter runs from the first trigger step to the second, or
// all at once when the window was set without motion; a "BE" breaks the scan off. The colour order and whether
// the SCU aligns the colour rows itself come from the host's settings (RB_EXCHANGE, NUMBER_OF_LINESHIFTS), the
// head's gamma curve and the brightness register the lines pass from its settings and its last "BX" block 644
// (HeadVideo.h), all as they stand at the start.
//
// What lies under the sensor (ScanDocument.h): the built-in page when there is one, seen by each row through the
// camera head's optics (HeadDocuments.h), else the test image or the pattern, and on the Corvale the
// white-reference strip over the lines before the bed. The lines of the image
// follow from the trigger steps: the window's lines are spread evenly over them, so a forward and a backward
// scan of one range see the same image lines, in opposite order. The page and the strip lie where the lines
// fall on the table (TableViewOf, PageScan.h), which the scan's state records; with a page dump asked for, the
// page under the scan's lines as the window's middle row sees it (HeadDocuments.h) is written to it (on a thread of
// its own) as the scan starts. When SMC1 has a focus
// position (--focus-best), the lines are blurred by how far the focus motor stands from it as the scan is armed.
//
// Not locked: runs under the emulator's state lock, from its ticker.
#pragma once

#include "ImageSource.h"
#include "ScanDocument.h"
#include "SensorLines.h"
#include "scuemu/CameraHead.h"
#include "scuemu/Stream.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace scuemu
{
class CImageStream;
class CMotorModel;
class CScuState;
struct SScanWindow;
struct SState;

// What lies under the sensor.
struct SScanScene
{
    std::shared_ptr<const CImageSource> image;    // --image or the pattern, when there is no page
    std::shared_ptr<const CPage> page;            // --page
    std::shared_ptr<const CWhiteRefStrip> strip;  // the Corvale's, with --mark-shift
    std::string pageDumpPath;                     // --page-dump
    std::function<void(const std::string&)> note; // a line for the transcript: where each page dump lies
    std::shared_ptr<const CPage> flatPage;        // the book lying flat, with --flat-dump
    std::string flatDumpPath;                     // --flat-dump
    SOptics optics;                               // --optics
};

class CScanRun
{
public:
    // onVanish: what the stream's fault plan runs when the SCU vanishes mid-scan.
    CScanRun(CImageStream& stream, SScanScene scene, const SensorLayout& layout, std::function<void()> onVanish);
    ~CScanRun(); // waits for the page dumps being written

    // Follows the scan commands and the scan motor; true while a scan waits for its trigger or releases lines.
    bool Tick(SState& state, CMotorModel& motors, const CScuState& settings);

private:
    void Arm(SState& state, CMotorModel& motors, const CScuState& settings);
    void Begin(SState& state);
    // What each row of the window sees; dumps the page when asked.
    std::array<SRowSource, 3> Rows(SScanWindow& scan, CMotorModel& motors, const CScuState& settings,
                                   const SSensorWindow& window, int64_t firstLine, int lineStep);

    CImageStream& m_Stream;
    SScanScene m_Scene;
    std::future<void> m_Dump;
    std::future<void> m_FlatDump;
    SensorLayout m_Layout;
    std::function<void()> m_OnVanish;
    uint32_t m_nStarts = 0;
    uint32_t m_nCancels = 0;

    // The armed scan.
    bool m_bArmed = false;
    bool m_bStarted = false;
    bool m_bMotion = false;
    bool m_bForward = true;
    int64_t m_nTriggerStart = 0;
    int64_t m_nTriggerStop = 0;
    uint32_t m_nLines = 0;
    uint64_t m_nLineBytes = 0;
    std::shared_ptr<const CImageSource> m_pLines;
    std::shared_ptr<std::atomic<uint64_t>> m_pReleased;
};

} // namespace scuemu
