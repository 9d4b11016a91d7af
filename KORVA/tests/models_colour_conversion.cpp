// The colour look-up definitions the models hand to the stream processor, for every colour-conversion mode and
// every model, evaluated by Python (a parser of its own) and held against the curves they are defined to be:
// mode 1 the dark-saturation curve of each channel around the grey average, mode 2 the gamma compensation at
// the input and the output, an own formula as it stands, any other mode no table.
#include "support/TestScanner.h"

#include "models/ModelSupport.h"
#include "models/ScanSetupSteps.h"

#include <ParamName.h>
#include <PythonScript.h>
#include <TempFolder.h>
#include <TestLogSink.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

using namespace korva;
using namespace korva_test;

namespace
{
// Evaluates a definition: lines "Xs: expression" of the stages z (input), t (table) and o (output), comments
// after ';'. fparser's if(c, a, b), ^ for powers, division in floating point. Checks every output against the
// curve the mode is defined to be, for a grid of inputs; prints the first mismatches and exits 1 on any.
const char kOracle[] = R"PY(
import itertools, re, sys

definition = open(sys.argv[1], encoding="utf-8").read()
mode = sys.argv[2]
args = [float(a) for a in sys.argv[3:]]

lines = []
for raw in definition.split("\n"):
    text = raw.split(";", 1)[0].strip()
    if not text:
        continue
    name, expression = text.split(":", 1)
    expression = expression.replace("^", "**")
    expression = re.sub(r"\bif\s*\(", "IF(", expression)
    lines.append((name.strip(), expression))
names = [n for n, _ in lines]
assert names == ["Rz", "Gz", "Bz", "Rt", "Gt", "Bt", "Ro", "Go", "Bo"], names

def IF(c, a, b):
    return a if c else b

def run(ri, gi, bi):
    env = {"IF": IF, "Ri": ri, "Gi": gi, "Bi": bi}
    for name, expression in lines:
        env[name] = eval(expression, {"__builtins__": {}}, env)
    return env

bad = []
def check(what, got, want):
    if abs(got - want) > 1e-9 * max(1.0, abs(want)):
        bad.append("%s: %r, want %r" % (what, got, want))

if mode == "dark":
    low, high, clip = args
    def curve(own, average, clipped):
        if clipped and average < clip:
            return clip
        if average < low:
            return average
        if average < high:
            return average + (own - average) * (average - low) / (high - low)
        return own
    for r, g, b in itertools.product(range(0, 256, 15), repeat=3):
        env = run(r, g, b)
        average = (r + g + b) / 3.0
        check("R(%d,%d,%d)" % (r, g, b), env["Ro"], curve(r, average, False))
        check("G(%d,%d,%d)" % (r, g, b), env["Go"], curve(g, average, True))
        check("B(%d,%d,%d)" % (r, g, b), env["Bo"], curve(b, average, True))
elif mode == "gamma":
    gamma = args[0]
    for v in range(5, 256, 25):
        env = run(v, v, v)
        for c in "RGB":
            check(c + "z(%d)" % v, env[c + "z"], (v / 255.0) ** gamma)
            if env[c + "t"] > 0:
                check(c + "o(%d)" % v, env[c + "o"], 255.0 * env[c + "t"] ** (1.0 / gamma))
            else:
                bad.append(c + "t(%d) not positive" % v)
print("\n".join(bad[:10]))
sys.exit(1 if bad else 0)
)PY";

struct MODEL_CASE
{
    const char* name;
    models::EModel model;
};

class ColourConversion : public ::testing::TestWithParam<MODEL_CASE>
{
protected:
    void SetUp() override
    {
        if (!korvatest::HavePython())
            GTEST_SKIP() << "no python3";
    }
    // The definition the model's set-up gives for a mode.
    std::string Definition(int mode)
    {
        scanner.m_ScanParam.scanmode.ColorConversionMode = mode;
        models::ColourConversion(scanner, GetParam().model);
        return scanner.m_ProcessConfig.tuple_lut.lut_definition.str();
    }
    // Python's verdict on a definition.
    void Evaluate(const std::string& definition, const std::vector<std::string>& args)
    {
        const std::string path = (folder.Path() / "definition.txt").string();
        std::ofstream(path, std::ios::binary) << definition;
        std::vector<std::string> all = {path};
        all.insert(all.end(), args.begin(), args.end());
        std::string output;
        EXPECT_EQ(korvatest::RunPython(folder.Path(), kOracle, all, output), 0) << output << "\n" << definition;
    }

    CTestLogSink log;
    korvatest::CTempFolder folder{"korva-colour"};
    CScuControl api;
    CTestScanner scanner{&api, 15000};
};

TEST_P(ColourConversion, TheDarkSaturationCurveOfEachChannel)
{
    CScanSetting::CADREL_PARAM& c = api.m_Settings.m_CadrelParam;
    c.DarkSaturationReductionLow = 30;
    c.DarkSaturationReductionHigh = 80;
    c.DarkSaturationReductionClip = 20;
    const std::string definition = Definition(1);
    EXPECT_EQ(scanner.m_ProcessConfig.use_colour_lut, 1);
    Evaluate(definition, {"dark", "30", "80", "20"});
}

TEST_P(ColourConversion, TheGammaCurveAtInputAndOutput)
{
    scanner.m_ScanParam.scanmode.Gamma = 2.2f;
    const std::string definition = Definition(2);
    EXPECT_EQ(scanner.m_ProcessConfig.use_colour_lut, 1);
    // The gamma of the scan parameters as float, as the model reads it.
    char gamma[32];
    std::snprintf(gamma, sizeof gamma, "%.17g", double(2.2f));
    Evaluate(definition, {"gamma", gamma});

    // Below 0.05 the gamma is 1.
    scanner.m_ScanParam.scanmode.Gamma = 0.0f;
    Evaluate(Definition(2), {"gamma", "1"});
}

TEST_P(ColourConversion, AnOwnFormulaStandsAsItIs)
{
    const std::string own = "Rz: Ri\nGz: Gi\nBz: Bi\nRt: Rz\nGt: Gz\nBt: Bz\nRo: 255-Rt\nGo: 255-Gt\nBo: 255-Bt\n";
    api.m_Settings.m_Param.color_conversion_formula_2 = own;
    EXPECT_EQ(Definition(2), own);
    EXPECT_EQ(scanner.m_ProcessConfig.use_colour_lut, 1);
}

TEST_P(ColourConversion, OtherModesSwitchTheTableOff)
{
    for (int mode : {0, 3})
    {
        api.m_Settings.m_CadrelParam.DarkSaturationReductionHigh = 80;
        const std::string before = Definition(1);
        const std::string after = Definition(mode);
        EXPECT_EQ(scanner.m_ProcessConfig.use_colour_lut, 0) << mode;
        // The Corvale leaves the strings of the set-up before; the others clear them.
        EXPECT_EQ(after, GetParam().model == models::EModel::Corvale ? before : "") << mode;
    }
}

INSTANTIATE_TEST_SUITE_P(Models, ColourConversion,
                         ::testing::Values(MODEL_CASE{"Brisko", models::EModel::Brisko},
                                           MODEL_CASE{"Corvale", models::EModel::Corvale},
                                           MODEL_CASE{"Dravik", models::EModel::Dravik}),
                         korvatest::CaseName());
} // namespace
