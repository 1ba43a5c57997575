// What every board library is made of: the request decoder, the failure log behind
// BoardLastError, the hex numbers of the messages, and the exports made from a board class.

#include "board/BoardExports.h"
#include "board/FailureLog.h"
#include "board/Hex.h"
#include "board/RequestDecoder.h"

#include <QStringList>
#include <QTest>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace kt;
using Kind = board::DecodedRequest::Kind;
using Transfer = board::DecodedRequest::Transfer;

// Registering the two enums as metatypes lets the data columns of decodesRequests_data hold Kind
// and Transfer values, and lets QTEST compare against them.
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Transfer)

namespace {

// A board for the exports: it answers from its fields, throws when told, holds a request while
// told, and notices a second thread inside it.
struct FakeBoard {
    // Counts the boards FakeLibrary::Make has made. exportsMakeTheBoardOnce sets it to zero and
    // expects exactly one after the first export call.
    static inline int made = 0;
    // The request code that makes VendorIORequest wait inside itself while hold is set.
    static constexpr int16_t kHold = 0x01;

    // Fail records a reason here. The tests then read that reason back through Exports::LastError,
    // as "request refused" after code 0xDE.
    board::FailureLog failures;
    bool throws = false;
    std::string description = "fake board";
    // These are atomics because the test thread and the two threads of exportsHoldOneLock read and
    // write them at once. inside counts callers currently in VendorIORequest.
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> hold{false};
    std::atomic<bool> holding{false};

    // A null file fails with -5 and "no file", and any other file gives 0. With throws set, the
    // std::runtime_error must be turned into kDownloadFailed by the exports.
    int16_t LoadFirmWare(const char* file) {
        if (throws)
            throw std::runtime_error("download exploded");
        return file == nullptr ? failures.Fail(-5, "no file") : 0;
    }
    int16_t VendorIORequest(int16_t code, int32_t, int32_t, int16_t, int16_t, uint8_t* buffer) {
        // fetch_add returns the count before this caller. A nonzero count means another thread is
        // already inside, so the exports let two calls through together.
        if (inside.fetch_add(1) != 0)
            overlapped = true;
        if (code == kHold) {
            // holding tells the test this call is inside. The loop then yields until the test
            // clears hold.
            holding = true;
            while (hold)
                std::this_thread::yield();
        }
        // The count drops before the throw. Otherwise a throwing call would leave inside at 1, and
        // the next call would be flagged as overlapped.
        inside.fetch_sub(1);
        // An int, not a std::exception, so the exports must take the path with no message; the
        // test expects "an unknown exception".
        if (throws)
            throw 42;
        // Only 0xDC succeeds, writing 0x19 into the first byte. Every other code fails with 3 and
        // "request refused".
        if (code != 0xDC)
            return failures.Fail(3, "request refused");
        buffer[0] = 0x19;
        return 0;
    }
    // With throws set, the exports must answer with kName ("Fake board") instead. The lower-case
    // "fake board" shows that the answer came from the board itself.
    const std::string& Description() {
        if (throws)
            throw std::runtime_error("no description");
        return description;
    }
    board::FailureLog& Failures() { return failures; }
};

// Points at the board made last by FakeLibrary::Make, so tests can set throws and hold on the
// board the exports use. The unique_ptr handed back by Make owns it.
FakeBoard* theBoard = nullptr;

struct FakeLibrary {
    using Board = FakeBoard;
    static std::unique_ptr<Board> Make() {
        ++FakeBoard::made;
        auto board = std::make_unique<Board>();
        theBoard = board.get();
        return board;
    }
    // These are the results the exports give when the board throws or can't be made, in place of
    // anything the board would return.
    static constexpr int16_t kDownloadFailed = -9;
    static constexpr int16_t kRequestFailed = 7;
    static constexpr const char* kName = "Fake board";
};
using Exports = board::Exports<FakeLibrary>;

// A board that can't be made.
struct UnmadeLibrary : FakeLibrary {
    // The board type and constants come from FakeLibrary; only making fails. The Unmade checks
    // therefore expect FakeLibrary's two failure results and an empty LastError.
    static std::unique_ptr<Board> Make() { throw std::runtime_error("no board"); }
};

// A board with the two original functions only.
struct PlainBoard {
    // The board has neither Description nor Failures, and PlainLibrary has no kName. Exports must
    // still build from them.
    int16_t LoadFirmWare(const char*) { return 0; }
    int16_t VendorIORequest(int16_t, int32_t, int32_t, int16_t, int16_t, uint8_t*) {
        // The exception has to come back as PlainLibrary::kRequestFailed.
        throw std::logic_error("unplugged");
    }
};
struct PlainLibrary {
    using Board = PlainBoard;
    static std::unique_ptr<Board> Make() { return std::make_unique<Board>(); }
    static constexpr int16_t kDownloadFailed = -1;
    static constexpr int16_t kRequestFailed = 1;
};

} // namespace

