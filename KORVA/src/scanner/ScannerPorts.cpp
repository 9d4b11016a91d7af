// The SCU's digital inputs and output ports through the scanner: the lamp outputs (two, four on the second
// hardware generation), the output words A and B, the I/O bits of the API, and the lamps switched on request or
// automatically around the operations that need light. Every packet goes to the primary link.
#include "scanner/Scanner.h"

#include "scanner/ScuReadOut.h"
#include "scu/ScuTags.h"
#include "scu/iScu.h"

#include <korvabase/ApiException.h>
#include <korvabase/LogToFile.h>
#include <libvesk/Vesk.h>

#include <algorithm>

using namespace korva;
using namespace scutags;

namespace
{
constexpr WORD kMaxIlluminationStrength = 1023;
constexpr unsigned kIoBitsWordA = 0xFC00; // bits 0 to 9 of the low half are not the API's
constexpr const char* kPxLengthError = "Length error, px response";

[[noreturn]] void LengthError()
{
    throw CApiException(SCU_COMM_ERROR, ECL_NOT_RECOVERABLE, "%s", kPxLengthError);
}

// The value of a short tag of the read-out; a missing value or one of another form is a length error.
WORD ShortOf(const CScuReadOut& px, WORD tag)
{
    WORD value = 0;
    if (!px.ShortValue(tag, value))
        LengthError();
    return value;
}

// A lamp output is on when the read-out answers with the bool form "on" of its tag.
int LampOf(const CScuReadOut& px, WORD tag)
{
    WORD word = 0;
    if (!px.TagWord(tag, word))
        LengthError();
    return word == (VESK_TAG_BOOL_ON | tag) ? 1 : 0;
}

// Word A: fields 6 to 13 of OUT_PORT give bits 7 down to 0, fields 14 to 21 bits 15 down to 8.
int* WordAField(PORT_STATE::OUT_PORT& op, int bit)
{
    int* const low[8] = {&op.nOut55Bit0, &op.nOut55Bit1, &op.nOut55Bit2, &op.nOut55Bit3,
                         &op.nOut55Bit4, &op.nOut55Bit5, &op.nOut55Bit6, &op.nOut55Bit7};
    int* const high[8] = {&op.nOut55Bit8,  &op.nOut55Bit9,  &op.nOut55Bit10, &op.nOut55Bit11,
                          &op.nOut55Bit12, &op.nOut55Bit13, &op.nOut55Bit14, &op.nOut55Bit15};
    return bit < 8 ? low[bit] : high[bit - 8];
}
} // namespace

iScu& CScanner::PrimaryLink()
{
    if (m_pScu0 == nullptr)
        throw CApiException(SCANNER_NOT_PRESENT, ECL_NOT_RECOVERABLE, "No SCU link");
    return *m_pScu0;
}

bool CScanner::SecondGenerationScu() const
{
    return m_pOwner != nullptr && m_pOwner->GetQB47Scu() == 1;
}

void CScanner::GetPortValues(PORT_STATE& ps)
{
    iScu& link = PrimaryLink();
    link.GetSmcState(&ps.nScanMotorLightBarrier, &ps.nScanMotorInput2, &ps.nFocusMotorLightBarrier,
                     &ps.nFocusMotorInput2, nullptr, nullptr);
    const bool four = SecondGenerationScu();
    const CScuReadOut px =
        four ? CScuReadOut(link, {TAG_LAMP_1, TAG_LAMP_2, TAG_LAMP_3, TAG_LAMP_4, TAG_WORD_B_SET, TAG_WORD_A_SET})
             : CScuReadOut(link, {TAG_LAMP_1, TAG_LAMP_2, TAG_WORD_B_SET, TAG_WORD_A_SET});
    PORT_STATE::OUT_PORT& op = ps.OutPort;
    op.nOut48 = LampOf(px, TAG_LAMP_1);
    op.nOut49 = LampOf(px, TAG_LAMP_2);
    // Lamps 3 and 4 read only where they exist; a missing answer of theirs is no length error.
    WORD word = 0;
    op.nOut304 = four && px.TagWord(TAG_LAMP_3, word) && word == (VESK_TAG_BOOL_ON | TAG_LAMP_3) ? 1 : 0;
    op.nOut305 = four && px.TagWord(TAG_LAMP_4, word) && word == (VESK_TAG_BOOL_ON | TAG_LAMP_4) ? 1 : 0;
    const WORD b = ShortOf(px, TAG_WORD_B_SET);
    const WORD a = ShortOf(px, TAG_WORD_A_SET);
    op.nOut57Bit0 = b & 1;
    op.nOut57Bit1 = (b >> 1) & 1;
    op.nOut57Bit2 = (b >> 2) & 1;
    for (int bit = 0; bit < 16; ++bit)
        *WordAField(op, bit) = (a >> bit) & 1;
}

