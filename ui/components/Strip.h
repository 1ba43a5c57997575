#pragma once
// A strip chart of named, coloured channels against the time of day, that keeps every sample
// of a run of days and draws each frame at about the same cost.

#include <QColor>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

namespace kt {

class Strip : public QWidget {
    Q_OBJECT
public:
    explicit Strip(QWidget* parent = nullptr);

    // Adds a channel; channels are numbered from 0 in the order added.
    void addChannel(const QString& name, const QColor& color);
    // Appends a value to a channel as its newest point, stamped with the time of the call.
    void AddSample(int16_t channel, double value);
    int16_t ResetSetting() const;
    // Setting it returns the view to following the newest samples.
    void setResetSetting(int16_t value);
    QString Caption() const;
    void setCaption(const QString& caption);
    bool Visible() const { return !isHidden(); }

    // Milliseconds since the epoch, local time of day on the axis; replaceable in tests.
    void setTimeSource(std::function<qint64()> now);
};

} // namespace kt