class BoardKitTest : public QObject {
    Q_OBJECT

  private slots:
    void hex_data();
    void hex();
    void decodesRequests_data();
    void decodesRequests();
    void failurePrintedOnce();
    void failureLinesAndSilentLog();
    void exportsMakeTheBoardOnce();
    void exportsKeepExceptionsIn();
    void exportsWithoutOptionalParts();
    void exportsHoldOneLock();
};

// Hex pads with zeros up to the asked digits in upper case but never cuts a value: 0x100 asked at
// 2 digits stays "0x100".
void BoardKitTest::hex_data() {
    QTest::addColumn<uint>("value");
    QTest::addColumn<int>("digits");
    QTest::addColumn<QString>("text");
    QTest::newRow("a byte") << 0x4Au << 2 << "0x4A";
    QTest::newRow("a small byte, padded") << 0x1u << 2 << "0x01";
    QTest::newRow("wider than asked") << 0x100u << 2 << "0x100";
    QTest::newRow("a word") << 0x7F92u << 4 << "0x7F92";
    QTest::newRow("a word, padded") << 0x33u << 4 << "0x0033";
    QTest::newRow("32 bits") << 0xEFFF0000u << 8 << "0xEFFF0000";
}

void BoardKitTest::hex() {
    QFETCH(uint, value);
    QFETCH(int, digits);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(board::Hex(value, digits)), text);
}

// The first six columns are the call, the rest what DecodeRequest should report. For a write
// (direction 0) the low byte of the index is the register and the next byte the data: 0x8401 gives
// register 1, data 0x84. Only the low 16 bits count, so 0x7FFF0302 gives register 2, data 3. For a
// read the whole index must be the register: 0x0101 still splits into 1 and 1, but registerFits is
// false.
void BoardKitTest::decodesRequests_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("buffer");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("shapeFits");
    QTest::addColumn<Transfer>("transfer");
    QTest::addColumn<bool>("addressFits");
    QTest::addColumn<bool>("registerFits");
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("data");

    QTest::newRow("two-byte read") << 0xDC << 0x4A << 0x00 << 1 << 2 << true << Kind::Transfer
                                   << true << Transfer::ReadWord << true << true << 0 << 0;
    QTest::newRow("one-byte read") << 0xDE << 0x49 << 0x01 << 1 << 1 << true << Kind::Transfer
                                   << true << Transfer::ReadByte << true << true << 1 << 0;
    QTest::newRow("one-byte write: data above the register")
        << 0xDE << 0x4A << 0x8401 << 0 << 0 << true << Kind::Transfer << true << Transfer::WriteByte
        << true << true << 1 << 0x84;
    QTest::newRow("a write's index beyond 16 bits: the low 16 count")
        << 0xDE << 0x4A << 0x7FFF0302 << 0 << 0 << true << Kind::Transfer << true
        << Transfer::WriteByte << true << true << 2 << 0x03;
    QTest::newRow("a read's index is a register alone")
        << 0xDE << 0x4A << 0x0101 << 1 << 1 << true << Kind::Transfer << true << Transfer::ReadByte
        << true << false << 1 << 1;
    QTest::newRow("a word read of one byte")
        << 0xDC << 0x4A << 0 << 1 << 1 << true << Kind::Transfer << false << Transfer::ReadWord
        << true << true << 0 << 0;
    QTest::newRow("a word read out") << 0xDC << 0x4A << 0 << 0 << 2 << true << Kind::Transfer
                                     << false << Transfer::ReadWord << true << true << 0 << 0;
    QTest::newRow("a byte write with data")
        << 0xDE << 0x4A << 1 << 0 << 1 << true << Kind::Transfer << false << Transfer::WriteByte
        << true << true << 1 << 0;
    // Both 0x94 and -1 leave addressFits false while 0x4A fits. The address is still reported as
    // given.
    QTest::newRow("an 8-bit address") << 0xDE << 0x94 << 1 << 1 << 1 << true << Kind::Transfer
                                      << true << Transfer::ReadByte << false << true << 1 << 0;
    QTest::newRow("a negative address") << 0xDE << -1 << 1 << 1 << 1 << true << Kind::Transfer
                                        << true << Transfer::ReadByte << false << true << 1 << 0;
    QTest::newRow("no buffer") << 0xDC << 0x4A << 0 << 1 << 2 << false << Kind::Transfer << true
                               << Transfer::ReadWord << true << true << 0 << 0;
    QTest::newRow("bus enable") << 0xDD << 0x30 << 0x33 << 0 << 0 << true << Kind::BusEnable << true
                                << Transfer::ReadWord << true << true << 0x33 << 0;
    QTest::newRow("bus enable in") << 0xDD << 0x30 << 0x33 << 1 << 0 << true << Kind::BusEnable
                                   << false << Transfer::ReadWord << true << true << 0x33 << 0;
    QTest::newRow("unknown code") << 0xDB << 0x4A << 0 << 1 << 2 << true << Kind::Unknown << false
                                  << Transfer::ReadWord << true << true << 0 << 0;
    // The whole code is compared, not its low byte: 0x1DC is unknown although its low byte is
    // 0xDC.
    QTest::newRow("a code's high bits count")
        << 0x1DC << 0x4A << 0 << 1 << 2 << true << Kind::Unknown << false << Transfer::ReadWord
        << true << true << 0 << 0;
}

