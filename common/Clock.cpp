#include "common/Clock.h"

#include <QTime>

namespace kt {

double SystemSecondsSinceMidnight() {
    return QTime::currentTime().msecsSinceStartOfDay() / 1000.0;
}

} // namespace kt
