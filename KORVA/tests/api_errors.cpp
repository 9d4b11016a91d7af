// Error words and their texts: composition of the word, the four ways it is stored, the text table, the
// lookup by class, and both read-back forms.
#include "api/ErrorTable.h"
#include "api/Korva.h"
#include "api/ScuControl.h"
#include "support/Recorders.h"

#include "ParamName.h"

#include <korvabase/ApiException.h>

#include <gtest/gtest.h>

#include <iomanip>

#include <string>

using namespace korva;

namespace
{
// Every row as the caller sees it, written out independently of the table in the library.
const std::vector<std::pair<DWORD, std::string>> kTexts = {
    {0, "KORVA_OK"},
    {1, "Scanner not present"},
    {2, "Software error"},
    {3, "Communication error"},
    {4, "Hardware error"},
    {5, "SCU error"},
    {6, "Datasize too high"},
    {7, "Wrong Process Identifier PID"},
    {8, "Unknown scanner ID"},
    {9, "Api is busy"},
    {10, "Ini-File not found"},
    {11, "Ini-File Item not found"},
    {12, "Method not available in current API state"},
    {13, "Error in data structure"},
    {14, "Parameter out of range"},
    {15, "Motor error"},
    {16, "Dialog already open"},
    {17, "Invalid value in scan parameter set"},
    {18, "Motor not in normalized state"},
    {19, "Timeout waiting for motor to reach a position"},
    {20, "User break"},
    {21, "Shading or dark reference available"},
    {22, "Fatal unknown error"},
    {23, "Device disconnect"},
    {24, "No live image available"},
    {25, "Calibration error"},
    {26, "Image processing dll not available"},
    {27, "Error in configuration of image processing dll"},
    {28, "Timeout waiting for end of scan"},
    {29, "Error initializing bus reset handler thread"},
    {30, "Invalid Offset- or Shadingreference number"},
    {31, "Invalid length of reference line"},
    {32, "No valid offset reference available"},
    {33, "Error starting an asynchronous process"},
    {34, "Live buffer is not unlocked before calling 'StopLiveImage'"},
    {35, "Given target space is not sufficient"},
    {36, "A raw image data buffer has been lost"},
    {37, "Error creating a VESK command"},
    {38, "Called CheckVeskResponse without valid data"},
    {39, "Image processing is busy after calling 'stop_processing'"},
    {40, "The given VESK-File has an invalid header or checksum"},
    {41, "The scan area is out of range"},
    {42, "Invalid scan height"},
    {43, "Process timeout"},
    {44, "Second scu not available"},
    {45, "Invalid scu number"},
    {46, "Motor not enabled"},
    {47, "Scan mode option not available with current FPGA design"},
    {48, "GEO_CAL_ERROR"},
    {49, "INVALID_BRIGHTNESS_TRACING_OR_BRIGHTNESS_FACTOR"},
    {50, "NOT_ALLOWED_FOR_TYPE_OF_SCANNER"},
    {51, "Firewire device not available"},
    {52, "Only a 'Slave' device was found on Bus"},
    {53, "Multiple master devices on bus"},
    {54, "OUT_OF_MEMORY"},
    {55, "Invalid transaction code"},
    {56, "Not available for this type of scanner"},
    {57, "User access denied"},
    {58, "Invalid image for calibration process"},
    {59, "Invalid number for 2d reference( valid is 1,2,3,...)"},
    {60, "Folvex encountered an error while processing the data"},
    {61, "No error text available"},
    {62, "No error text available"},
    {63, "Calibrate 2d Shading: invalid data point distance"},
    {64, "No error text available"},
    {65, "The requested image is not available"},
    {66, "The XML file for the dewarp filters could not be found"},
    {67, "UDP driver switched packets back into the correct order. Image data packets were swapped."},
    {68, "UDP driver lost image packets during the receive procedure"},
    {69, "Too many consecutive UDP data packets lost"},
    {70, "Too many total UDP data packets lost"},
    {71, "Repaired lost UDP data packets"},
    {72, "No error text available"},
    {73, "No error text available"},
    {0x123456, "No error text available"},
};

// A null buffer of size zero means the text comes back through the returned pointer alone. Making
// a std::string of it at once keeps a copy, so a later call on the same object cannot change what
// a test compares. The word is filled by the call, so a caller must run this before looking at the
// word.
std::string TextOf(CScuControl& api, DWORD& word)
{
    return api.ReadLastError(word, nullptr, 0);
}
} // namespace

