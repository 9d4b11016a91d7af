// The settings record and the SCU, at the level of frames: the settings command "MK" tag by tag, its
// read-back from the settings reply "PK", the read-outs "MS" and "PX" with their failure texts, and the
// calibration block in flash space 0 with the parameter file's calibration section.
#include "api/ScuControl.h"
#include "scu/ScanSettingScu.h"
#include "settings/ScanSetting.h"
#include "settings/ScanSettingKeys.h"

#include "TempFolder.h"
#include "TestLogSink.h"
#include "korvabase/ApiException.h"
#include "support/MkTags.h"
#include "support/SettingsCompare.h"
#include "support/VeskFakeScu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

using namespace korva;
using namespace korva_test;
using korvatest::CTempFolder;

namespace
{
// Shared setup for the SCU tests: a record attached to an owner and a fake link that records every
// frame sent and answers from a table. The owner is declared before the record, so it is destroyed
// after it.
class ScuSettings : public ::testing::Test
{
protected:
    CTestLogSink log;
    CScuControl owner;
    CScanSetting s;
    CVeskFakeScu link;
    std::map<std::string, std::vector<uint8_t>> replies; // the reply to each command, by its letters

    void SetUp() override
    {
        s.SetScuAccess(&owner);
        // The working copy starts at zero and the settings command is built from it, so the file
        // defaults are copied over first. Without this step the gains in the first tag would be 0
        // and not 100.
        s.m_CameraAct = s.m_CameraIni;
        // The table is searched when a command arrives, so a test can add or replace replies after
        // SetUp. A command without an entry gets a reply with its own letters and no data, which
        // reads as a reply whose tags are all missing.
        link.answer = [this](const std::string& letters, const BYTE*) {
            auto it = replies.find(letters);
            return it != replies.end() ? it->second : ReplyFrame(letters, {});
        };
    }
    std::vector<FRAME_TAG> SentTags(size_t frame = 0)
    {
        // Frames are kept in the order they were sent, and at() throws for a frame that never went
        // out, so a missing command ends the test and does not read past the vector.
        return ParseTags(DataWords(link.sent.at(frame).data()));
    }
    // The result points into the vector passed in, so it is valid only while that vector lives
    // unchanged; null means the tag is absent. A temporary vector is fine only when the result is
    // used within the same expression.
    const FRAME_TAG* Find(const std::vector<FRAME_TAG>& tags, uint16_t id)
    {
        for (const FRAME_TAG& t : tags)
            if (t.Id() == id)
                return &t;
        return nullptr;
    }
};

TEST_F(ScuSettings, TheSettingsCommandCarriesEveryTagInItsOrder)
{
    CScanSettingScu(s).WriteAsMk(&link, 1, 0);
    ASSERT_EQ(link.Letters(), std::vector<std::string>{"MK"});
    const std::vector<FRAME_TAG> tags = SentTags();
    // An ASSERT is needed here because the loop indexes both lists with the same counter; a
    // shorter reference table would be read beyond its end.
    ASSERT_EQ(tags.size(), kDefaultMk.size());
    for (size_t i = 0; i < tags.size(); ++i)
    {
        // Adds the tag's position to every failure inside the loop, since the expected numbers
        // alone would not tell which entry is wrong.
        SCOPED_TRACE("tag " + std::to_string(i));
        EXPECT_EQ(tags[i].Id(), kDefaultMk[i].id);
        EXPECT_EQ(tags[i].Kind(), kDefaultMk[i].kind);
        EXPECT_EQ(tags[i].values.size(), kDefaultMk[i].words);
    }
    EXPECT_EQ(tags[0].values, (Words{100, 100, 100, 100, 100, 100}));
    EXPECT_EQ(tags[4].values, (Words{0x4240, 0x000F})); // 1000000 ns, low word first
    EXPECT_EQ(tags[16].values, (Words{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(tags[60].values, (Words{0, 1023, 0, 0}));
    // The comment: "no comment" in a zero-filled block of 128 bytes.
    const FRAME_TAG& comment = tags[48];
    char text[128];
    // The 128 bytes are 64 tag words. Copying them into a char array gives the text in the byte
    // order of the frame, two characters to a word.
    std::memcpy(text, comment.values.data(), sizeof text);
    EXPECT_STREQ(text, "no comment");
    EXPECT_TRUE(log.Contains("WriteAsMk: TAG_ILLUMINATION_STRENGTH: 0"));
}

TEST_F(ScuSettings, LiveModeLeavesTheReadyModeOutAndTheArgumentsAddGainsAndCurrents)
{
    // The state lives in the owner, not in the record, so the same record gives a different
    // command once the owner changes its state.
    owner.SetApiState(KOV_LIVE_MODE);
    CScanSettingScu(s).WriteAsMk(&link, 1, 0);
    // One tag fewer than the 64 of the normal command, because tag 572 is left out.
    EXPECT_EQ(SentTags(0).size(), 63u);
    EXPECT_EQ(Find(SentTags(0), 572), nullptr);

    owner.SetApiState(KOV_READY);
    s.m_CameraAct.GAIN_GO = 321;
    s.m_CameraAct.SMC0_HOLDING_CURRENT = 300;
    s.m_CameraAct.SMC1_MOV_CURRENT = 500;
    CScanSettingScu(s).WriteAsMk(&link, 0, 1);
    const std::vector<FRAME_TAG> tags = SentTags(1);
    // The 64 normal tags plus the gain block 448 and four motor currents: 64 + 1 + 4 = 69.
    EXPECT_EQ(tags.size(), 69u);
    EXPECT_EQ(tags[1].Id(), 448);
    // GAIN_GO is the third channel, so 321 appears as the third of six words, while the others
    // keep their default of 100.
    EXPECT_EQ(tags[1].values, (Words{100, 100, 321, 100, 100, 100}));
    // The four currents after tag 672, in the order 674, 675, 677, 678.
    const size_t at672 = 59;
    // The checks below count on from this position, so the test stops here if tag 672 has moved.
    ASSERT_EQ(tags[at672].Id(), 672);
    EXPECT_EQ(tags[at672 + 1].Id(), 674);
    EXPECT_EQ(tags[at672 + 1].values, Words{300});
    EXPECT_EQ(tags[at672 + 2].Id(), 675);
    EXPECT_EQ(tags[at672 + 3].Id(), 677);
    EXPECT_EQ(tags[at672 + 4].Id(), 678);
    EXPECT_EQ(tags[at672 + 4].values, Words{500});
}

TEST_F(ScuSettings, PackedModeWordShiftsAndTheComment)
{
    s.m_CameraAct.ENABLE_FW_TEST_PATTERN = 1;
    s.m_CameraAct.TRIGGER_SOURCE = 6;
    s.m_CameraAct.SPEED_VALUE = 33;
    s.m_CameraAct.PATTERN = 35;
    s.m_CameraAct.OFFSET_REF_SHIFT = -2;
    s.m_CameraAct.SHADING_REF_SHIFT = -5;
    s.m_CameraAct.VSYNC_LENGTH = 0x12345;
    s.m_Comment = CString('x', 200);
    CScanSettingScu(s).WriteAsMk(&link, 1, 0);
    std::vector<FRAME_TAG> tags = SentTags();
    // Each value is cut to the width of its field before it is shifted. Trigger source 6 keeps its
    // low two bits, 2 << 1 = 4; speed 33 keeps its low five, 1 << 6 = 64; pattern 35 keeps 3, and
    // 3 << 11 = 6144. Without the cut, a value that is too large would spill into its neighbour's
    // bits.
    EXPECT_EQ(Find(tags, 1810)->values, Words{0x1845}); // 1 + 4 + 64 + 6144
    // Negative shifts travel as 16-bit two's complement: 65536 - 2 = 65534, and likewise 65531 for
    // -5.
    EXPECT_EQ(Find(tags, 1814)->values, Words{65534});
    EXPECT_EQ(Find(tags, 1815)->values, Words{65531});
    // The vertical sync is sent as two words, low word first, so values above 65535 keep their
    // upper part.
    EXPECT_EQ(Find(tags, 561)->values, (Words{0x2345, 0x0001}));
    // A comment longer than 127 characters is cut to 127 and terminated.
    const FRAME_TAG* comment = Find(tags, 583);
    ASSERT_NE(comment, nullptr);
    ASSERT_EQ(comment->values.size(), 64u);
    const BYTE* bytes = reinterpret_cast<const BYTE*>(comment->values.data());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 127), std::string(127, 'x'));
    EXPECT_EQ(bytes[127], 0);

    // An empty comment drops tag 583 completely and sends no block of zeros, which brings the
    // count from 64 down to 63.
    s.m_Comment = "";
    CScanSettingScu(s).WriteAsMk(&link, 1, 0);
    tags = SentTags(1);
    EXPECT_EQ(Find(tags, 583), nullptr);
    EXPECT_EQ(tags.size(), 63u);
}

TEST_F(ScuSettings, AFailedSendLeavesTheCommandWithTheLinksError)
{
    // An empty answer makes the fake link report a failed exchange, here for every command.
    link.answer = [](const std::string&, const BYTE*) { return std::vector<uint8_t>{}; };
    const CScanSetting::CAMERA_PARAM before = s.m_CameraAct;
    EXPECT_THROW(CScanSettingScu(s).WriteAsMk(&link, 1, 0), CApiException);
    EXPECT_EQ(korva_test::CameraDifferences(before, s.m_CameraAct), std::vector<std::string>{});
    // A null link must end in the same exception type and not in a null access.
    EXPECT_THROW(CScanSettingScu(s).WriteAsMk(nullptr, 1, 0), CApiException);
}

// The settings reply an SCU gives after taking a settings command: the same tags in container 520, with the
// vertical sync as a short value and the encoder block as four words, and the settings-stored flag.
std::vector<uint8_t> EchoOfMk(const std::vector<uint8_t>& mk, uint16_t stored = 1)
{
    // The upper bits of a tag word give its kind and the lower bits its number: 0x4000 | 577 is
    // short tag 577, followed by its single value word.
    Words inside = {uint16_t(0x4000 | 577), stored};
    for (FRAME_TAG t : ParseTags(DataWords(mk.data())))
    {
        // Only the low word is kept, so a test that uses this echo needs a vertical sync below
        // 65536.
        if (t.Id() == 561)
            t = FRAME_TAG{uint16_t(0x4000 | 561), {t.values[0]}};
        if (t.Id() == 633)
            t.values.resize(4);
        const Words w = TagWords(t);
        inside.insert(inside.end(), w.begin(), w.end());
    }
    return ReplyFrame("PK", Container(520, inside));
}

TEST_F(ScuSettings, TheReadBackFillsTheFieldsTheCommandSent)
{
    CScanSetting source;
    source.SetScuAccess(&owner);
    source.m_CameraAct = source.m_CameraIni;
    CScanSetting::CAMERA_PARAM& a = source.m_CameraAct;
    int n = 0;
    // Each camera field gets its own running number where its type and tag allow, so two swapped
    // tags show up as differences. Walking the key table means that a newly added key is covered
    // without changing this test.
    for (const auto& k : scan_setting_keys::CameraKeys())
        std::visit(
            [&](auto member) {
                using T = std::remove_reference_t<decltype(a.*member)>;
                ++n;
                // Fields that must be positive get at least 101, because the read-back refuses a
                // zero in a field such as HSYNC_LENGHT.
                if (k.check == scan_setting_keys::CHECK::POSITIVE)
                    a.*member = T(100 + n);
                else if constexpr (std::is_same_v<T, int>)
                    a.*member = n % 2; // BOOL, shift and mode fields within what their tags carry
                else
                    a.*member = T(n);
            },
            k.field);
    // The loop may have given these fields numbers too wide for their bits in the packed mode
    // word, and they would not come back unchanged. Trigger source 2 fits in two bits, pattern 17
    // and speed 9 in five each.
    a.TRIGGER_SOURCE = 2;
    a.PATTERN = 17;
    a.SPEED_VALUE = 9;
    a.OFFSET_REF_SHIFT = -7;
    a.SHADING_REF_SHIFT = -2;
    a.VSYNC_LENGTH = 4000; // a short value on the way back
    // This field has no key in the parameter file, so the loop above does not reach it and it is
    // set by hand.
    a.GAIN_CORR_VALUE_3 = 77;
    source.m_Comment = "read back";
    CScanSettingScu(source).WriteAsMk(&link, 0, 0);
    // The frame just sent by the source record becomes the reply that the second record reads, so
    // writer and reader are tested against each other.
    replies["PK"] = EchoOfMk(link.sent.back(), 1);

    // The value -1 cannot be mistaken for a stored flag of 0 or 1.
    int stored = -1;
    CScanSettingScu(s).ReadFromPk(&link, &stored);
    EXPECT_EQ(stored, 1);
    // Starting from the record after the read makes everything outside the camera fields equal, so
    // only the camera fields can differ.
    CScanSetting expected = s;
    expected.m_CameraIni = a;
    // The SCU reports four words of the encoder block: the fields behind the first three keep their values.
    CScanSetting::CAMERA_PARAM& e = expected.m_CameraIni;
    // The read-back writes to the working copy only. The file copy still holds the values both had
    // before the read, which makes it the source for the fields that must be kept.
    const CScanSetting::CAMERA_PARAM& old = s.m_CameraIni;
    e.EXTENDED_SYNC_MODE = old.EXTENDED_SYNC_MODE;
    e.MAX_CLOCK_CYCLES_PER_INCREMENT = old.MAX_CLOCK_CYCLES_PER_INCREMENT;
    e.MIN_CLOCK_CYCLES_PER_INCREMENT = old.MIN_CLOCK_CYCLES_PER_INCREMENT;
    e.CTRL_LOW_SPEED = old.CTRL_LOW_SPEED;
    e.CTRL_HIGH_SPEED = old.CTRL_HIGH_SPEED;
    e.NO_INCREMENTS = old.NO_INCREMENTS;
    CScanSetting got = s;
    // Both sides are put into the same camera slot, because the comparison walks two whole
    // records.
    got.m_CameraIni = s.m_CameraAct;
    // The derived fields come with the read-back: compare them as the file reader would compute them.
    const std::vector<std::string> differences = Differences(got, expected);
    // The search at position 0 tests for a prefix, so LINEAR_GAIN covers all its elements. Derived
    // fields may differ here because the source never computed them; the checks below test them
    // against the raw values.
    for (const std::string& d : differences)
        EXPECT_TRUE(d.rfind("LINEAR_GAIN", 0) == 0 || d.rfind("HARDWARE_CONFIG_BIT", 0) == 0 ||
                    d.rfind("WHITE_BALANCE_MODE_INT", 0) == 0)
            << d;
    EXPECT_EQ(s.m_CameraAct.GAIN_CORR_VALUE_3, 77);
    EXPECT_DOUBLE_EQ(s.m_CameraAct.LINEAR_GAIN[2], s.GetLinGain(a.GAIN_GO));
    EXPECT_EQ(s.m_CameraAct.WHITE_BALANCE_MODE_INT, a.WHITE_BALANCE_MODE);
    // The single flag is taken back out of the packed word by shifting bit 8 down to position 0.
    EXPECT_EQ(s.m_CameraAct.HARDWARE_CONFIG_BIT_8, (a.HARDWARE_CONFIG >> 8) & 1);
    EXPECT_STREQ(s.m_Comment.GetString(), "read back");
    // One fresh settings reply, read with the reply exceptions off and switched on again afterwards.
    const std::vector<std::string> letters = link.Letters();
    EXPECT_EQ(std::count(letters.begin(), letters.end(), "PK"), 1);
    // The recorded switches show the order: off before the read, on after it. If the second were
    // missing, later commands on the same link would fail silently.
    EXPECT_EQ(link.exceptionSwitches, (std::vector<int>{0, 1}));
    EXPECT_TRUE(log.Contains("ReadFromPk: TAG_ILLUMINATION_STRENGTH: "));
}

TEST_F(ScuSettings, TheReadBackKeepsTheFieldsOfShortBlocksAndReadsMissingValuesAsZero)
{
    // A block tag (0x8000) is followed by its word count and then its values, a short tag (0x4000)
    // by one word and a long tag (0x6000) by two, low word first. The reply still has to carry a
    // line length, since the read is refused without one and no field would change.
    const Words inside = {
        uint16_t(0x8000 | 615),
        4,
        1,
        2,
        3,
        4, // gains: too short
        uint16_t(0x8000 | 773),
        4,
        1,
        2,
        3,
        4, // colour weights: exactly 3 wanted
        uint16_t(0x8000 | 644),
        3,
        0,
        900,
        5, // gain correction without its third value
        uint16_t(0x4000 | 562),
        77, // HSYNC_START
        uint16_t(0x4000 | 563),
        4000,
        uint16_t(0x4000 | 579),
        600,
        uint16_t(0x6000 | 580),
        600,
        0,
    };
    replies["PK"] = ReplyFrame("PK", Container(520, inside));
    // Values that are neither a default nor part of the reply, so the checks can tell a field that
    // was kept from one that was overwritten.
    s.m_CameraAct.GAIN_CORR_VALUE_3 = 9;
    s.m_CameraAct.GAIN_RO = 111;
    // The stored flag is optional: a caller that does not need it passes null.
    CScanSettingScu(s).ReadFromPk(&link, nullptr);
    const CScanSetting::CAMERA_PARAM& c = s.m_CameraAct;
    EXPECT_EQ(c.GAIN_RO, 111);
    // This block is longer than wanted, not shorter, and is rejected all the same, so the default
    // of 127 stays.
    EXPECT_EQ(c.COLOUR_WEIGHT_RED, 127);
    // Unlike the gains, this block is used as far as it goes: 900 and 5 are taken, and only the
    // value behind them keeps its old content.
    EXPECT_EQ(c.ScanDirBrightnessCorr, 900);
    EXPECT_EQ(c.ScanDirBrightnessIncrement, 5);
    EXPECT_EQ(c.GAIN_CORR_VALUE_3, 9);
    EXPECT_EQ(c.HSYNC_START, 77);
    // Single values follow a different rule from blocks: the default of 1000000 is replaced by 0
    // because the tag is absent.
    EXPECT_EQ(c.INTEGRATION_TIME_NS, 0u); // missing long tag
    EXPECT_EQ(c.SCAN_DIR, 0);             // missing bool tag
    EXPECT_TRUE(log.Contains("Length error\n"));
    EXPECT_EQ(link.exceptionsOn, 1);
}

TEST_F(ScuSettings, AReadBackWithoutALineLengthIsRefusedAndChangesNothing)
{
    // The reply holds a usable HSYNC_START of 77. It must not reach the record either, so the
    // range check has to come before the working copy is changed.
    replies["PK"] = ReplyFrame("PK", Container(520, {uint16_t(0x4000 | 562), 77}));
    const CScanSetting::CAMERA_PARAM before = s.m_CameraAct;
    try
    {
        CScanSettingScu(s).ReadFromPk(&link, nullptr);
        FAIL() << "accepted";
    }
    catch (const CApiException& e)
    {
        EXPECT_EQ(e.Error(), PARAMETER_OUT_OF_RANGE);
        EXPECT_STREQ(e.what(), "SCU setting HSYNC_LENGHT out of range");
    }
    EXPECT_EQ(korva_test::CameraDifferences(before, s.m_CameraAct), std::vector<std::string>{});
    EXPECT_EQ(link.exceptionsOn, 1); // switched on again also after the refusal
}

// ---- read-outs ----

Words MonitorTags(const std::vector<uint16_t>& leaveOut = {})
{
    // Pairs of tag number and value, nine monitor values followed by nine environment values. The
    // numbers are not in rising order: tag 932 comes before 928 because it fills the second
    // environment entry.
    const std::vector<std::pair<uint16_t, uint16_t>> values = {
        {822, 48},   {823, 36},    {816, 3300}, {818, 5000}, {819, 12000}, {820, 15000},
        {817, 1200}, {821, 24000}, {824, 5000}, {825, 21},   {932, 2},     {928, 3},
        {929, 4},    {930, 5},     {931, 6},    {933, 7},    {934, 8},     {935, 9}};
    Words inside;
    for (const auto& [tag, value] : values)
    {
        // A tag left out disappears together with its value, so the reader meets a gap in the
        // container and not a zero.
        if (std::find(leaveOut.begin(), leaveOut.end(), tag) != leaveOut.end())
            continue;
        inside.push_back(uint16_t(0x4000 | tag));
        inside.push_back(value);
    }
    return Container(658, inside);
}

// Builds a settings reply whose set-gain block has a chosen length, while the white-reference
// block always has its full six words. This lets a test spoil one block and check that the other
// is still read.
std::vector<uint8_t> SettingsWithGains(size_t gainWords)
{
    Words inside = {uint16_t(0x8000 | 448), uint16_t(gainWords)};
    for (size_t i = 0; i < gainWords; ++i)
        inside.push_back(uint16_t(200 + i));
    const Words white = {uint16_t(0x8000 | 451), 6, 3800, 3801, 3802, 3803, 3804, 3805};
    inside.insert(inside.end(), white.begin(), white.end());
    return ReplyFrame("PK", Container(520, inside));
}

TEST_F(ScuSettings, TheReadOutFillsMonitorEnvironmentGainsAndWhiteReference)
{
    replies["MS"] = ReplyFrame("MS", MonitorTags());
    replies["PK"] = SettingsWithGains(6);
    CScanSetting::SCU_READ_ONLY_VALUES v{};
    CScanSettingScu(s).ReadOperationalValues(&link, v, 0);
    EXPECT_EQ(link.Letters(), (std::vector<std::string>{"MS", "PK"}));
    // The request: short tag 658 = 0.
    EXPECT_EQ(DataWords(link.sent[0].data()), (Words{uint16_t(0x4000 | 658), 0}));
    EXPECT_EQ(v.HWMONITOR_TEMPERATURE_FPGA, 48);
    EXPECT_EQ(v.HWMONITOR_VOLTAGE_VCORE, 1200);
    EXPECT_EQ(v.HWMONITOR_VOLTAGE_BOARD, 5000);
    // The values 21 and 2 to 9 must land in this order, which ties each environment tag to its
    // fixed place in the array.
    EXPECT_EQ(std::vector<WORD>(v.ENVIRONMENT_VALUES, v.ENVIRONMENT_VALUES + 9),
              (std::vector<WORD>{21, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(v.SET_GAIN[5], 205);
    // The SCU sends only the raw gain; the linear value is computed with the gain law of the
    // record's own owner.
    EXPECT_DOUBLE_EQ(v.LINEAR_GAIN[5], s.GetLinGain(205));
    EXPECT_EQ(v.ACTUAL_WHITE_REFERENCE[3], 3803);
    // The last argument was 0, so the light controller was not asked and its fields read as zero.
    EXPECT_EQ(v.PLIVON_ID, 0);
}

TEST_F(ScuSettings, AMissingMonitorValueFailsWithItsNameAfterTheOthersWereStored)
{
    // Only the board voltage is missing, so the error text must name exactly this tag.
    replies["MS"] = ReplyFrame("MS", MonitorTags({824}));
    CScanSetting::SCU_READ_ONLY_VALUES v{};
    try
    {
        CScanSettingScu(s).ReadOperationalValues(&link, v, 0);
        FAIL() << "accepted";
    }
    catch (const CApiException& e)
    {
        EXPECT_EQ(e.Error(), SCU_COMM_ERROR);
        EXPECT_EQ(e.ErrorClass(), ECL_NOT_RECOVERABLE);
        EXPECT_STREQ(e.what(), "ms response: TAG_HWMONITOR_VOLTAGE_BOARD not found");
    }
    // The result is not rolled back: values that were found stay in the structure although the
    // call threw. A caller must not take a filled field as a sign of success.
    EXPECT_EQ(v.HWMONITOR_VOLTAGE_VIN, 24000);
}

TEST_F(ScuSettings, AMissingEnvironmentValueReadsAsZeroAndTheOthersStillCount)
{
    replies["MS"] = ReplyFrame("MS", MonitorTags({933}));
    // Four words where six are needed make the set-gain block unusable, but they must not stop the
    // rest of the read-out.
    replies["PK"] = SettingsWithGains(4);
    CScanSetting::SCU_READ_ONLY_VALUES v{};
    v.SET_GAIN[0] = 7;
    // Entry 6 belongs to the missing tag 933. The 99 shows that a missing environment value is
    // written as 0 and not merely left alone, and unlike a missing monitor value it raises no
    // error.
    v.ENVIRONMENT_VALUES[6] = 99;
    CScanSettingScu(s).ReadOperationalValues(&link, v, 0);
    EXPECT_EQ(v.ENVIRONMENT_VALUES[6], 0);
    EXPECT_EQ(v.ENVIRONMENT_VALUES[7], 8);
    EXPECT_EQ(v.ENVIRONMENT_VALUES[8], 9);
    // A set-gain block of 4 words leaves the gains as they were.
    EXPECT_EQ(v.SET_GAIN[0], 7);
    EXPECT_TRUE(log.Contains("TAG_SET_GAIN not found\n"));
    EXPECT_EQ(v.ACTUAL_WHITE_REFERENCE[0], 3800);
}

// One situation for the light-controller read-out: the scanner type and the request decide whether
// PX is sent, and the number of words in the reply decides what is stored.
struct PLIVON_CASE
{
    const char* name;
    DWORD type;
    int withPlivon;
    int words; // -1: no tag 21 in the reply
    bool sendsPx;
    WORD value0, id;
};

void PrintTo(const PLIVON_CASE& c, std::ostream* os)
{
    *os << c.name;
}

// The base fixture is already a GoogleTest fixture, so only the parameter interface is added.
// TestWithParam would bring in a second Test base class.
class LightController : public ScuSettings, public ::testing::WithParamInterface<PLIVON_CASE>
{
};

TEST_P(LightController, IsReadOnlyOnFamily14WhenAskedFor)
{
    const PLIVON_CASE& c = GetParam();
    SetScanner(s, c.type);
    replies["MS"] = ReplyFrame("MS", MonitorTags());
    replies["PK"] = SettingsWithGains(6);
    Words px;
    // A count of -1 leaves the reply empty, which differs from a tag 21 with no words.
    if (c.words >= 0)
    {
        px = {uint16_t(0x8000 | 21), uint16_t(c.words)};
        // Words 0 to 15 carry the values, 1000 and up, word 16 the identity 141 and word 17
        // another 3. A reply of 16 words therefore gives all values but no identity, which then
        // reads as 0.
        for (int i = 0; i < c.words; ++i)
            px.push_back(uint16_t(i == 16 ? 141 : i == 17 ? 3 : 1000 + i));
    }
    replies["PX"] = ReplyFrame("PX", px);
    CScanSetting::SCU_READ_ONLY_VALUES v{};
    // Both fields start at 1, a result that no case expects, so every case proves that they were
    // written, also when PX is not sent.
    v.PLIVON_VALUES[0] = 1;
    v.PLIVON_ID = 1;
    CScanSettingScu(s).ReadOperationalValues(&link, v, c.withPlivon);
    const auto letters = link.Letters();
    EXPECT_EQ(std::count(letters.begin(), letters.end(), "PX"), c.sendsPx ? 1 : 0);
    if (c.sendsPx)
    {
        // A bool tag that is off consists of its bare number, without kind bits or a value word.
        // The check on the last frame also shows that PX follows the other commands.
        EXPECT_EQ(DataWords(link.sent.back().data()), Words{21}); // bool tag 21, off
    }
    EXPECT_EQ(v.PLIVON_VALUES[0], c.value0);
    EXPECT_EQ(v.PLIVON_ID, c.id);
}

// Zero means that the controller was not read, 8888 that it was asked but gave too few words or no
// tag. Ten words are too few for the sixteen values, so none of them is taken.
INSTANTIATE_TEST_SUITE_P(Cases, LightController,
                         ::testing::Values(PLIVON_CASE{"Family15", 15000, 1, 18, false, 0, 0},
                                           PLIVON_CASE{"NotAskedFor", 14100, 0, 18, false, 0, 0},
                                           PLIVON_CASE{"EighteenWords", 14100, 1, 18, true, 1000, 141},
                                           PLIVON_CASE{"SixteenWords", 14100, 1, 16, true, 1000, 0},
                                           PLIVON_CASE{"TenWords", 14100, 1, 10, true, 8888, 0},
                                           PLIVON_CASE{"NoTag", 14200, 1, -1, true, 8888, 0}),
                         [](const ::testing::TestParamInfo<PLIVON_CASE>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ScuSettings, OffsetCorrectionValuesComeOnlyFromAFamily14Scu)
{
    CScanSetting::SCU_READ_OFFSCORR_VALUES v{{1, 2, 3, 4, 5, 6}};
    // Family 12 sends no command at all, yet the values are cleared, so old numbers cannot pass
    // for a fresh reading.
    SetScanner(s, 12000);
    CScanSettingScu(s).ReadOffsetCorrValues(&link, v);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(v.OFFSET_CORR_VALUES[2], 0u);

    SetScanner(s, 14300);
    // The last value is the largest 16-bit number; it has to arrive as 65535, without sign
    // extension into the wider field.
    replies["PX"] = ReplyFrame("PX", {uint16_t(0x8000 | 80), 6, 10, 11, 12, 13, 14, 65535});
    CScanSettingScu(s).ReadOffsetCorrValues(&link, v);
    EXPECT_EQ(DataWords(link.sent.back().data()), Words{80});
    EXPECT_EQ(v.OFFSET_CORR_VALUES[5], 65535u);
    // The previous call left 10 in the first entry. A block of two words must clear it and must
    // not store the part that did arrive.
    replies["PX"] = ReplyFrame("PX", {uint16_t(0x8000 | 80), 2, 10, 11});
    CScanSettingScu(s).ReadOffsetCorrValues(&link, v);
    EXPECT_EQ(v.OFFSET_CORR_VALUES[0], 0u);
}

// ---- calibration block ----

class CalibrationBlock : public ScuSettings
{
protected:
    // The folder must be declared before the path, because members are initialised in the order of
    // their declaration and the path is built from the folder.
    CTempFolder folder{"korva-calib"};
    std::string path = folder.Folder() + "Model.cfg";

    void SetUp() override
    {
        // The base setup has to run as well: it attaches the owner and installs the link's
        // answers, which the calibration tests need too.
        ScuSettings::SetUp();
        std::ofstream(path) << "<<<VRNQ_INIFILE>>>\n[DEVICE_PARAMETER]\nHOME_POSITION <5> 140\n";
        s.AssignIniFile(path.c_str());
    }
    std::string FileText()
    {
        std::ifstream f(path);
        std::stringstream t;
        t << f.rdbuf();
        return t.str();
    }
    // The block is compared as raw memory because it goes to the flash in that form. The struct's
    // layout is thus the storage format: a field inserted or resized would shift everything behind
    // it.
    static std::vector<BYTE> Bytes(const CALIB_MACHINE_PARAM& p)
    {
        const BYTE* b = reinterpret_cast<const BYTE*>(&p);
        return std::vector<BYTE>(b, b + sizeof p);
    }
};

TEST_F(CalibrationBlock, GoesToFlashSpaceZeroAndIntoTheFileAndComesBackByteForByte)
{
    // The changed fields are spread over several members of the block, among them array elements
    // and a nested struct, and each has its own value, so a key bound to the wrong field shows in
    // the file.
    s.m_CalibParam.CalibScanMotorPosMM = 2.125;
    s.m_CalibParam.GainInitial[4] = 333;
    s.m_CalibParam.seam_pattern_pos.delta_y = 1.5;
    s.m_CalibParam.GainInitial_Set8[5] = 808;
    s.m_CalibParam.y_wref_end_8_mm = 88.0;
    CScanSettingScu(s)._SerializeCalibParameter(&link);
    EXPECT_EQ(link.Names().back(), "DownloadBinaryData(0,648)");
    EXPECT_EQ(link.flash, Bytes(s.m_CalibParam));
    const std::string text = FileText();
    // Keys in the file do not always follow the member names: GainInitial[4] is written as
    // GAIN_INITIAL_BO. The last line belongs to another section and shows that rewriting the file
    // keeps what was there before.
    for (const char* line :
         {"[CALIBRATION_PARAM]\n", "MOTOR1_POSITION_AT_LB <5> 2.125\n", "GAIN_INITIAL_BO <3> 333\n",
          "SeamPatternPosDelta_y <5> 1.5\n", "GAIN_INITIAL_ADD_SET8_BE <3> 808\n",
          "CalibScanMotorInvertDirSignal <1> -1\n", "SLAVE_GAIN_INITIAL_GO_SLAVE <3> 0\n", "HOME_POSITION <5> 140\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // The exact count catches a key that was dropped or written under a name already in use.
    EXPECT_EQ(s.m_ConfigFile.GetContent().at("CALIBRATION_PARAM").size(), 119u);
    EXPECT_TRUE(log.Contains("Downloading calibration data to Scu\n"));

    const std::vector<BYTE> stored = link.flash;
    CScanSetting back;
    back.SetScuAccess(&owner);
    CScanSettingScu(back)._DesCalibParameter(&link);
    EXPECT_EQ(Bytes(back.m_CalibParam), stored);
    // With the owner's generation flag at 0 the block is read in map mode; the whole 648 bytes are
    // requested from space 0.
    EXPECT_EQ(link.Names().back(), "UploadBinaryDataMapMode(0,648)");
    EXPECT_TRUE(log.Contains("Upload of calibration data successful\n"));

    owner.m_bQB47Scu = 1; // the second-generation SCU reads with the plain upload
    CScanSettingScu(back)._DesCalibParameter(&link);
    EXPECT_EQ(link.Names().back(), "UploadBinaryData(0,648)");
}

TEST_F(CalibrationBlock, AWriteTheScuRefusesIsReportedAndLeavesTheFile)
{
    // The flash is written before the file. When the flash write fails, neither the file nor its
    // content in memory may get the new values, or they would disagree with the SCU.
    link.failDownload = true;
    const std::string before = FileText();
    s.m_CalibParam.FocalLenght = 9.0;
    EXPECT_THROW(CScanSettingScu(s)._SerializeCalibParameter(&link), CApiException);
    EXPECT_TRUE(log.Contains("Error in DownloadBinaryData: flash write refused\n"));
    EXPECT_EQ(FileText(), before);
    EXPECT_EQ(s.m_ConfigFile.GetContent().count("CALIBRATION_PARAM"), 0u);
}

TEST_F(CalibrationBlock, AShortBlockFillsTheFieldsItCovers)
{
    CALIB_MACHINE_PARAM scu = CScanSetting::DefaultCalibValues();
    scu.TrueHorizontalResolution = 299.5;
    scu.GainInitial[0] = 444;
    // The third change lies outside the part that is delivered, so the record must show the
    // default of -10000 there and not 3.0.
    scu.seam_pattern_pos.delta_x = 3.0; // beyond the first 100 bytes
    link.flash = Bytes(scu);
    // Limits the upload to 100 of the 648 bytes. The read accepts this with a warning, as the
    // leading fields are complete.
    link.uploadLimit = 100;
    CScanSettingScu(s)._DesCalibParameter(&link);
    EXPECT_EQ(s.m_CalibParam.TrueHorizontalResolution, 299.5);
    EXPECT_EQ(s.m_CalibParam.GainInitial[0], 444);
    EXPECT_EQ(s.m_CalibParam.seam_pattern_pos.delta_x, -10000.0);
    EXPECT_TRUE(log.Contains("Size of uploaded data does not fit"));
    EXPECT_TRUE(log.Contains("WARNING: Uploaded calib. data, parameters missing!\n"));
}

struct UNUSABLE_CASE
{
    const char* name;
    // The largest number of bytes the link delivers; SIZE_MAX means no limit.
    size_t limit;
    bool fail;
    double badValue; // written into CalibScanMotorSpindlePitch; 0 leaves the block good
    const char* reason;
};

void PrintTo(const UNUSABLE_CASE& c, std::ostream* os)
{
    *os << c.name;
}

class UnusableBlock : public CalibrationBlock, public ::testing::WithParamInterface<UNUSABLE_CASE>
{
};

TEST_P(UnusableBlock, GivesTheDefaultsAtInitialisationAndFailsAnUpdate)
{
    const UNUSABLE_CASE& c = GetParam();
    CALIB_MACHINE_PARAM scu = CScanSetting::DefaultCalibValues();
    // The block in the SCU and the record get different focal lengths, 55 and 12. Neither may
    // survive the first read, which has to end at the default.
    scu.FocalLenght = 55.0;
    scu.CalibScanMotorSpindlePitch = c.badValue;
    link.flash = Bytes(scu);
    link.uploadLimit = c.limit;
    link.failUpload = c.fail;
    s.m_CalibParam.FocalLenght = 12.0;
    CScanSettingScu(s)._DesCalibParameter(&link);
    // Comparing all bytes shows that nothing of the rejected block is mixed into the defaults.
    EXPECT_EQ(Bytes(s.m_CalibParam), Bytes(CScanSetting::DefaultCalibValues()));
    EXPECT_TRUE(log.Contains(std::string("No calibration data -> set to default ") + c.reason + "\n"));

    // Before a write-back the read must be whole and valid; otherwise nothing changes.
    s.m_CalibParam.FocalLenght = 12.0;
    // The same bad block must throw here and not fall back to defaults, because a later write-back
    // would store those defaults over the calibration in the SCU.
    EXPECT_THROW(CScanSettingScu(s)._DesCalibParameterForUpdate(&link), CApiException);
    EXPECT_EQ(s.m_CalibParam.FocalLenght, 12.0);
}

// Twenty bytes are too few even for the partial read that 100 bytes still allow. The case that is
// not a number matters because every ordered comparison with it is false, so a check that only
// looks for negative values would let it through.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableBlock,
    ::testing::Values(UNUSABLE_CASE{"TwentyBytes", 20, false, 0.0, "Size of uploaded data does not fit"},
                      UNUSABLE_CASE{"LinkError", SIZE_MAX, true, 0.0, "flash read timed out"},
                      UNUSABLE_CASE{"NegativePitch", SIZE_MAX, false, -2.0,
                                    "Calibration value CalibScanMotorSpindlePitch out of range"},
                      UNUSABLE_CASE{"NotANumber", SIZE_MAX, false, std::numeric_limits<double>::quiet_NaN(),
                                    "Calibration value CalibScanMotorSpindlePitch out of range"}),
    [](const ::testing::TestParamInfo<UNUSABLE_CASE>& info) { return std::string(info.param.name); });

TEST_F(CalibrationBlock, AnUpdateTakesAWholeBlock)
{
    CALIB_MACHINE_PARAM scu = CScanSetting::DefaultCalibValues();
    scu.FocalLenght = 55.0;
    link.flash = Bytes(scu);
    CScanSettingScu(s)._DesCalibParameterForUpdate(&link);
    EXPECT_EQ(s.m_CalibParam.FocalLenght, 55.0);
    // An update needs all 648 bytes: 600 are refused here, although a plain read would accept as
    // few as 100.
    link.uploadLimit = 600;
    EXPECT_THROW(CScanSettingScu(s)._DesCalibParameterForUpdate(&link), CApiException);
}

TEST_F(CalibrationBlock, ReadingTheParameterFileReadsTheBlockFromTheScuAndTheOldLightValues)
{
    CALIB_MACHINE_PARAM scu = CScanSetting::DefaultCalibValues();
    // The new field 0 is still zero and takes over the old 410. The new field 1 already holds 500,
    // so the old 420 must not replace it.
    scu.CalibPlivonSetValue_0_old = 410;
    scu.CalibPlivonSetValue_1_old = 420;
    scu.CalibPlivonSetValue_1 = 500;
    scu.FocalLenght = 55.0;
    link.flash = Bytes(scu);
    CScanSettingScu(s)._ReadFromIniFile(&link, nullptr);
    EXPECT_EQ(s.m_CalibParam.FocalLenght, 55.0);
    EXPECT_EQ(s.m_CalibParam.CalibPlivonSetValue_0, 410);
    EXPECT_EQ(s.m_CalibParam.CalibPlivonSetValue_1, 500);
    EXPECT_EQ(s.m_Param.HOME_POSITION, 140.0);
    // The calibration section of the file is never read back.
    std::ofstream(path, std::ios::app) << "[CALIBRATION_PARAM]\nCALIB_FOCAL_LENGTH <5> 77\n";
    // With an empty flash the read falls back to the defaults, so a focal length of 77 could only
    // come from the file's calibration section.
    link.flash.clear();
    CScanSettingScu(s)._ReadFromIniFile(&link, nullptr);
    EXPECT_EQ(s.m_CalibParam.FocalLenght, 0.0);
}
} // namespace
