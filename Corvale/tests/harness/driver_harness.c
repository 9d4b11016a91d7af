/* A plain-C program that drives the scanner driver the way a program does: it loads libCorvale.so from its own
   folder, binds the eight entries by name and runs the steps given as arguments, printing one line per result on
   standard output (the driver's log goes to standard error). The driver's tests run it from a copy of the
   runnable tree against the scanner API and the SCU emulator.

   Steps:
     before              every entry before Open
     open | close        Open, Close (close also reports whether the driver object is gone)
     callbacks           SetCallbacks with counting callbacks
     state               GetState
     reset[:MS]          Reset, then GetState every 100 ms until the ready or the error bit (at most MS, default
                         60000), and the time that took
     option:ID:VALUE     ControlOption write
     scan:FILE           StartScan and the time it took; the page's geometry, then its pixels written to FILE (raw
                         lines); then GetState twice
     counts              the callbacks' counts; after a scan that returned 0 once the scan-finished callback came
                         (at most 5 s: the SCU's stop event reaches the driver apart from the page); then the error
                         callback's count and last code
     driver              whether the driver object exists
     table               the currents of rows 0 and 16 of the motor-current table
     sleep:MS            waits
     await:FILE          waits until FILE exists (at most 60 s), then prints "await ok" or "await timeout" */
#define _POSIX_C_SOURCE 200809L

#include "Corvale/scannerFunctions.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* The stream processor keeps its configuration record, packed to 4 bytes, until the process ends: the pointers
   of its text fields may lie off the 8-byte grid that a sanitizer build's leak check scans, and are pointers all
   the same. */
const char* __lsan_default_options(void);
const char* __lsan_default_options(void)
{
    return "use_unaligned=1";
}

static OpenFunction pOpen;
static CloseFunction pClose;
static ControlOptionFunction pControlOption;
static GetOptionDescriptorFunction pGetOptionDescriptor;
static StartScanFunction pStartScan;
static GetStateFunction pGetState;
static ResetFunction pReset;
static SetCallbackFunction pSetCallbacks;
static void* g_library;

static volatile int g_finished;
static volatile int g_progressCalls;
static volatile int g_lastProgress = -1;
static int g_lastScanOk;

static int OnFinished(void)
{
    __atomic_add_fetch(&g_finished, 1, __ATOMIC_SEQ_CST);
    return 0;
}

static int OnProgress(int percent)
{
    __atomic_add_fetch(&g_progressCalls, 1, __ATOMIC_SEQ_CST);
    __atomic_store_n(&g_lastProgress, percent, __ATOMIC_SEQ_CST);
    return 0;
}

static volatile int g_errors;
static volatile int g_lastError;

static int OnError(int code)
{
    __atomic_store_n(&g_lastError, code, __ATOMIC_SEQ_CST);
    __atomic_add_fetch(&g_errors, 1, __ATOMIC_SEQ_CST);
    return 0;
}

static void SleepMs(long ms)
{
    struct timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = (ms % 1000) * 1000000L;
    nanosleep(&t, NULL);
}

/* A function pointer from dlsym: POSIX passes it through a void*. */
static void Bind(void* pointer, const char* name)
{
    void* symbol = dlsym(g_library, name);
    memcpy(pointer, &symbol, sizeof symbol);
}

/* The driver beside this program, as the scan program finds it. */
static int Load(void)
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    char* slash;
    if (n <= 0 || (size_t)n >= sizeof path - 1)
        return -1;
    path[n] = '\0';
    slash = strrchr(path, '/');
    if (slash == NULL || (size_t)(slash - path) + sizeof "/libCorvale.so" > sizeof path)
        return -1;
    strcpy(slash, "/libCorvale.so");
    g_library = dlopen(path, RTLD_LAZY);
    if (g_library == NULL)
    {
        printf("load failed %s\n", dlerror());
        return -1;
    }
    Bind(&pOpen, "Open");
    Bind(&pClose, "Close");
    Bind(&pControlOption, "ControlOption");
    Bind(&pGetOptionDescriptor, "GetOptionDescriptor");
    Bind(&pStartScan, "StartScan");
    Bind(&pGetState, "GetState");
    Bind(&pReset, "Reset");
    Bind(&pSetCallbacks, "SetCallbacks");
    if (!pOpen || !pClose || !pControlOption || !pGetOptionDescriptor || !pStartScan || !pGetState || !pReset ||
        !pSetCallbacks)
    {
        printf("bind failed\n");
        return -1;
    }
    return 0;
}

static int Scan(const char* file)
{
    IMG page;
    int first = -1, second = -1, rc;
    struct timespec began, ended;
    memset(&page, 0, sizeof page);
    clock_gettime(CLOCK_MONOTONIC, &began);
    rc = pStartScan(&page);
    clock_gettime(CLOCK_MONOTONIC, &ended);
    printf("StartScan %d\n", rc);
    g_lastScanOk = rc == 0;
    printf("scan took %ld ms\n",
           (long)(ended.tv_sec - began.tv_sec) * 1000L + (ended.tv_nsec - began.tv_nsec) / 1000000L);
    if (rc == 0 && page.pImg != NULL)
    {
        const size_t pitch =
            page.effLinePitch > 0 ? (size_t)page.effLinePitch : (size_t)page.width * (size_t)page.pixelpitch;
        const size_t line = (size_t)page.width * (size_t)page.numColorChannels;
        FILE* out = fopen(file, "wb");
        int y;
        printf("page %d %d %d %d %d %d %.1f %.1f\n", page.width, page.height, page.numColorChannels, page.pixelpitch,
               page.effLinePitch, (int)page.ColChannelUsage, (double)page.res_dpi, (double)page.res_dpi_vert);
        if (out != NULL)
        {
            for (y = 0; y < page.height; ++y)
                fwrite(page.pImg + (size_t)y * pitch, 1, line, out);
            fclose(out);
        }
        free(page.pImg);
    }
    pGetState(&first);
    pGetState(&second);
    printf("states %d %d\n", first, second);
    return rc;
}