// The row count ties the library's table to the list above. Codes 0 to 73 are 74 codes, and five
// of them (61, 62, 64, 72 and 73) read as having no text, which leaves 69 rows. A row added to the
// library must therefore be entered here and counted.
TEST(ErrorTable, HasItsRowsAndEveryCodeReadsBackItsText)
{
    size_t rows = 0;
    GetErrorTable(rows);
    EXPECT_EQ(rows, 69u);

    CScuControl api;
    // These classes take their text from the table. The SCU, 3-D and processor classes have texts
    // of their own and are tested under ErrorText below.
    for (ERROR_CLASS cls : {ECL_WARNING, ECL_ILLEGAL_PARAMS, ECL_RECOVERABLE, ECL_NOT_RECOVERABLE})
    {
        for (const auto& row : kTexts)
        {
            // The last code, 0x123456, is far outside the table but still fits in the three bytes
            // under the class, so it is stored whole and must read the fallback text. One object
            // serves the whole loop, so each store also has to replace what the previous one left.
            const DWORD stored = api.SetError(static_cast<KORVA_ERROR>(row.first), cls);
            DWORD word = 0;
            EXPECT_EQ(TextOf(api, word), row.second) << "code " << row.first << " class " << std::hex << cls;
            EXPECT_EQ(word, stored);
        }
    }
}