// QTEST compares a value with the current row's column of that name.
void BoardKitTest::decodesRequests() {
    QFETCH(int, code);
    QFETCH(int, value);
    QFETCH(int, index);
    QFETCH(int, direction);
    QFETCH(int, length);
    QFETCH(bool, buffer);
    uint8_t bytes[2] = {};
    const auto request = board::DecodeRequest(
        static_cast<int16_t>(code), value, index, static_cast<int16_t>(direction),
        static_cast<int16_t>(length), buffer ? bytes : nullptr);
    QTEST(request.kind, "kind");
    QCOMPARE(request.hasBuffer, buffer);
    QTEST(request.shapeFits, "shapeFits");
    // The transfer and registerFits columns are compared only for a transfer whose shape fits;
    // elsewhere their values are not checked.
    if (request.kind == Kind::Transfer && request.shapeFits) {
        QTEST(request.transfer, "transfer");
        QTEST(request.registerFits, "registerFits");
    }
    // The address always equals the value passed, even when it does not fit.
    QCOMPARE(request.address, value);
    QTEST(request.addressFits, "addressFits");
    QTEST(int(request.reg), "reg");
    QTEST(int(request.data), "data");
}

void BoardKitTest::failurePrintedOnce() {
    QStringList printed;
    board::FailureLog log(
        "my board: ", [&](const std::string& line) { printed << QString::fromStdString(line); });
    QCOMPARE(QString::fromStdString(log.Reason()), QString());

    // Fail returns the code it is given. The second identical failure prints nothing, since only a
    // reason different from the last printed one is printed.
    QCOMPARE(log.Fail(3, "no answer"), int16_t(3));
    QCOMPARE(log.Fail(3, "no answer"), int16_t(3));
    QCOMPARE(printed, QStringList{"my board: no answer"});
    // Another reason is news; so is the first one again after it.
    log.Fail(4, "gone");
    log.Fail(3, "no answer");
    QCOMPARE(printed.size(), 3);
    // After a success the same reason is printed again, and the reason stays until then.
    log.Succeeded();
    QCOMPARE(QString::fromStdString(log.Reason()), QStringLiteral("no answer"));
    log.Fail(3, "no answer");
    QCOMPARE(printed.size(), 4);
    // A restart forgets both.
    log.Restart();
    QCOMPARE(QString::fromStdString(log.Reason()), QString());
    log.Fail(3, "no answer");
    QCOMPARE(printed, (QStringList{"my board: no answer", "my board: gone", "my board: no answer",
                                   "my board: no answer", "my board: no answer"}));
}

void BoardKitTest::failureLinesAndSilentLog() {
    QStringList printed;
    board::FailureLog log(
        "b: ", [&](const std::string& line) { printed << QString::fromStdString(line); });
    // Lines printed in the reason's place, compared as a whole.
    log.Fail(1, "no bus; a, b", {"no bus:", "  a", "  b"});
    log.Fail(1, "no bus; a, b", {"no bus:", "  a", "  b"});
    QCOMPARE(QString::fromStdString(log.Reason()), QStringLiteral("no bus; a, b"));
    QCOMPARE(printed, (QStringList{"b: no bus:", "b:   a", "b:   b"}));
    log.Fail(1, "no bus; a", {"no bus:", "  a"});
    QCOMPARE(printed.size(), 5);

    // A log made without a prefix and printer prints nothing but still keeps the reason and
    // returns the code.
    board::FailureLog silent;
    QCOMPARE(silent.Fail(2, "kept only"), int16_t(2));
    QCOMPARE(QString::fromStdString(silent.Reason()), QStringLiteral("kept only"));
}

