// Module loading: loading by path in either separator form and by bare name, symbol lookup, the handle and
// file of loaded modules (also by the "Name.dll" form), the module of an address, and the failure codes.
#include <windows.h>

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
using korvatest::Backslashed;
using korvatest::CTempFolder;

// A private copy of the maths library, so the tests load, look up and unload a module the process does not
// otherwise use.
struct ModuleCopy : CTempFolder
{
    fs::path file;
    // Finds the maths library through the address of cos in this process and copies it under a new
    // name. The checks are EXPECT because ASSERT returns from the function, which a constructor
    // does not allow.
    explicit ModuleCopy(const char* name = "libmcopy.so") : CTempFolder("winshim-module")
    {
        void* cosAddress = ::dlsym(RTLD_DEFAULT, "cos");
        EXPECT_NE(cosAddress, nullptr);
        const std::string libm = winshim::GetModulePathFromAddress(cosAddress);
        EXPECT_FALSE(libm.empty());
        file = Path() / name;
        fs::copy_file(libm, file);
    }
};

std::string ExePath()
{
    // The link leads to the running program's file, which gives a path independent of the code
    // under test.
    return fs::read_symlink("/proc/self/exe").string();
}

typedef double (*CosFn)(double);
} // namespace

TEST(ModuleFileName, NullIsTheProgramAndLongNamesAreCut)
{
    char buf[4096];
    const DWORD n = GetModuleFileName(nullptr, buf, sizeof buf);
    EXPECT_EQ(std::string(buf), ExePath());
    EXPECT_EQ(n, ExePath().size());

    char small[8];
    // A cut name returns the full buffer size, 8, and sets the last error; the buffer holds seven
    // characters and the terminator.
    EXPECT_EQ(GetModuleFileName(nullptr, small, sizeof small), sizeof small);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(small), ExePath().substr(0, 7));

    wchar_t wide[4096];
    // Comparing the wide length with the byte length relies on the program's path being plain
    // ASCII.
    EXPECT_EQ(GetModuleFileNameW(nullptr, wide, 4096), ExePath().size());
    EXPECT_EQ(winshim::PathFromWide(wide), ExePath());
}

TEST(ModuleHandle, FindsALoadedModuleByPathNameCaseAndDllForm)
{
    // The address of a library function stands for the module that contains it. The name check
    // needs the tests linked to the shared library; linked statically, the address would belong to
    // the program.
    const std::string path = winshim::GetModulePathFromAddress(reinterpret_cast<const void*>(&LoadLibraryA));
    ASSERT_EQ(fs::path(path).filename(), "libwinshim.so");
    // The reported folder ends with a slash, which parent_path leaves off.
    EXPECT_EQ(winshim::GetModuleFolderFromAddress(reinterpret_cast<const void*>(&LoadLibraryA)),
              fs::path(path).parent_path().string() + "/");

    const HMODULE byAddress = winshim::GetModuleHandleFromAddress(reinterpret_cast<const void*>(&LoadLibraryA));
    ASSERT_NE(byAddress, nullptr);
    // Five spellings must reach one handle: the file name, the same in capitals, the "Name.dll"
    // form that stands for libname.so, the full path with backslashes, and the wide form.
    EXPECT_EQ(GetModuleHandle("libwinshim.so"), byAddress);
    EXPECT_EQ(GetModuleHandle("LIBWINSHIM.SO"), byAddress);
    EXPECT_EQ(GetModuleHandle("Winshim.dll"), byAddress);
    EXPECT_EQ(GetModuleHandle(Backslashed(path).c_str()), byAddress);
    EXPECT_EQ(GetModuleHandleW(L"winshim.DLL"), byAddress);

    char buf[4096];
    ASSERT_GT(GetModuleFileName(byAddress, buf, sizeof buf), 0u);
    EXPECT_EQ(std::string(buf), path);

    // The program: its own handle, its file.
    const HMODULE program = GetModuleHandle(static_cast<LPCSTR>(nullptr));
    ASSERT_NE(program, nullptr);
    ASSERT_GT(GetModuleFileName(program, buf, sizeof buf), 0u);
    EXPECT_EQ(std::string(buf), ExePath());
    // ExePath is compiled into the test program, so its address leads to the program's own file.
    EXPECT_EQ(winshim::GetModulePathFromAddress(reinterpret_cast<const void*>(&ExePath)), ExePath());
}

