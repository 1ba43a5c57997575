// The board host's cost: one register transfer (a word read of the KT5820, as each read cycle
// makes four) on the simulated board in the program's own process and through the board host,
// and the start-up of each road (the library loaded, the board's description read, the firmware
// downloaded). Plain timing loops, no benchmark library, so that it builds and runs on Windows
// (under Wine) as well as here.
//
// usage: bench_board_host [TRANSFERS] [STARTS]     (default 20000 and 20)
// Prints the median of five rounds for each, in microseconds per transfer and milliseconds per
// start, and the host's extra cost.

#include "board/BoardLibrary.h"
#include "board/BoardLink.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

kt::BoardLibraryLoad Load(bool host) {
    kt::BoardLibraryOptions options;
    options.host = host;
    options.hostFolder = QStringLiteral(KT_HOST_DIR);
    return kt::LoadBoardLibrary(QStringLiteral(KT_SIM_DIR), options);
}

// A board opened: the firmware downloaded and the bus enabled.
bool Open(kt::BoardLibrary& library) {
    const QByteArray firmware = QFile::encodeName(kt::FirmwarePathFor(QStringLiteral(KT_SIM_DIR)));
    uint8_t none = 0;
    return library.LoadFirmWare(firmware.constData()) >= 0 &&
           library.VendorIORequest(0xDD, 0x30, 0x33, 0, 0, &none) == 0;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Microseconds per word read, the median of five rounds of `count`.
double TransferMicroseconds(bool host, int count) {
    kt::BoardLibraryLoad load = Load(host);
    if (!load.error.isEmpty() || !Open(load.library)) {
        std::fprintf(stderr, "the board could not be opened\n");
        std::exit(1);
    }
    std::vector<double> rounds;
    for (int round = 0; round < 5; ++round) {
        uint8_t data[2] = {};
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            if (load.library.VendorIORequest(0xDC, 0x4A, 0, 1, 2, data) != 0)
                std::exit(1);
        }
        rounds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                         count);
    }
    return Median(rounds);
}

// Milliseconds from the load to an open board with its description read, and the end of it.
double StartMilliseconds(bool host, int count) {
    std::vector<double> starts;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        {
            kt::BoardLibraryLoad load = Load(host);
            if (!load.library.Description || load.library.Description().isEmpty() ||
                !Open(load.library))
                std::exit(1);
        }
        starts.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return Median(starts);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int transfers = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int starts = argc > 2 ? std::atoi(argv[2]) : 20;
    qputenv("KT_SIM_TEMPERATURE", "23.75");
    qputenv("KT_SIM_CONVERSION_MS", "0");
    qunsetenv(kt::kBoardHostVariable);

    const double direct = TransferMicroseconds(false, transfers);
    const double hosted = TransferMicroseconds(true, transfers);
    std::printf("transfer   direct %8.2f us   through the host %8.2f us   more %8.2f us\n", direct,
                hosted, hosted - direct);
    // The in-process library is loaded once for good: its later starts are the board's alone.
    const double directStart = StartMilliseconds(false, starts);
    const double hostedStart = StartMilliseconds(true, starts);
    std::printf("start-up   direct %8.2f ms   through the host %8.2f ms   more %8.2f ms\n",
                directStart, hostedStart, hostedStart - directStart);
    return 0;
}
