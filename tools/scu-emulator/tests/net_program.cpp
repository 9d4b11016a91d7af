// The scu-emulator program: started with a free base port, serves a frame, writes its transcript and
// exits 0 on SIGTERM and on SIGINT; started as the run command starts it, streams its chart on "BS".
#include "support/HostPorts.h"
#include "support/LoopbackClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/wait.h>

using namespace scuemu_test;

namespace
{
// One spawned process and the read end of the pipe on its output. Nothing here cleans up on
// destruction, so whoever calls Spawn must reap pid, by StopChild or waitpid, and close out.
struct SChild
{
    // -1 is also what fork returns on failure, so one check for pid > 0 covers a failed pipe and a
    // failed fork. That check must come before StopChild, because kill with -1 signals every
    // process the user may signal.
    pid_t pid = -1;
    int out = -1; // its standard output
};

// args[0] must be the path of the program, since execv does not search PATH. Only standard output
// goes into the pipe; error output still appears with the test's own.
SChild Spawn(const std::vector<std::string>& args)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    // The array is built before the fork, so the child has nothing to allocate. Its pointers refer
    // to the strings in args, which outlive the call, and execv does not modify them despite the
    // cast.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        // Standard output becomes a copy of the write end, after which both original descriptors
        // are superfluous in the child and are closed.
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and the buffered output
        // inherited from the test process, which exit would run and print a second time.
        _exit(127);
    }
    // While the parent held a write end, reading would never meet the end of the output, and
    // ReadLine would sit out its full wait after the child had gone.
    close(pipeFds[1]);
    return {pid, pipeFds[0]};
}

// First line of the child's output, within a bound.
std::string ReadLine(int fd)
{
    // Reading one byte at a time leaves everything after the newline in the pipe for the next
    // call. The newline itself is dropped.
    std::string line;
    char c = 0;
    while (line.size() < 1000)
    {
        // The wait applies to each byte, not to the whole line. On a timeout or at the end of the
        // output the part read so far is returned, so an empty result may mean a blank line, the
        // end or silence.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kWaitMs) <= 0 || read(fd, &c, 1) != 1 || c == '\n')
            break;
        line += c;
    }
    return line;
}

// Exit status after the signal, waiting a bounded time (then killed, and -1 returned).
int StopChild(const SChild& child, int signal)
{
    kill(child.pid, signal);
    // 500 rounds of 10 ms give the child about 5 seconds to shut down.
    for (int i = 0; i < 500; ++i)
    {
        int status = 0;
        // WNOHANG yields 0 while the child still runs. A child that dies of the signal instead of
        // handling it gives 128 plus its number, for example 143 for SIGTERM (15), and so cannot
        // be taken for a regular exit with 0.
        if (waitpid(child.pid, &status, WNOHANG) == child.pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        usleep(10000);
    }
    // SIGKILL cannot be caught or ignored, so the blocking waitpid after it returns and leaves no
    // zombie behind.
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
    return -1;
}

// Exit status of a run that ends by itself (bad arguments); -1 when it did not exit normally.
int ExitStatusOf(const std::vector<std::string>& args)
{
    const SChild child = Spawn(args);
    if (child.pid <= 0)
        return -1;
    int status = 0;
    // Nobody reads the pipe during this wait, so what the run prints to standard output has to fit
    // into the pipe's buffer. Death by a signal gives -1, which fails the callers' check for a
    // status above 0: a crash does not count as a refusal.
    waitpid(child.pid, &status, 0);
    close(child.out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The number starts 10 characters after the match, the length of "base port ", and stoul stops at
// the first character that is no digit. A line without the phrase gives 0, which the tests take as
// a failed start.
uint16_t BaseFromBanner(const std::string& line)
{
    const size_t at = line.find("base port ");
    return at == std::string::npos ? 0 : static_cast<uint16_t>(std::stoul(line.substr(at + 10)));
}
} // namespace

TEST(EmulatorProgram, ServesAndStopsOnSignals)
{
    // The frame is written out byte by byte and so does not depend on MakeFrame. Words are
    // little-endian: 0x4B 0x50 is 0x504B, the letters "PK", and the last word is the sum of those
    // before it, 0x504B + 1 = 0x504C.
    const Bytes pk = {0x4B, 0x50, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4C, 0x50};
    for (int signal : {SIGTERM, SIGINT})
    {
        // The process id and the signal number in the name keep parallel test runs, and the two
        // passes of this loop, from sharing a transcript.
        const std::string transcript =
            ::testing::TempDir() + "scuemu_program_" + std::to_string(getpid()) + "_" + std::to_string(signal);
        const SChild child = Spawn({SCU_EMULATOR_PATH, "--address", "127.0.0.2", "--base-port", "0", "--transcript",
                                    transcript, "--model", "16000"});
        ASSERT_GT(child.pid, 0);
        // Base port 0 lets the program choose, so the banner is the only place to learn the port,
        // and it has to be read before connecting. Commands are served one port above the base.
        const std::string banner = ReadLine(child.out);
        const uint16_t base = BaseFromBanner(banner);
        ASSERT_NE(base, 0) << banner;

        CLoopbackClient client;
        ASSERT_TRUE(client.Connect("127.0.0.2", static_cast<uint16_t>(base + 1)));
        ASSERT_TRUE(client.Send(pk));
        const Bytes reply = client.ReadFrame();
        EXPECT_EQ(ReplyLettersOf(reply), "pk");
        EXPECT_TRUE(ChecksumRight(reply));

        // The child is stopped before its transcript is read, so the file has its final content by
        // then. A frame without data words leaves just its letters on the line.
        EXPECT_EQ(StopChild(child, signal), 0) << "signal " << signal;
        close(child.out);
        std::ifstream file(transcript);
        std::stringstream text;
        text << file.rdbuf();
        EXPECT_EQ(text.str(), "PK\n");
        std::remove(transcript.c_str());
    }
}

TEST(EmulatorProgram, RefusesNonLoopbackAndBadArguments)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{SCU_EMULATOR_PATH, "--address", "10.1.2.3", "--base-port", "0"},
          std::vector<std::string>{SCU_EMULATOR_PATH, "--base-port", "70000"},
          std::vector<std::string>{SCU_EMULATOR_PATH, "--model"}})
    {
        const int status = ExitStatusOf(args);
        EXPECT_GT(status, 0) << args[1];
    }
}

