#pragma once
// A saved log whose statistics are worked out by hand, for the reader, the summary and the
// viewer's tests.
//
// Two runs. The KT5820's, with the wall clock, every half second: 29 31 33 27 9 27, limits 30
// and 10. Mean 156 / 6 = 26; squares of the deviations 9+25+49+1+289+1 = 374, / 5 = 74.8,
// standard deviation 8.649. Above THIGH from 0.5 to 1.5 s, below TLOW from 2 to 2.5 s; raised
// at 0.5 s and at 2 s. The KT5821's: 20.5 and 21.5, mean 21, deviation √0.5 = 0.707.

#include <QByteArray>

namespace kt::test {

inline const QByteArray kHandWorkedLog = "\r\nKT5820 Log File,\r\n\r\nTime,Temp \xB0"
                                         "C,T High \xB0"
                                         "C,T Low \xB0"
                                         "C,Date Time\r\n"
                                         "0, 29, 30, 10,2026-12-13T14:00:00.000+01:00,\r\n"
                                         ".5, 31, 30, 10,2026-12-13T14:00:00.500+01:00,\r\n"
                                         "1, 33, 30, 10,2026-12-13T14:00:01.000+01:00,\r\n"
                                         "1.5, 27, 30, 10,2026-12-13T14:00:01.500+01:00,\r\n"
                                         "2, 9, 30, 10,2026-12-13T14:00:02.000+01:00,\r\n"
                                         "2.5, 27, 30, 10,2026-12-13T14:00:02.500+01:00,\r\n"
                                         "\r\nKT5821 Log File,\r\n\r\nTime,Temp \xB0"
                                         "C\r\n"
                                         "0, 20.5,\r\n"
                                         ".25, 21.5,\r\n";

} // namespace kt::test
