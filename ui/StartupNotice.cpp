#include "ui/StartupNotice.h"

#include "board/BoardLink.h"
#include "ui/Artwork.h"

#include <QVBoxLayout>

namespace kt {

StartupNotice::StartupNotice(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowTitleHint), attempt_(new QLabel(this)) {
    setObjectName(QStringLiteral("StartupNotice"));
    setWindowTitle(QString::fromLatin1(kProgramTitle));
    setWindowIcon(QIcon(QPixmap::fromImage(WindowIcon())));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 18);
    layout->addWidget(new QLabel(QStringLiteral("Connecting to the evaluation board..."), this));
    layout->addWidget(attempt_);
    attempt_->setText(QStringLiteral("Loading the firmware"));
    setMinimumWidth(300);
}

void StartupNotice::setAttempt(int attempt) {
    attempt_->setText(QStringLiteral("Attempt %1 of %2").arg(attempt).arg(kBusEnableAttempts));
}

} // namespace kt
