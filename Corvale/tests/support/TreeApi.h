// The API object of a runnable tree, loaded from its libKORVA.so into the test's process (the driver tests' own
// stand-in API keeps its names), brought up as the driver brings it up, for the net tests that scan through the
// tree's own libraries with their real modules (stream processor, page correction) or run the API's maintenance
// operations on them.
#pragma once

#include "support/Recorders.h"

#include "KORVA/IKorva.h"

#include <TempFolder.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace drivertest
{
using namespace korva;

// The API object of a runnable tree, loaded from its libKORVA.so into this process (the test's own stand-in API
// keeps its names), brought up as the driver brings it up: the tree's folders, the registry's address, the
// scanner initialised and the scan motor normalised. It scans pages into buffers of its own.
class CTreeApi : public ILogSink
{
public:
    CTreeApi(const std::filesystem::path& tree, const std::string& registry)
        : m_registry("KORVA_REGISTRY_DIR", registry), m_lock("XDG_RUNTIME_DIR", registry), m_folder(tree.string() + "/")
    {
        m_library = dlopen((tree / "libKORVA.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_library == nullptr)
        {
            ADD_FAILURE() << dlerror();
            return;
        }
        auto create = reinterpret_cast<IKorva* (*)()>(dlsym(m_library, "CreateKorva"));
        m_kill = reinterpret_cast<void (*)(IKorva*)>(dlsym(m_library, "KillKorva"));
        if (create == nullptr || m_kill == nullptr || (m_api = create()) == nullptr)
        {
            ADD_FAILURE() << "no API object from " << (tree / "libKORVA.so");
            return;
        }
        const std::string libs = m_folder + "libs/";
        SCANNER_DEVICE_INFO info{};
        if (m_api->InitApi(FALSE, &info, &m_completion, &m_progress, this, m_folder.c_str(), libs.c_str(), 0, 2,
                           nullptr, 0) != 0)
        {
            ADD_FAILURE() << "InitApi failed";
            return;
        }
        m_up = Run(PROC_INIT_SCANNER, [this] { return m_api->aInitScanner(); }) == 0 &&
               Run(PROC_NORMALIZE_SCAN_MOTOR, [this] { return m_api->aNormalizeScanMotor(); }) == 0;
    }
    ~CTreeApi()
    {
        if (m_api != nullptr)
        {
            m_api->DeInitApi(FALSE);
            m_kill(m_api);
        }
        // The library stays loaded: the stream processor it loaded keeps threads of its own until the end.
    }
    bool Up() const
    {
        return m_up;
    }
    IKorva& Api()
    {
        return *m_api;
    }
    // The error events the API sent.
    std::vector<korva_test::JOB_END> Errors()
    {
        return m_completion.Errors();
    }
    std::string Log()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }

    // The API's text of its last error.
    std::string LastErrorText()
    {
        DWORD word = 0;
        char text[512] = {};
        m_api->GetLastError(word, text, sizeof text);
        return text;
    }

    // The mode file as the driver loads it, and the dewarp filter it names kept or replaced by filter beside it;
    // the filter's path in *pFilter.
    void LoadMode(const std::string& file, const std::string& filter, std::string* pFilter)
    {
        ASSERT_EQ(m_api->ReadConfigFile((m_folder + "PARAM/" + file).c_str()), 0u);
        char* x = nullptr;
        char* y = nullptr;
        int xLength = 0, yLength = 0;
        ASSERT_EQ(m_api->GetDewarpFilterFile(&x, xLength, &y, yLength), 0u);
        ASSERT_NE(x, nullptr);
        std::string path(x);
        const size_t cut = path.find_last_of("/\\");
        ASSERT_NE(cut, std::string::npos) << path;
        if (path.compare(cut + 1, std::string::npos, filter) != 0)
        {
            path = path.substr(0, cut + 1) + filter;
            ASSERT_EQ(m_api->SetDewarpFilterFile(path.c_str(), path.c_str()), 0u);
        }
        ASSERT_EQ(m_api->GetDewarpFilterFile(&x, xLength, &y, yLength), 0u);
        *pFilter = x != nullptr ? x : "";
    }
    // Sets the scan up and scans it: the page's record (its pixels in page) and the job's result.
    DWORD Scan(const SCAN_PARAM& param, IMG& image, std::vector<uint8_t>& page)
    {
        size_t bytes = 0;
        image = IMG{};
        const DWORD setUp = m_api->SetScanParameter(&param, bytes, image, FALSE);
        if (setUp != 0)
            return setUp;
        page.assign(bytes + 256, 0);
        const int images = m_progress.nImagesAvailable;
        const DWORD result = Run(PROC_SCAN, [&] { return m_api->aScan(page.data(), bytes); });
        if (!korva_test::WaitFor([&] { return m_progress.nImagesAvailable > images; }))
            return result != 0 ? result : 0xFFFFFFFFu;
        image.pImg = page.data();
        return result;
    }

    // The chart scan of the geometric calibration (its raw image in chart) and the calibration of it, stored in
    // the scanner when store is set: the first job result that is not 0, else 0.
    DWORD CalibrateGeometry(IMG& image, std::vector<uint8_t>& chart, int store)
    {
        IMaintenance* maintenance = m_api->GetMaintenanceInterface();
        if (maintenance == nullptr)
            return 0xFFFFFFFFu;
        size_t bytes = 0;
        image = IMG{};
        const DWORD setUp = maintenance->SetupScanForGeoRef(image, bytes);
        if (setUp != 0)
            return setUp;
        chart.assign(bytes + 256, 0);
        const DWORD scanned = Run(PROC_SCAN, [&] { return m_api->aScan(chart.data(), bytes); });
        if (scanned != 0)
            return scanned;
        image.pImg = chart.data();
        return Run(PROC_CALIBRATE_GEOMETRIC_CORR,
                   [&] { return maintenance->aCalibrateGeometricCorrection(image, store); });
    }

private:
    // Starts a job and waits for its end: its result, or all ones when it did not start or end in time.
    template <class Start> DWORD Run(PROCESS_ID job, Start start)
    {
        const size_t before = m_completion.Ends().size();
        DWORD result = 0xFFFFFFFFu;
        if (start() != 0)
            return result;
        korva_test::WaitFor(
            [&] {
                const std::vector<korva_test::JOB_END> ends = m_completion.Ends();
                for (size_t i = before; i < ends.size(); ++i)
                    if (ends[i].job == job)
                    {
                        result = ends[i].result;
                        return true;
                    }
                return false;
            },
            120000);
        return result;
    }

    void SetLogString(const char* text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log += text != nullptr ? text : "";
        m_log += '\n';
    }

    korvatest::CScopedEnvironment m_registry;
    korvatest::CScopedEnvironment m_lock;
    std::string m_folder;
    void* m_library = nullptr;
    void (*m_kill)(IKorva*) = nullptr;
    IKorva* m_api = nullptr;
    bool m_up = false;
    korva_test::CRecordingCompletion m_completion;
    korva_test::CRecordingProgress m_progress;
    std::mutex m_mutex;
    std::string m_log;
};
} // namespace drivertest