struct WORD_CASE
{
    KORVA_ERROR code;
    ERROR_CLASS cls;
    // The class shifted up by 24 bits, with the code in the lower 24: class 3 and code 12 give
    // 0x0300000C.
    DWORD word;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WORD_CASE. Without it a failing case would be shown as raw bytes. The stream is set back to
// decimal at the end because the caller goes on using it.
void PrintTo(const WORD_CASE& c, std::ostream* os)
{
    *os << "code " << int(c.code) << " class 0x" << std::hex << std::setw(8) << std::setfill('0') << unsigned(c.cls)
        << std::dec;
}

class ErrorWord : public ::testing::TestWithParam<WORD_CASE>
{
};

// Three ways of storing must agree on one word: code with class, an exception carrying both, and
// the finished word. The fourth, a word with a text, is exercised under ErrorText.
TEST_P(ErrorWord, IsClassInTheTopByteAndCodeBelow)
{
    const WORD_CASE& c = GetParam();
    CScuControl api;
    EXPECT_EQ(api.SetError(c.code, c.cls), c.word);
    EXPECT_EQ(api.GetErrorWord(), c.word);
    CApiException e(c.code, c.cls, "x");
    EXPECT_EQ(api.SetError(e), c.word);
    // Zero is stored and returned like any other word. It also wipes the word left by the
    // exception before the last form is tried.
    EXPECT_EQ(api.SetError(DWORD(0)), 0u);
    EXPECT_EQ(api.SetError(c.word), c.word);
}

// The codes appear in hexadecimal in the words: 12 is 0x0C, 19 is 0x13, 22 is 0x16, 68 is 0x44 and
// 72 is 0x48. Code 72 has no row in the text table, which does not matter for composing the word.
INSTANTIATE_TEST_SUITE_P(Words, ErrorWord,
                         ::testing::Values(WORD_CASE{NOT_PERMISSIBLE_IN_STATE, ECL_RECOVERABLE, 0x0300000Cu},
                                           WORD_CASE{MOTOR_TIMEOUT, ECL_NOT_RECOVERABLE, 0x04000013u},
                                           WORD_CASE{FATAL_UNKNOWN_ERROR, ECL_NOT_RECOVERABLE, 0x04000016u},
                                           WORD_CASE{EXTERNAL_BUFFER_NOT_REACHABLE, ECL_TRELM_ERR, 0x07000048u},
                                           WORD_CASE{KORVA_OK, ECL_OK, 0u},
                                           WORD_CASE{LOST_UDP_PACKAGES, ECL_WARNING, 0x01000044u}),
                         korvatest::PrintedName());

// The steps build on each other, because a kept text lives on in the object until something
// replaces or empties it. Moving one of them changes what the next read finds.
TEST(ErrorText, ScuAndProcessorTextsAreKeptOthersClearThem)
{
    CScuControl api;
    DWORD word = 0;

    // Nothing stored yet.
    EXPECT_EQ(TextOf(api, word), "No error text available");
    // Word 0 reads the fallback, not "KORVA_OK": that text belongs to code 0 under a class that
    // uses the table, such as 0x01000000.
    EXPECT_EQ(word, 0u);

    // The code needs 17 bits, so it shows that more than the lower 16 bits survive: class 5 over
    // 0x10005 gives 0x05010005. The exception's text is already formatted when it is stored.
    CApiException scu(static_cast<KORVA_ERROR>(0x10005), ECL_SCU_ERROR, "SCU_Error: %s", "lamp failure");
    EXPECT_EQ(api.SetError(scu), 0x05010005u);
    EXPECT_EQ(TextOf(api, word), "SCU_Error: lamp failure");

    // A failure of another class empties the text; a later SCU word without a text has none.
    CApiException recoverable(BUSY, ECL_RECOVERABLE, "busy");
    api.SetError(recoverable);
    EXPECT_EQ(TextOf(api, word), "Api is busy");
    // The recoverable failure just before has emptied the text. Without that step "lamp failure"
    // could still be there and the fallback for this class would not be seen.
    api.SetError(DWORD(0x05000007));
    EXPECT_EQ(TextOf(api, word), "No scu errortext");

    // Code 1008 lies beyond the table, so the text can only be the one carried by the exception.
    CApiException trelm(static_cast<KORVA_ERROR>(1008), ECL_TRELM_ERR, "processor busy");
    api.SetError(trelm);
    EXPECT_EQ(TextOf(api, word), "processor busy");
    // Empties the text again, so that the next word shows the processor class's own fallback and
    // not "processor busy".
    api.SetError(recoverable);
    api.SetError(DWORD(0x07000001));
    EXPECT_EQ(TextOf(api, word), "No trelm errortext");

    // The word and text form stores both; a null text leaves the text alone.
    api.SetError(DWORD(0x05000002), "from the event channel");
    EXPECT_EQ(TextOf(api, word), "from the event channel");
    api.SetError(DWORD(0x05000003), nullptr);
    EXPECT_EQ(TextOf(api, word), "from the event channel");
    EXPECT_EQ(word, 0x05000003u);

    // The 3-D class without the module, and classes without a meaning.
    api.SetError(DWORD(0x06000004));
    EXPECT_EQ(TextOf(api, word), "No 3D book errortext");
    // Codes 1 and 12 do have rows in the table, yet under classes 8 and 0xFF neither is looked up.
    // The class is decided first, and the code counts only when the class uses the table.
    api.SetError(DWORD(0x08000001));
    EXPECT_EQ(TextOf(api, word), "No error text available");
    api.SetError(DWORD(0xFF00000C));
    EXPECT_EQ(TextOf(api, word), "No error text available");
}

// A warning stored with a text of its own (the page handed back as scanned, and why) reads the table's text and
// that one; the same word stored again without one, or another warning, reads the table's alone.
TEST(ErrorText, AWarningStoredWithItsReasonReadsTheTableTextAndTheReason)
{
    CScuControl api;
    DWORD word = 0;
    // Class 1, a warning, over code 60 (0x3C).
    const DWORD uncorrected = 0x0100003C;
    api.SetError(uncorrected, "the page is delivered as scanned: the book lies off the bed");
    EXPECT_EQ(TextOf(api, word), "Folvex encountered an error while processing the data: the page is delivered as "
                                 "scanned: the book lies off the bed");
    EXPECT_EQ(word, uncorrected);
    api.SetError(DWORD(0x01000044));
    EXPECT_EQ(TextOf(api, word), "UDP driver lost image packets during the receive procedure");
    // The same word as the first one, now without a reason. It must not bring back the earlier
    // reason, even though the word is equal.
    api.SetError(uncorrected);
    EXPECT_EQ(TextOf(api, word), "Folvex encountered an error while processing the data");
    api.SetError(uncorrected, "why");
    // The code and class form drops a stored reason too: "why" is gone, although the resulting
    // text is that of the same warning.
    api.SetError(_3D_PROCESSING_ERROR, ECL_WARNING);
    EXPECT_EQ(TextOf(api, word), "Folvex encountered an error while processing the data");
    // A long reason is cut to the text's room.
    api.SetError(uncorrected, std::string(400, 'x').c_str());
    // The table text takes 53 characters and the separator two, so 200 of the 255 are left for the
    // reason.
    EXPECT_EQ(TextOf(api, word).size(), 255u);
}

// A text that stands alone is kept to 254 characters, one fewer than the 255 allowed for a table
// text joined with its reason. The two limits are separate and both are pinned by these tests.
TEST(ErrorText, LongTextsAreCutToTheBuffer)
{
    CScuControl api;
    const std::string longText(400, 'x');
    api.SetError(DWORD(0x05000001), longText.c_str());
    DWORD word = 0;
    EXPECT_EQ(TextOf(api, word), std::string(254, 'x'));
}

// The returned pointer carries the full text whatever the caller's buffer is. Copying needs both a
// buffer and a size above zero, and the two calls that follow each leave one of them out.
TEST(ErrorText, CopiesBoundedAndOnlyWhenAskedTo)
{
    CScuControl api;
    api.SetError(NOT_PERMISSIBLE_IN_STATE, ECL_RECOVERABLE);
    DWORD word = 0;

    char untouched[8] = "keep";
    EXPECT_STREQ(api.ReadLastError(word, untouched, 0), "Method not available in current API state");
    EXPECT_STREQ(untouched, "keep");
    EXPECT_STREQ(api.ReadLastError(word, nullptr, 100), "Method not available in current API state");

    // Seven bytes hold the six letters of "Method" and the terminating zero. The copy is cut to
    // size minus one and always ended, while the returned text stays whole.
    char small[7] = "......";
    char* text = api.ReadLastError(word, small, 7);
    EXPECT_STREQ(small, "Method");
    EXPECT_STREQ(text, "Method not available in current API state");
    EXPECT_EQ(word, 0x0300000Cu);
}

namespace
{
class ErrorApi : public ::testing::Test
{
protected:
    // Runs before the test body, and the bodies below create their CKorva there, so the lock is
    // already isolated when the object is constructed. Making the API object a member of this
    // fixture would reverse that order.
    void SetUp() override
    {
        korva_test::IsolateInstanceLock();
    }
};

// The word form overridden, to see that the split form reads through the interface.
class CKorvaWithOwnWordForm : public CKorva
{
public:
    using CKorva::GetLastError;
    // Overriding one overload hides the other in this class, which is why the using declaration
    // above is needed. The base call still supplies the text; only the word is exchanged
    // afterwards, for class 4 with code 19.
    char* GetLastError(DWORD& word, char* text, size_t size) override
    {
        char* result = CKorva::GetLastError(word, text, size);
        word = 0x04000013;
        return result;
    }
};
} // namespace

TEST_F(ErrorApi, SplitFormGivesCodeAndClassOfTheWord)
{
    CKorva api;
    api.SetError(NOT_PERMISSIBLE_IN_STATE, ECL_RECOVERABLE);
    KORVA_ERROR code = KORVA_OK;
    ERROR_CLASS cls = ECL_OK;
    char text[64];
    // Calls go through the interface, as a client makes them, so the virtual overloads are what is
    // tested. The stored word 0x0300000C splits into class 3 and code 12.
    IKorva& korva = api;
    EXPECT_STREQ(korva.GetLastError(&code, &cls, text, sizeof text), "Method not available in current API state");
    EXPECT_EQ(code, NOT_PERMISSIBLE_IN_STATE);
    EXPECT_EQ(cls, ECL_RECOVERABLE);
    EXPECT_STREQ(text, "Method not available in current API state");
    // Either pointer may be null.
    EXPECT_STREQ(korva.GetLastError(nullptr, nullptr, nullptr, 0), "Method not available in current API state");

    // Reading does not use up the error: after two reads in the split form the word form still
    // finds the same word and text.
    DWORD word = 0;
    EXPECT_STREQ(korva.GetLastError(word, nullptr, 0), "Method not available in current API state");
    EXPECT_EQ(word, 0x0300000Cu);
}

// Nothing is stored in this object, so the expected code and class can come only from the
// override. If the split form read the stored word directly, both would be zero.
TEST_F(ErrorApi, SplitFormReadsThroughTheWordFormOfTheInterface)
{
    CKorvaWithOwnWordForm api;
    KORVA_ERROR code = KORVA_OK;
    ERROR_CLASS cls = ECL_OK;
    IKorva& korva = api;
    korva.GetLastError(&code, &cls, nullptr, 0);
    EXPECT_EQ(code, MOTOR_TIMEOUT);
    EXPECT_EQ(cls, ECL_NOT_RECOVERABLE);
}
