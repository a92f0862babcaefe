// An arrangement of the analysis window as a small JSON file: its panels and their channels by
// name (with the unit each had, whether hidden, whether shown bit by bit), the visible time range,
// the cursors, the time axis and any computed channels (kept as written). Times are whole
// nanoseconds since 1970, so a layout means the same on every time axis and on any recording.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

struct LayoutChannel {
    QString name;
    QString unit;
    bool hidden = false;
    bool bits = false;  // a digital channel shown one bit per lane
    bool operator==(const LayoutChannel& o) const {
        return name == o.name && unit == o.unit && hidden == o.hidden && bits == o.bits;
    }
};

struct LayoutPanel {
    QString title;
    std::vector<LayoutChannel> channels;
    bool operator==(const LayoutPanel& o) const { return title == o.title && channels == o.channels; }
};

struct TimeSpan {
    std::int64_t from = 0, to = 0;  // nanoseconds since 1970
    bool operator==(const TimeSpan& o) const { return from == o.from && to == o.to; }
};

struct AnalysisLayout {
    std::vector<LayoutPanel> panels;
    std::optional<TimeSpan> range;
    std::optional<std::int64_t> fixedCursor, followingCursor;  // nanoseconds since 1970
    QString timeAxis;  // "absolute", "relative" or "utc"
    QJsonArray derived;  // computed channels, as written

    QByteArray toJson() const;
    // Throws OrvikError when the text is not such a layout.
    static AnalysisLayout fromJson(const QByteArray& text);
};
