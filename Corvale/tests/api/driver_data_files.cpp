// The dewarp filter files beside the mode files, read by Python's ElementTree the way the stream processor reads
// them (the first child of "Function" and of each row is a label): 256 kernels that keep the brightness, and the
// mode files name the filter of their resolution.
#include "PythonScript.h"
#include "TempFolder.h"

#include "commonFunctions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace
{
const std::string kParam = commonFunctions::ProgramFolder() + "/PARAM/";

const char* kCheck = R"PY(
import sys
import xml.etree.ElementTree as ET
path, taps_wanted = sys.argv[1], int(sys.argv[2])
function = ET.parse(path).getroot().find('Function')
rows = list(function)[1:]
assert len(rows) == 256, len(rows)
for r, row in enumerate(rows):
    taps = [float(t.text) for t in list(row)[1:]]
    assert len(taps) == taps_wanted, (r, taps)
    assert abs(sum(taps) - 1.0) < 1e-9, (r, sum(taps))
    assert min(taps) >= 0.0, (r, taps)
    # The kernel's centre of mass moves with the fraction, from the pixel below the position on.
    first = 0 if taps_wanted == 2 else -1
    centre = sum((first + k) * v for k, v in enumerate(taps))
    assert abs(centre - r / 256.0) < 1e-9, (r, centre)
print('ok')
)PY";

TEST(DewarpFilterFiles, TwoHundredFiftySixKernelsEach)
{
    if (!korvatest::HavePython())
        GTEST_SKIP() << "no python3";
    korvatest::CTempFolder folder("corvale-filters");
    for (const auto& file : {std::make_pair("BiLin.xml", "2"), std::make_pair("OEFiltMitBiLinInt.xml", "4")})
    {
        std::string output;
        EXPECT_EQ(korvatest::RunPython(folder.Path(), kCheck, {kParam + file.first, file.second}, output), 0)
            << file.first << ": " << output;
    }
}

TEST(DewarpFilterFiles, ModeFilesNameTheFilterOfTheirResolution)
{
    const struct
    {
        const char* file;
        const char* filter;
    } modes[] = {{"Corvale.cfg", "BiLin.xml"},
                 {"Corvale_GREY.cfg", "BiLin.xml"},
                 {"Corvale_HR.cfg", "OEFiltMitBiLinInt.xml"},
                 {"Corvale_HR_GREY.cfg", "OEFiltMitBiLinInt.xml"}};
    for (const auto& m : modes)
    {
        std::ifstream in(kParam + m.file);
        ASSERT_TRUE(in) << m.file;
        std::stringstream text;
        text << in.rdbuf();
        for (const char* key : {"filter_imgProc_xDirection_name <6> ", "filter_imgProc_yDirection_name <6> "})
            EXPECT_NE(text.str().find(std::string(key) + m.filter + "\n"), std::string::npos) << m.file << " " << key;
    }
}
} // namespace