void BoardKitTest::exportsMakeTheBoardOnce() {
    // The board made by Exports<FakeLibrary> outlives each slot, and slots run in declaration
    // order. This slot must stay the first to call these exports, or made would not reach 1 here.
    FakeBoard::made = 0;
    // Nothing is made before the first call; every call after that finds the same board.
    QCOMPARE(QString::fromUtf8(Exports::Description()), QStringLiteral("fake board"));
    QCOMPARE(FakeBoard::made, 1);
    QCOMPARE(Exports::LoadFirmWare("x.hex"), int16_t(0));
    uint8_t byte = 0;
    QCOMPARE(Exports::VendorIORequest(0xDC, 0x4A, 0, 1, 2, &byte), int16_t(0));
    QCOMPARE(byte, uint8_t(0x19));
    QCOMPARE(Exports::VendorIORequest(0xDE, 0x4A, 0, 1, 1, &byte), int16_t(3));
    QCOMPARE(QString::fromUtf8(Exports::LastError()), QStringLiteral("request refused"));
    QCOMPARE(FakeBoard::made, 1);
}

void BoardKitTest::exportsKeepExceptionsIn() {
    // This call makes sure a board exists when the slot runs alone; otherwise the board from the
    // slot before is reused.
    Exports::LoadFirmWare("x.hex");
    QVERIFY(theBoard);
    theBoard->throws = true;
    uint8_t byte = 0;
    // Each call fails with the library's own result, and the failure log tells what happened.
    QCOMPARE(Exports::LoadFirmWare("x.hex"), FakeLibrary::kDownloadFailed);
    QCOMPARE(QString::fromUtf8(Exports::LastError()),
             QStringLiteral("unexpected failure: download exploded"));
    QCOMPARE(Exports::VendorIORequest(0xDC, 0x4A, 0, 1, 2, &byte), FakeLibrary::kRequestFailed);
    QCOMPARE(QString::fromUtf8(Exports::LastError()),
             QStringLiteral("unexpected failure: an unknown exception"));
    QCOMPARE(QString::fromUtf8(Exports::Description()), QStringLiteral("Fake board"));
    // Clearing throws makes the same board succeed again, so a failure does not replace the board.
    theBoard->throws = false;
    QCOMPARE(Exports::VendorIORequest(0xDC, 0x4A, 0, 1, 2, &byte), int16_t(0));

    // A board that can't be made fails every call; there is no failure to tell.
    using Unmade = board::Exports<UnmadeLibrary>;
    QCOMPARE(Unmade::LoadFirmWare("x.hex"), FakeLibrary::kDownloadFailed);
    QCOMPARE(Unmade::VendorIORequest(0xDC, 0x4A, 0, 1, 2, &byte), FakeLibrary::kRequestFailed);
    QCOMPARE(QString::fromUtf8(Unmade::Description()), QStringLiteral("Fake board"));
    QCOMPARE(QString::fromUtf8(Unmade::LastError()), QString());
}

void BoardKitTest::exportsWithoutOptionalParts() {
    using Plain = board::Exports<PlainLibrary>;
    QCOMPARE(Plain::LoadFirmWare("x.hex"), int16_t(0));
    uint8_t byte = 0;
    QCOMPARE(Plain::VendorIORequest(0xDC, 0x4A, 0, 1, 2, &byte), PlainLibrary::kRequestFailed);
}

// One thread parks inside the board with kHold. A second call must not finish, nor enter the
// board, until the first is let go.
void BoardKitTest::exportsHoldOneLock() {
    Exports::LoadFirmWare("x.hex");
    QVERIFY(theBoard);
    FakeBoard& board = *theBoard;
    board.hold = true;
    uint8_t first[2] = {};
    std::thread holder([&] { Exports::VendorIORequest(FakeBoard::kHold, 0x4A, 0, 1, 2, first); });
    while (!board.holding)
        std::this_thread::yield();
    // A second call waits for the first to end, however long that takes.
    std::atomic<bool> secondDone{false};
    std::thread second([&] {
        uint8_t bytes[2] = {};
        Exports::VendorIORequest(0xDC, 0x4A, 0, 1, 2, bytes);
        secondDone = true;
    });
    // The wait is bounded by 200 yields, so a second call that is correctly held back does not
    // hang the test; doneWhileHeld samples it before the release.
    for (int i = 0; i < 200 && !secondDone; ++i)
        std::this_thread::yield();
    const bool doneWhileHeld = secondDone;
    // hold must be cleared before the joins: the holder spins until then, and joining first would
    // never return.
    board.hold = false;
    holder.join();
    second.join();
    QVERIFY(!doneWhileHeld);
    QVERIFY(!board.overlapped);
    QVERIFY(secondDone);
}

// No application object is made, since these tests need no event loop.
QTEST_APPLESS_MAIN(BoardKitTest)
#include "test_board_kit.moc"
