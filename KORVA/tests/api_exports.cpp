// What libKORVA.so gives a caller that loads it by name: the two C entries, unmangled, and nothing of its
// internal classes; an object made through them works and its module folder is the library's.
#include "api/Korva.h"
#include "support/Recorders.h"

#include "KORVA/IKorva.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <string>

using namespace korva;

namespace
{
typedef IKorva* (*PFN_CREATE)();
typedef void (*PFN_KILL)(IKorva*);

class Exports : public ::testing::Test
{
protected:
    void SetUp() override
    {
        korva_test::IsolateInstanceLock();
        library = ::dlopen(KORVA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << ::dlerror();
    }
    void TearDown() override
    {
        if (library != nullptr)
            ::dlclose(library);
    }
    void* library = nullptr;
};
} // namespace

TEST_F(Exports, TheCEntriesAreThereUnderTheirPlainNames)
{
    EXPECT_NE(::dlsym(library, "CreateKorva"), nullptr);
    EXPECT_NE(::dlsym(library, "KillKorva"), nullptr);
    // The internal classes stay hidden.
    EXPECT_EQ(::dlsym(library, "_ZN11CScuControl8SetErrorEj"), nullptr);
    EXPECT_EQ(::dlsym(library, "_ZN6CKorvaC1Ev"), nullptr);
}

TEST_F(Exports, AnObjectMadeThroughThemWorks)
{
    auto create = reinterpret_cast<PFN_CREATE>(::dlsym(library, "CreateKorva"));
    auto kill = reinterpret_cast<PFN_KILL>(::dlsym(library, "KillKorva"));
    ASSERT_NE(create, nullptr);
    ASSERT_NE(kill, nullptr);

    IKorva* api = create();
    ASSERT_NE(api, nullptr);
    KORVA_STATUS state = KOV_ERROR;
    EXPECT_STREQ(api->GetApiStatus(state), "KOV_UNINIT");
    EXPECT_EQ(state, KOV_UNINIT);
    DWORD word = 1;
    EXPECT_STREQ(api->GetLastError(word, nullptr, 0), "No error text available");
    EXPECT_EQ(word, 0u);
    EXPECT_NE(api->GetMaintenanceInterface(), nullptr);
    EXPECT_EQ(api->initFolvex(false), DWORD(_3D_INIT_FAILED)); // no module anywhere near
    EXPECT_EQ(api->DeInitApi(FALSE), 0u);
    kill(api);
    kill(nullptr);
}

TEST_F(Exports, TheModuleFolderIsTheLibrarysWhenItIsLoaded)
{
    CKorva api;
    ::testing::internal::CaptureStdout();
    api.DetermineMyPath();
    ::testing::internal::GetCapturedStdout();
    const std::string file = std::filesystem::canonical(KORVA_LIBRARY_PATH).string();
    ASSERT_NE(api.GetDllsPath(), nullptr);
    EXPECT_EQ(std::filesystem::canonical(api.GetDllsPath()).string() + "/", file.substr(0, file.rfind('/') + 1));
}
