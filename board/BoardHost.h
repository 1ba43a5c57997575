#pragma once
// The road to a board library through the board host (boardhost/): a process of the library's
// own bitness that loads it and answers the contract's calls over a pipe (board/HostProtocol.h).
// The program takes it for a library that it can't load itself (the maker's 32-bit DLL in the
// 64-bit program), or when asked to; the rest of the program sees a BoardLibrary as any other.
//
// The host starts at the first call. A host that can't be started, a library it can't use, a
// host that ends in the middle of a call (the library crashed it), or one that doesn't answer
// within its time, all fail that call as the library's own failure would (a negative download,
// a failed request), and BoardLastError tells why; the next call starts a new host.

#include "board/BoardLibrary.h"

#include <QString>

namespace kt {

// How long the host may take: to start and greet, to download the firmware, for any other call.
struct BoardHostTimes {
    int startMs = 60000;
    int firmwareMs = 120000;
    int callMs = 30000;
};

// The board library at `libraryPath` (a full path) through the host program at `hostPath`.
BoardLibrary HostedBoardLibrary(const QString& hostPath, const QString& libraryPath,
                                BoardHostTimes times = {});

// How a process ended, in words: "exit code 3", "killed by signal 9 (Killed)", "exit code
// 0xC0000005 (access violation)". `crashed`: it did not end by itself (Unix: the code is the
// signal's number).
QString ProcessEndText(bool crashed, int exitCode);

} // namespace kt