// What one run writes to flash, the next run started with the same --flash file reads back.
TEST(EmulatorProgram, FlashFileOutlivesTheRun)
{
    const std::string flash = ::testing::TempDir() + "scuemu_program_flash_" + std::to_string(getpid());
    // A file left over from an earlier process with the same id would otherwise supply old content
    // to the first run.
    std::remove(flash.c_str());
    // "DX" into the calibration space (sector 660): four bytes at offset 0; "UX" reads them.
    const Bytes dx = MakeFrame("DX", {0, 0, 0, 660, 0, 0, 4, 0, 0x2211, 0x4433});
    // The sector comes first here, while "DX" has three zero words before it. In both, offset and
    // count are 32 bits with the low word first, so a count of 4 is the pair 4, 0.
    const Bytes ux = MakeFrame("UX", {660, 0, 0, 4, 0, 0});
    // Run 0 writes and run 1 reads. Each is a process of its own, so the bytes can only reach the
    // second through the file.
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE(run);
        const SChild child = Spawn({SCU_EMULATOR_PATH, "--address", "127.0.0.2", "--base-port", "0", "--flash", flash});
        ASSERT_GT(child.pid, 0);
        const uint16_t base = BaseFromBanner(ReadLine(child.out));
        ASSERT_NE(base, 0);
        CLoopbackClient client;
        ASSERT_TRUE(client.Connect("127.0.0.2", static_cast<uint16_t>(base + 1)));
        ASSERT_TRUE(client.Send(run == 0 ? dx : ux));
        const Bytes reply = client.ReadFrame();
        if (run == 0)
            EXPECT_EQ(reply, MakeFrame("dx", {}));
        else
            EXPECT_EQ(reply, MakeFrame("ux", {0x2211, 0x4433}));
        // The first process has ended before the loop starts the second, so the two never have the
        // flash file open together.
        EXPECT_EQ(StopChild(child, SIGTERM), 0);
        close(child.out);
    }
    std::remove(flash.c_str());
}

