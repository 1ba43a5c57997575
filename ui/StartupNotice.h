#pragma once
// The small notice shown while the board link opens, with the count of bus-enable attempts.

#include <QLabel>
#include <QWidget>

namespace kt {

class StartupNotice : public QWidget {
    Q_OBJECT
  public:
    // `board`: what the board library says it is; shown when not empty.
    explicit StartupNotice(const QString& board = {}, QWidget* parent = nullptr);
    // Shows the count of the attempt just made.
    void setAttempt(int attempt);
    QString attemptText() const { return attempt_->text(); }

  private:
    QLabel* attempt_;
};

} // namespace kt