void CScanner::SetPortValues(PORT_STATE::OUT_PORT& op)
{
    WORD a = 0;
    for (int bit = 0; bit < 16; ++bit)
        if (*WordAField(op, bit) != 0)
            a = WORD(a | (1u << bit));
    const WORD b = WORD((op.nOut57Bit0 != 0 ? 1 : 0) | (op.nOut57Bit1 != 0 ? 2 : 0) | (op.nOut57Bit2 != 0 ? 4 : 0));
    // Every listed output is set and every other one cleared.
    CVesk bx("BX", 32);
    bx.AddBinTag(TAG_LAMP_1, op.nOut48 != 0);
    bx.AddBinTag(TAG_LAMP_2, op.nOut49 != 0);
    if (SecondGenerationScu())
    {
        bx.AddBinTag(TAG_LAMP_3, op.nOut304 != 0);
        bx.AddBinTag(TAG_LAMP_4, op.nOut305 != 0);
    }
    bx.AddShortTag(TAG_WORD_A_SET, a);
    bx.AddShortTag(TAG_WORD_A_CLEAR, WORD(~a));
    bx.AddShortTag(TAG_WORD_B_SET, b);
    bx.AddShortTag(TAG_WORD_B_CLEAR, WORD(~b));
    PrimaryLink().VeskCommand(bx.GetBuffer(), -1);
}

void CScanner::GetPort(unsigned& bits)
{
    // Both words in the form the ports are written in, a short tag each (GetPortValues reads them alike).
    const CScuReadOut px(PrimaryLink(), {TAG_WORD_B_SET, TAG_WORD_A_SET});
    const WORD b = ShortOf(px, TAG_WORD_B_SET);
    const WORD a = ShortOf(px, TAG_WORD_A_SET);
    bits = unsigned(b) << 16 | a;
}

void CScanner::SetIoBits(unsigned bits)
{
    CVesk bx("BX");
    bx.AddShortTag(TAG_WORD_A_SET, WORD(bits & kIoBitsWordA));
    bx.AddShortTag(TAG_WORD_B_SET, WORD(bits >> 16));
    PrimaryLink().VeskCommand(bx.GetBuffer(), -1);
}

void CScanner::ClearIoBits(unsigned bits)
{
    CVesk bx("BX");
    bx.AddShortTag(TAG_WORD_A_CLEAR, WORD(bits & kIoBitsWordA));
    bx.AddShortTag(TAG_WORD_B_CLEAR, WORD(bits >> 16));
    PrimaryLink().VeskCommand(bx.GetBuffer(), -1);
}

void CScanner::SwitchIllumination(IMaintenance::ILLUM_STAT state, int strength)
{
    switch (state)
    {
    case IMaintenance::ILL_OFF:
        m_bAutoIllumination = 0;
        IoSwitchIllu(0, strength);
        return;
    case IMaintenance::ILL_ON:
        m_bAutoIllumination = 0;
        IoSwitchIllu(1, strength);
        return;
    case IMaintenance::ILL_AUTO:
        m_bAutoIllumination = 1;
        return;
    }
    throw CApiException(SOFTWARE_ERROR, ECL_NOT_RECOVERABLE, "Unknown illumination state");
}

void CScanner::IoSwitchIllu(int on, int strength)
{
    iScu& link = PrimaryLink();
    if (strength >= 0)
    {
        const WORD value = WORD(std::min<int>(strength, kMaxIlluminationStrength));
        if (m_pSettings != nullptr)
            m_pSettings->m_CameraAct.ILLUMINATION_STRENGHT = value;
        CVesk mk("MK");
        mk.AddShortTag(TAG_ILLUMINATION_STRENGTH, value);
        link.VeskCommand(mk.GetBuffer(), -1);
        Log("CScanner::IoSwitchIllu: TAG_ILLUMINATION_STRENGTH: %u", unsigned(value));
    }
    CVesk bx("BX");
    bx.AddBinTag(TAG_LAMP_1, on);
    bx.AddBinTag(TAG_LAMP_2, on);
    if (SecondGenerationScu())
    {
        bx.AddBinTag(TAG_LAMP_3, on);
        bx.AddBinTag(TAG_LAMP_4, on);
    }
    link.VeskCommand(bx.GetBuffer(), -1);
    m_bIlluminationOn = on != 0;
}
