/*
 * Trims the reason, then chops one final full stop unless two end it.
 */
#include "common/SystemReason.h"

namespace kt {

QString SystemReason(const QString& reason) {
    QString text = reason.trimmed();
    if (text.endsWith(QLatin1Char('.')) && !text.endsWith(QLatin1String("..")))
        text.chop(1);
    return text;
}

} // namespace kt