TEST(ModuleLoad, LoadsByBackslashPathLooksUpAndFrees)
{
    ModuleCopy copy;
    const HMODULE module = LoadLibrary(Backslashed(copy.file.string()).c_str());
    ASSERT_NE(module, nullptr) << winshim::GetLastModuleError();
    // A successful load must leave no error text behind.
    EXPECT_TRUE(winshim::GetLastModuleError().empty());

    auto cosFn = reinterpret_cast<CosFn>(GetProcAddress(module, "cos"));
    ASSERT_NE(cosFn, nullptr);
    // The default lookup finds cos in the library the process already uses. A different address
    // proves that the symbol came from the copy.
    EXPECT_NE(reinterpret_cast<void*>(cosFn), ::dlsym(RTLD_DEFAULT, "cos")); // the copy's own function
    EXPECT_DOUBLE_EQ(cosFn(0.0), 1.0);
    EXPECT_EQ(winshim::GetModuleFolderFromAddress(reinterpret_cast<const void*>(cosFn)), copy.Folder());
    EXPECT_EQ(winshim::GetModuleHandleFromAddress(reinterpret_cast<const void*>(cosFn)), module);

    char buf[4096];
    ASSERT_GT(GetModuleFileName(module, buf, sizeof buf), 0u);
    EXPECT_EQ(std::string(buf), copy.file.string());
    EXPECT_EQ(GetModuleHandle("libmcopy.so"), module);

    // A second load counts a reference on the same module.
    const HMODULE again = LoadLibraryW(winshim::PathToWide(copy.file.c_str()).c_str());
    EXPECT_EQ(again, module);
    // Both loads returned the same handle, yet each needs its own FreeLibrary.
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(ModuleLoad, BareNamesComeFromTheDllDirectoryAlsoInDllForm)
{
    ModuleCopy copy("libmcopy2.so");
    // This setting is global to the process. It is cleared right after the two loads and before
    // the first ASSERT, so a failing check cannot leave it set for later tests.
    ASSERT_TRUE(SetDllDirectory(Backslashed(copy.Path().string()).c_str()));
    const HMODULE byName = LoadLibrary("libmcopy2.so");
    // "mcopy2.dll" must resolve to libmcopy2.so in the chosen folder and give the handle already
    // loaded.
    const HMODULE byDllName = LoadLibrary("mcopy2.dll");
    SetDllDirectory(nullptr);

    ASSERT_NE(byName, nullptr) << winshim::GetLastModuleError();
    EXPECT_EQ(byDllName, byName);
    char buf[4096];
    ASSERT_GT(GetModuleFileName(byName, buf, sizeof buf), 0u);
    EXPECT_EQ(std::string(buf), copy.file.string());
    // Gives back one reference for each load, so the attempt below is not helped by a module still
    // held here.
    EXPECT_TRUE(FreeLibrary(byDllName));
    EXPECT_TRUE(FreeLibrary(byName));

    // Without the folder the name is unknown.
    EXPECT_EQ(LoadLibrary("libmcopy2.so"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(ModuleErrors, EachFailureHasItsCode)
{
    // The call returns true when the function reported failure in its own way, by null, FALSE or
    // 0; code is the last error expected with it.
    struct Case
    {
        const char* what;
        std::function<bool()> call;
        DWORD code;
    };
    CTempFolder dir("winshim-module");
    const std::string broken = (dir.Path() / "libbroken.so").string();
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // anything tries to load it.
    std::ofstream(broken) << "not a shared object";
    const HMODULE program = GetModuleHandle(static_cast<LPCSTR>(nullptr));

    // A file that exists but is no module gives the same code as a missing one. Null and empty
    // names are bad parameters, while a null or unknown handle has a code of its own.
    const std::vector<Case> cases = {
        {"missing file", [] { return LoadLibrary("libno-such-module-here.so") == nullptr; }, ERROR_MOD_NOT_FOUND},
        {"not a module", [&] { return LoadLibrary(broken.c_str()) == nullptr; }, ERROR_MOD_NOT_FOUND},
        {"null name", [] { return LoadLibrary(static_cast<LPCSTR>(nullptr)) == nullptr; }, ERROR_INVALID_PARAMETER},
        {"empty name", [] { return LoadLibrary("") == nullptr; }, ERROR_INVALID_PARAMETER},
        {"missing symbol", [&] { return GetProcAddress(program, "no_such_symbol_anywhere") == nullptr; },
         ERROR_PROC_NOT_FOUND},
        {"null symbol", [&] { return GetProcAddress(program, nullptr) == nullptr; }, ERROR_INVALID_PARAMETER},
        {"free null", [] { return !FreeLibrary(nullptr); }, ERROR_INVALID_HANDLE},
        {"unknown name", [] { return GetModuleHandle("nothing-loaded.dll") == nullptr; }, ERROR_MOD_NOT_FOUND},
        {"unknown handle",
         [] {
             char buf[64];
             // A valid address inside the program that is nevertheless no module handle; it must
             // be refused, not followed as one.
             static int notAModule;
             return GetModuleFileName(reinterpret_cast<HMODULE>(&notAModule), buf, sizeof buf) == 0;
         },
         ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases)
    {
        // Reset for each case, so a code left by the previous one cannot satisfy the check.
        SetLastError(0);
        EXPECT_TRUE(c.call()) << c.what;
        EXPECT_EQ(GetLastError(), c.code) << c.what;
    }
    // The table ends with calls other than loads, so a load is made to fail again just before its
    // error text is read.
    EXPECT_EQ(LoadLibrary(broken.c_str()), nullptr);
    EXPECT_FALSE(winshim::GetLastModuleError().empty());
    // A null address belongs to no module: the handle is null and the folder is empty.
    EXPECT_EQ(winshim::GetModuleHandleFromAddress(nullptr), nullptr);
    EXPECT_TRUE(winshim::GetModuleFolderFromAddress(nullptr).empty());
}

TEST(ModuleLookup, ProgramHandleSearchesEverythingLoaded)
{
    const HMODULE program = GetModuleHandle(static_cast<LPCSTR>(nullptr));
    void* cosAddress = ::dlsym(RTLD_DEFAULT, "cos");
    ASSERT_NE(cosAddress, nullptr);
    // cos lives in the maths library, not in the program, so finding it shows that the lookup
    // covers the modules loaded with the program. A null handle below must behave the same, and
    // both must agree with the default search order of dlsym.
    EXPECT_EQ(GetProcAddress(program, "cos"), cosAddress);
    EXPECT_EQ(GetProcAddress(nullptr, "cos"), cosAddress);
}