// The stream options are an interface of scripts: each is documented in --help, bad values are refused, and a
// box comes up where it is asked for and answers its version query.
TEST(EmulatorProgram, StreamOptionsAreDocumentedCheckedAndServed)
{
    const SChild help = Spawn({SCU_EMULATOR_PATH, "--help"});
    ASSERT_GT(help.pid, 0);
    // ReadLine gives an empty string for a blank line as well as for the end, so the help text is
    // collected up to its first blank line; an option printed after one would count as missing.
    std::string text;
    for (std::string line = ReadLine(help.out); !line.empty(); line = ReadLine(help.out))
        text += line + "\n";
    // Waiting comes after reading: a child blocked on a full pipe would never exit.
    waitpid(help.pid, nullptr, 0);
    close(help.out);
    for (const char* option : {"--image FILE",
                               "--payload BYTES",
                               "--rate PACKETS_PER_S",
                               "--drop LIST|rate:R",
                               "--seed N",
                               "--duplicate LIST",
                               "--reorder LIST",
                               "--box-address ADDR",
                               "--stream-dump PREFIX",
                               "--truncate LIST",
                               "--oversize LIST",
                               "--delay LIST",
                               "--disconnect-after N",
                               "--time-factor F",
                               "--page chart|book",
                               "--page-dump FILE",
                               "--mark-shift MM",
                               "--line-shift LINES",
                               "--oe-shift LINES",
                               "--even-start 0|1",
                               "--red-start 0|1",
                               "--georef",
                               "--motor-currents",
                               "--white-balance-ms",
                               "--book K=V,...",
                               "--flat-dump FILE",
                               "--send-first LIST|last",
                               "--chaos SEED[,RATE]",
                               "--conflict LIST",
                               "--copy LIST[:BYTES]",
                               "--delay-by PACKETS"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
    // These are the full spellings of three options. The search is for substrings, so the shorter
    // "--page chart|book" and "--georef" above match the same text.
    for (const char* option : {"--page chart|book|blobs", "--optics ideal|default|FILE", "--georef FILE|none"})
        EXPECT_NE(text.find(option), std::string::npos) << option;

    // Some rows hold a bad value, others a bad combination, such as --book or --image together
    // with the chart page. Each row needs at least three entries, since the failure message prints
    // args[2].
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{SCU_EMULATOR_PATH, "--payload", "0"},
          std::vector<std::string>{SCU_EMULATOR_PATH, "--drop", "rate:2"},
          std::vector<std::string>{SCU_EMULATOR_PATH, "--reorder", "3,x"},
          std::vector<std::string>{SCU_EMULATOR_PATH, "--send-first", "last,3"},
          std::vector<std::string>{SCU_EMULATOR_PATH, "--chaos", "7,1.5"},
          std::vector<std::string>{SCU_EMULATOR_PATH, "--copy", "3:0"},
          std::vector<std::string>{SCU_EMULATOR_PATH, "--conflict", "x"},
          std::vector<std::string>{SCU_EMULATOR_PATH, "--delay-by", "0"},
          std::vector<std::string>{SCU_EMULATOR_PATH, "--box-address", "10.0.0.3", "--base-port", "0"},
          std::vector<std::string>{SCU_EMULATOR_PATH, "--image", "/nonexistent.pgm", "--base-port", "0"},
          std::vector<std::string>{SCU_EMULATOR_PATH, "--page", "poster"},
          std::vector<std::string>{SCU_EMULATOR_PATH, "--page", "book", "--book", "depth=-1"},
          std::vector<std::string>{SCU_EMULATOR_PATH, "--page", "chart", "--book", "depth=5", "--base-port", "0"},
          std::vector<std::string>{SCU_EMULATOR_PATH, "--optics", "/nonexistent.optics"},
          std::vector<std::string>{SCU_EMULATOR_PATH, "--page", "chart", "--image", "/dev/null", "--base-port", "0"}})
    {
        EXPECT_GT(ExitStatusOf(args), 0) << args[1] << " " << args[2];
    }

    const SChild child = Spawn({SCU_EMULATOR_PATH, "--base-port", "0", "--box-address", "127.0.0.3", "--box-port", "0",
                                "--drop", "rate:0.01", "--seed", "3", "--payload", "1000", "--rate", "5000"});
    ASSERT_GT(child.pid, 0);
    ASSERT_NE(BaseFromBanner(ReadLine(child.out)), 0);
    // The program prints the base port first and the box on its second line, so the two reads must
    // stay in this order. With --box-port 0 the port is known only from here.
    const std::string boxLine = ReadLine(child.out);
    const size_t at = boxLine.find("port ");
    ASSERT_NE(at, std::string::npos) << boxLine;
    const uint16_t boxPort = static_cast<uint16_t>(std::stoul(boxLine.substr(at + 5)));
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in box = Endpoint("127.0.0.3", boxPort);
    const std::string query = "QAH query version";
    sendto(s, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&box), sizeof box);
    pollfd p{s, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, kWaitMs), 1);
    // The buffer is zeroed and recv may fill all but its last byte, so the reply is terminated
    // whatever its length. Only the first 20 characters are compared.
    char reply[256] = {};
    ASSERT_GT(recv(s, reply, sizeof reply - 1, 0), 0);
    EXPECT_EQ(std::string(reply).substr(0, 20), "QB47 Vantrel Version");
    close(s);
    EXPECT_EQ(StopChild(child, SIGTERM), 0);
    close(child.out);
}

namespace
{
// A file that does not exist gives an empty vector. The wait for the stream dump relies on this,
// as it starts asking before the file need be there.
std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
} // namespace