/* The rows are five ints and nine 16-bit currents (the direction signed), padded to 40 bytes. */
static void PrintTable(void)
{
    const unsigned char* rows = (const unsigned char*)dlsym(g_library, "sMotorCurrents");
    int r, k;
    if (rows == NULL)
    {
        printf("table missing\n");
        return;
    }
    printf("table");
    for (r = 0; r <= 16; r += 16)
    {
        for (k = 0; k < 9; ++k)
        {
            unsigned short word;
            memcpy(&word, rows + r * 40 + 20 + k * 2, sizeof word);
            printf(" %d", k == 7 ? (int)(short)word : (int)word);
        }
        if (r == 0)
            printf(" |");
    }
    printf("\n");
}

static void Step(const char* step)
{
    int state = -1, value = 0, id = 0, a = 0, b = 0, c = 0;
    if (strcmp(step, "before") == 0)
    {
        IMG page;
        memset(&page, 0, sizeof page);
        printf("before GetState %d\n", pGetState(&state));
        printf("before ControlOption %d\n", pControlOption(PARAM_MODE, &value, false));
        printf("before GetOptionDescriptor %d\n", pGetOptionDescriptor(PARAM_MODE, &a, &b, &c));
        printf("before StartScan %d\n", pStartScan(&page));
        printf("before Reset %d\n", pReset());
        printf("before SetCallbacks %d\n", pSetCallbacks(OnFinished, OnProgress, OnError));
        printf("before Close %d\n", pClose());
    }
    else if (strcmp(step, "open") == 0)
        printf("Open %d\n", pOpen());
    else if (strcmp(step, "close") == 0)
    {
        void** driver = (void**)dlsym(g_library, "driver");
        printf("Close %d\n", pClose());
        printf("driver %s\n", driver != NULL && *driver == NULL ? "null" : "alive");
    }
    else if (strcmp(step, "callbacks") == 0)
        printf("SetCallbacks %d\n", pSetCallbacks(OnFinished, OnProgress, OnError));
    else if (strcmp(step, "state") == 0)
    {
        const int rc = pGetState(&state);
        printf("GetState %d %d\n", rc, state);
    }
    else if (strncmp(step, "reset", 5) == 0 && (step[5] == '\0' || step[5] == ':'))
    {
        int polls, limit = 60000;
        struct timespec began, ended;
        if (step[5] == ':')
            limit = atoi(step + 6);
        clock_gettime(CLOCK_MONOTONIC, &began);
        printf("Reset %d\n", pReset());
        fflush(stdout);
        pGetState(&state);
        printf("reset state %d\n", state);
        fflush(stdout);
        for (polls = 0; polls < limit / 100 && !(state & (STATE_READY | STATE_ERROR)); ++polls)
        {
            SleepMs(100);
            pGetState(&state);
        }
        clock_gettime(CLOCK_MONOTONIC, &ended);
        printf("reset ends %d\n", state);
        printf("reset took %ld ms\n",
               (long)(ended.tv_sec - began.tv_sec) * 1000L + (ended.tv_nsec - began.tv_nsec) / 1000000L);
    }
    else if (sscanf(step, "option:%d:%d", &id, &value) == 2)
        printf("ControlOption %d %d %d\n", id, value, pControlOption(id, &value, true));
    else if (strncmp(step, "scan:", 5) == 0)
        Scan(step + 5);
    else if (strcmp(step, "driver") == 0)
    {
        void** driver = (void**)dlsym(g_library, "driver");
        printf("driver %s\n", driver != NULL && *driver == NULL ? "null" : "alive");
    }
    else if (strcmp(step, "table") == 0)
        PrintTable();
    else if (strcmp(step, "counts") == 0)
    {
        int polls;
        for (polls = 0; polls < 50 && g_lastScanOk && __atomic_load_n(&g_finished, __ATOMIC_SEQ_CST) == 0; ++polls)
            SleepMs(100);
        printf("callbacks finished %d progress %d last %d\n", __atomic_load_n(&g_finished, __ATOMIC_SEQ_CST),
               __atomic_load_n(&g_progressCalls, __ATOMIC_SEQ_CST), __atomic_load_n(&g_lastProgress, __ATOMIC_SEQ_CST));
        printf("errors %d last 0x%08x\n", __atomic_load_n(&g_errors, __ATOMIC_SEQ_CST),
               (unsigned)__atomic_load_n(&g_lastError, __ATOMIC_SEQ_CST));
    }
    else if (sscanf(step, "sleep:%d", &value) == 1)
        SleepMs(value);
    else if (strncmp(step, "await:", 6) == 0)
    {
        int polls;
        for (polls = 0; polls < 6000 && access(step + 6, F_OK) != 0; ++polls)
            SleepMs(10);
        printf("await %s\n", access(step + 6, F_OK) == 0 ? "ok" : "timeout");
    }
    else
        printf("unknown step %s\n", step);
    fflush(stdout);
}

int main(int argc, char** argv)
{
    int i;
    if (Load() != 0)
        return 2;
    for (i = 1; i < argc; ++i)
        Step(argv[i]);
    dlclose(g_library);
    return 0;
}
