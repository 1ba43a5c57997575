/*
 * Builds a small dialog-style window showing a fixed connecting message, then the board
 * description when one is given, then a status line. setAttempt rewrites only that status line, so
 * callers can update it after each try while the window stays up.
 */
#include "ui/StartupNotice.h"

#include "core/Session.h"
#include "ui/Artwork.h"
#include "ui/frmMain.h"

#include <QVBoxLayout>

namespace kt {

StartupNotice::StartupNotice(const QString& board, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowTitleHint), attempt_(new QLabel(this)) {
    setObjectName(QStringLiteral("StartupNotice"));
    setWindowTitle(QString::fromLatin1(kProgramTitle));
    setWindowIcon(QIcon(QPixmap::fromImage(WindowIcon())));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 18);
    layout->addWidget(new QLabel(QStringLiteral("Connecting to the evaluation board..."), this));
    if (!board.isEmpty()) {
        auto* description = new QLabel(board, this);
        description->setObjectName(QStringLiteral("boardDescription"));
        // Plain text, so a description holding markup-like characters is shown as written.
        description->setTextFormat(Qt::PlainText);
        layout->addWidget(description);
    }
    layout->addWidget(attempt_);
    attempt_->setText(QStringLiteral("Loading the firmware"));
    setMinimumWidth(300);
}

void StartupNotice::setAttempt(int attempt) {
    // Attempt 2 with Session::OpenAttempts() returning 5 reads "Attempt 2 of 5".
    attempt_->setText(QStringLiteral("Attempt %1 of %2").arg(attempt).arg(Session::OpenAttempts()));
}

} // namespace kt