// The emulator as the run command starts it (the Corvale with its chart), its optics ideal: a colour window the host
// sets ("PA") and starts ("BS", no motion) goes out as the raw lines of the chart under the sensor, its colour rows
// 8 lines apart in blue, green, red, and --page-dump holds the chart as its middle row sees those lines.
TEST(EmulatorProgram, TheRunCommandsEmulatorStreamsItsChartOnBs)
{
    const std::string stem = ::testing::TempDir() + "scuemu_program_chart_" + std::to_string(getpid());
    // The host's sockets where the emulator sends its events and images: another base when one is held.
    SChild child;
    uint16_t base = 0;
    std::vector<std::unique_ptr<CUdpPeer>> host;
    for (int attempt = 0; attempt < 20 && host.empty(); ++attempt)
    {
        // A further pass means the last one left host empty. The emulator of that pass is stopped
        // and its pipe closed before child is overwritten, or both would be lost.
        if (child.pid > 0)
        {
            EXPECT_EQ(StopChild(child, SIGTERM), 0);
            close(child.out);
        }
        child = Spawn({SCU_EMULATOR_PATH, "--address", "127.0.0.2", "--base-port", "0", "--model", "15000", "--page",
                       "chart", "--page-dump", stem + ".ppm", "--stream-dump", stem, "--optics", "ideal"});
        ASSERT_GT(child.pid, 0);
        base = BaseFromBanner(ReadLine(child.out));
        ASSERT_NE(base, 0);
        BindHostPorts(base, {3, 4}, host);
    }
    ASSERT_FALSE(host.empty());
    CLoopbackClient client;
    ASSERT_TRUE(client.Connect("127.0.0.2", static_cast<uint16_t>(base + 1)));
    constexpr uint16_t kFirstPixel = 600, kPixels = 1200;
    constexpr uint32_t kLines = 400;
    // The 10 counts the words of the two blocks that follow: 4 for the pixels (tag, size 2, two
    // values) and 6 for the lines (tag, size 4, two 32-bit values with the low word first).
    ASSERT_TRUE(client.Send(MakeFrame("PA", {0xA000 | 2306, 10, 0x8000 | 2323, 2, kFirstPixel, kPixels, 0x8000 | 2340,
                                             4, 0, 0, uint16_t(kLines), 0})));
    ASSERT_EQ(ReplyLettersOf(client.ReadFrame()), "pa");
    ASSERT_TRUE(client.Send(MakeFrame("BS", {0, 0, 0, 0, 0})));
    ASSERT_EQ(ReplyLettersOf(client.ReadFrame()), "bs");
    // 1200 pixels of 3 bytes make 3600 bytes a line, and 400 lines make 1,440,000 bytes.
    const size_t lineBytes = size_t(kPixels) * 3, bytes = lineBytes * kLines;
    // Waits in steps of 10 ms, up to about 10 seconds, until the dump has reached its full size. A
    // timeout is not reported here but by the size check further down.
    for (int i = 0; i < 1000 && FileBytes(stem + ".1").size() < bytes; ++i)
        usleep(10000);
    EXPECT_EQ(StopChild(child, SIGTERM), 0);
    close(child.out);
    const std::vector<uint8_t> raw = FileBytes(stem + ".1"), dump = FileBytes(stem + ".ppm");
    // Both files are in memory now and are removed before the first ASSERT that could leave the
    // test early.
    std::remove((stem + ".1").c_str());
    std::remove((stem + ".ppm").c_str());
    ASSERT_EQ(raw.size(), bytes);
    const std::string header = "P6\n" + std::to_string(kPixels) + " " + std::to_string(kLines) + "\n255\n";
    ASSERT_EQ(dump.size(), header.size() + bytes);
    ASSERT_EQ(std::string(dump.begin(), dump.begin() + long(header.size())), header);
    const uint8_t* page = dump.data() + header.size();
    // Slots run blue, green, red while the dump's pixels are red, green, blue, hence 2 - slot. For
    // r = 16 blue is compared with page row 24, green with 16 and red with 8. The last r is 391,
    // whose blue needs row 399, the last one. Counting keeps a shifted image from printing a
    // failure for every byte.
    size_t mismatches = 0;
    // The dump is the chart as the middle (green) row sees it; blue leads it by 8 lines, red lags 8.
    for (size_t r = 16; r + 8 < kLines; ++r)
        for (size_t x = 0; x < kPixels; ++x)
            for (size_t slot = 0; slot < 3; ++slot)
                mismatches +=
                    raw[r * lineBytes + x * 3 + slot] != page[((r + 8 - 8 * slot) * kPixels + x) * 3 + 2 - slot];
    EXPECT_EQ(mismatches, 0u);
    // The chart's ink and card are in the window.
    EXPECT_NE(std::find(page, page + bytes, uint8_t(20)), page + bytes);
    // A page of one colour would pass the comparison above at any row offset; finding both values
    // shows that there was a pattern to compare.
    EXPECT_NE(std::find(page, page + bytes, uint8_t(235)), page + bytes);
}
