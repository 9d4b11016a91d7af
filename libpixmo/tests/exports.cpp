// The shared library exports the names the raster library offers and nothing else (no bodies, no helpers).
#include "PythonScript.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
std::vector<std::string> ExportedSymbols()
{
    std::vector<std::string> names;
    const std::string command = std::string("nm -DC --defined-only '") + PIXMO_LIBRARY_FILE + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return names;
    char line[4096];
    while (fgets(line, sizeof(line), pipe))
    {
        std::string s(line);
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        // "address type name"
        std::istringstream in(s);
        std::string address, type;
        in >> address >> type;
        std::string name;
        std::getline(in, name);
        if (!name.empty() && name[0] == ' ')
            name.erase(0, 1);
        names.push_back(type + " " + name);
    }
    pclose(pipe);
    return names;
}

TEST(Exports, OnlyThePublicNames)
{
    const std::vector<std::string> symbols = ExportedSymbols();
    ASSERT_GT(symbols.size(), 20u);
    // Classes and records of the library (members, vtables, type information), its free functions and globals.
    const std::regex allowed(
        "^[A-Za-z] ((vtable for |typeinfo for |typeinfo name for )?"
        "(raster_descriptor_t|rgb8_t|image_t|histogram_t|operation_t|binarisation_t|segmentation_t|seg_element_t|"
        "raster_overlay_t|warp_field_t|warp2_field_t|transpt_t|warp2_t|warp_desc_t|image_desc_t)\\b.*|"
        "(get_sl_pointer|get_sl_offset|get_sl_size|access_sample_at|copy_pixel_data|zero_pixel_data|get_subpixel|"
        "DllMain|g_instance|type_from_fname|copy_scanline8|flip_vertical8|simple_binarise_image|dilate_image|"
        "fast_gauss|fastconv8g|get_correlation_coefficient|quantise|calibration_record_fault|calibration_grid_fault)"
        "\\b.*)$");
    for (const std::string& s : symbols)
    {
        if (s.rfind("w ", 0) == 0 || s.rfind("A ", 0) == 0)
            continue; // weak references and the version nodes of the toolchain
        if (std::regex_match(s, std::regex("^W [^(]*std::.*")))
            continue; // standard-library templates instantiated over the public records (vague linkage)
        if (std::regex_match(s, std::regex("^V typeinfo (name )?for [^(]*\\(.*")))
            continue; // function-type information that the sanitizer builds add
        if (std::regex_match(s, std::regex("^. __(start|stop)___sancov_.*")))
            continue; // coverage section bounds of the fuzzing build
        EXPECT_TRUE(std::regex_match(s, allowed)) << s;
        EXPECT_EQ(s.find("impl_"), std::string::npos) << s;
        EXPECT_EQ(s.find("pixmo::"), std::string::npos) << s;
    }
    auto exported = [&](const std::string& needle) {
        for (const std::string& s : symbols)
            if (s.find(needle) != std::string::npos)
                return true;
        return false;
    };
    for (const char* name : {"copy_pixel_data(raster_descriptor_t&, raster_descriptor_t const&)", "image_t::image_t(",
                             "histogram_t::get_local_mode(", "segmentation_t::run(", "warp2_field_t::set_data(",
                             "raster_overlay_t::add_element(", "simple_binarise_image(", "fast_gauss(",
                             "binarisation_t::run()", "g_instance", "DllMain("})
        EXPECT_TRUE(exported(name)) << name;
}
} // namespace
