// The camera side of the emulated SCU: white balance on and off ("BX" bool 32: on starts a balance that is due
// whiteBalanceMs later on the emulator's clock, off breaks a running one off), the SCU live log ("BX" short
// 794), the FPGA design chosen for power-on ("BX"/"PX" short 63), the brightness register ("BX" block 644, which
// the head's video passes at the next scan), the three colour tables of a "DD" frame, and
// the read-outs of the ADC value, the active FPGA design, the time per pixel and the image sync number ("PX" 16,
// 60, 62, 61).
#pragma once

#include "ScuDomain.h"
#include "scuemu/State.h"

#include <functional>

namespace scuemu
{

class CCameraUnit : public CScuDomain
{
public:
    // clock: emulated seconds; none: time stands still.
    CCameraUnit(SCamera& state, std::function<double()> clock);

    bool ReadOut(const STag& asked, CFrameBuilder& reply) override;
    bool Apply(const STag& tag) override;
    void Register(CCommandTable& table) override;

    // "DD": u16 0x314B, bytes 0 and 1, 13 further zero words, then the three tables; any other frame is
    // refused and the tables kept.
    static constexpr uint16_t kBadColourTableCode = 0x31;

private:
    std::vector<uint8_t> LoadColourTables(const CFrame& dd);

    SCamera& m_State;
    std::function<double()> m_Clock;
};

} // namespace scuemu
