#pragma once
// How a board library makes the exports of the contract (board/UsbFunctions.h) from a board
// class. In one source file of the library:
//
//   namespace {
//   struct Library {
//       using Board = my::Board;
//       // Makes the board, at the first call into the library.
//       static std::unique_ptr<Board> Make();
//       // The results when the board can't answer: it could not be made, or it threw.
//       static constexpr int16_t kDownloadFailed = -1; // negative
//       static constexpr int16_t kRequestFailed = 1;   // not 0
//       // BoardDescription's text then; needed for the optional exports only.
//       static constexpr const char* kName = "My board";
//   };
//   } // namespace
//
//   KT_BOARD_EXPORTS(Library);          // the two functions and the two optional ones
//   KT_BOARD_CONTRACT_EXPORTS(Library); // or the two functions alone
//
// The board answers LoadFirmWare and VendorIORequest with the contract's parameters; for the
// optional exports it also has Description() (text or std::string) and Failures() (its
// FailureLog, where it keeps the reason of its last failure).
//
// Every call holds the library's one lock from its start to its end: the board is never entered
// by two threads at once, and a text it hands out stays valid until the next call. No exception
// leaves a call: it fails with the library's result for that, and the board's failure log, when
// there is one, keeps what went wrong.

#include "board/FailureLog.h"
#include "board/UsbFunctions.h"

#include <concepts>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

namespace kt::board {

template <class Board>
concept ContractBoard = requires(Board& board, const char* file, uint8_t* buffer) {
    { board.LoadFirmWare(file) } -> std::same_as<int16_t>;
    {
        board.VendorIORequest(int16_t{}, int32_t{}, int32_t{}, int16_t{}, int16_t{}, buffer)
        } -> std::same_as<int16_t>;
};

template <class Board>
concept DescribedBoard = ContractBoard<Board> && requires(Board& board) {
    board.Description();
    { board.Failures() } -> std::same_as<FailureLog&>;
};

template <class Library> class Exports {
  public:
    using Board = typename Library::Board;
    static_assert(ContractBoard<Board>, "a board answers LoadFirmWare and VendorIORequest");
    static_assert(Library::kDownloadFailed < 0, "a failed download is negative");
    static_assert(Library::kRequestFailed != 0, "a failed request is not 0");

    static int16_t LoadFirmWare(const char* firmwareFile) {
        return Call(Library::kDownloadFailed,
                    [&](Board& board) { return board.LoadFirmWare(firmwareFile); });
    }

    static int16_t VendorIORequest(int16_t requestCode, int32_t requestValue, int32_t requestIndex,
                                   int16_t direction, int16_t dataLength, uint8_t* dataBuffer) {
        return Call(Library::kRequestFailed, [&](Board& board) {
            return board.VendorIORequest(requestCode, requestValue, requestIndex, direction,
                                         dataLength, dataBuffer);
        });
    }

    static const char* Description() {
        static_assert(DescribedBoard<Board>, "a board describes itself and keeps its failures");
        return Call(static_cast<const char*>(Library::kName),
                    [](Board& board) { return Text(board.Description()); });
    }

    static const char* LastError() {
        static_assert(DescribedBoard<Board>, "a board describes itself and keeps its failures");
        return Call("", [](Board& board) { return board.Failures().Reason().c_str(); });
    }

  private:
    static const char* Text(const char* text) { return text; }
    static const char* Text(const std::string& text) { return text.c_str(); }

    static std::mutex& Lock() {
        static std::mutex mutex;
        return mutex;
    }

    // Null until the board has been made.
    static std::unique_ptr<Board>& Made() {
        static std::unique_ptr<Board> board;
        return board;
    }

    template <class Result, class Answer> static Result Call(Result failed, Answer answer) {
        try {
            const std::lock_guard lock(Lock());
            try {
                std::unique_ptr<Board>& board = Made();
                if (!board)
                    board = Library::Make();
                return answer(*board);
            } catch (const std::exception& error) {
                Unexpected(error.what());
            } catch (...) {
                Unexpected("an unknown exception");
            }
        } catch (...) {
        }
        return failed;
    }

    static void Unexpected(const char* what) {
        if constexpr (DescribedBoard<Board>) {
            if (Made())
                Made()->Failures().Fail(0, std::string("unexpected failure: ") + what);
        }
    }
};

} // namespace kt::board

#define KT_BOARD_CONTRACT_EXPORTS(Library)                                                         \
    extern "C" USBFUNCTIONS_EXPORT int16_t USBFUNCTIONS_CALL LoadFirmWare(                         \
        const char* FirmwareFile) {                                                                \
        return ::kt::board::Exports<Library>::LoadFirmWare(FirmwareFile);                          \
    }                                                                                              \
    extern "C" USBFUNCTIONS_EXPORT int16_t USBFUNCTIONS_CALL VendorIORequest(                      \
        int16_t RequestCode, int32_t RequestValue, int32_t RequestIndex, int16_t Direction,        \
        int16_t DataLength, uint8_t* DataBuffer) {                                                 \
        return ::kt::board::Exports<Library>::VendorIORequest(                                     \
            RequestCode, RequestValue, RequestIndex, Direction, DataLength, DataBuffer);           \
    }                                                                                              \
    /* The exports have exactly the types the program resolves them as. */                         \
    static_assert(std::is_same_v<decltype(&LoadFirmWare), LoadFirmWareFunction>);                  \
    static_assert(std::is_same_v<decltype(&VendorIORequest), VendorIORequestFunction>)

#define KT_BOARD_EXPORTS(Library)                                                                  \
    KT_BOARD_CONTRACT_EXPORTS(Library);                                                            \
    extern "C" USBFUNCTIONS_EXPORT const char* USBFUNCTIONS_CALL BoardDescription() {              \
        return ::kt::board::Exports<Library>::Description();                                       \
    }                                                                                              \
    extern "C" USBFUNCTIONS_EXPORT const char* USBFUNCTIONS_CALL BoardLastError() {                \
        return ::kt::board::Exports<Library>::LastError();                                         \
    }                                                                                              \
    static_assert(std::is_same_v<decltype(&BoardDescription), BoardDescriptionFunction>);          \
    static_assert(std::is_same_v<decltype(&BoardLastError), BoardLastErrorFunction>)
