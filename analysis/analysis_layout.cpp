/*
 * Writes an arrangement of the analysis window as JSON and reads it back. toJson leaves out what
 * is unset, and fromJson takes what is absent as unset, so the two agree without placeholders.
 * Times pass through nanos and nanosOf as decimal strings. Text that is no layout throws
 * OrvikError, before a caller has anything to apply.
 */
#include "analysis/analysis_layout.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "common/orvik_error.h"

namespace {

constexpr int formatVersion = 1;

// Nanoseconds as a string: a JSON number is a double and would lose them.
QJsonValue nanos(std::int64_t value) {
    return QString::number(value);
}

// A value that is missing or not a string counts as no time and gives nullopt. A string must parse
// as a whole number: "1500" does, while "1.5" throws and so refuses the whole layout.
std::optional<std::int64_t> nanosOf(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    bool ok = false;
    const qlonglong n = value.toString().toLongLong(&ok);
    if (!ok) throw OrvikError("the layout holds a time that is not a whole number of nanoseconds");
    return std::int64_t(n);
}

}  // namespace

QByteArray AnalysisLayout::toJson() const {
    QJsonArray panelArray;
    for (const LayoutPanel& panel : panels) {
        QJsonArray channelArray;
        for (const LayoutChannel& channel : panel.channels) {
            QJsonObject c{{"name", channel.name}, {"unit", channel.unit}};
            // The flags are written only when set; fromJson reads an absent one as false.
            if (channel.hidden) c["hidden"] = true;
            if (channel.bits) c["bits"] = true;
            channelArray.append(c);
        }
        panelArray.append(QJsonObject{{"title", panel.title}, {"channels", channelArray}});
    }
    QJsonObject root{{"orvikAnalysisLayout", formatVersion}, {"panels", panelArray}, {"derived", derived}};
    if (!timeAxis.isEmpty()) root["timeAxis"] = timeAxis;
    if (range) root["range"] = QJsonObject{{"from", nanos(range->from)}, {"to", nanos(range->to)}};
    QJsonObject cursors;
    if (fixedCursor) cursors["fixed"] = nanos(*fixedCursor);
    if (followingCursor) cursors["following"] = nanos(*followingCursor);
    if (!cursors.isEmpty()) root["cursors"] = cursors;
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

AnalysisLayout AnalysisLayout::fromJson(const QByteArray& text) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (document.isNull())
        throw OrvikError("the layout is not JSON: " + error.errorString().toStdString());
    const QJsonObject root = document.object();
    if (!root.contains("orvikAnalysisLayout") || !root["panels"].isArray())
        throw OrvikError("the file is not a layout of the analysis window");
    if (root["orvikAnalysisLayout"].toInt() > formatVersion)
        throw OrvikError("the layout was written by a newer version of the program");
    AnalysisLayout layout;
    for (const QJsonValue& p : root["panels"].toArray()) {
        LayoutPanel panel;
        panel.title = p["title"].toString();
        for (const QJsonValue& c : p["channels"].toArray()) {
            const QString name = c["name"].toString();
            // An entry without a name could not be matched to a channel, so it is left out.
            if (name.isEmpty()) continue;
            panel.channels.push_back({name, c["unit"].toString(), c["hidden"].toBool(), c["bits"].toBool()});
        }
        layout.panels.push_back(std::move(panel));
    }
    const QJsonObject range = root["range"].toObject();
    const auto from = nanosOf(range["from"]), to = nanosOf(range["to"]);
    // A range needs both ends, with from before to. Otherwise range stays empty, and the window
    // shows the whole recording when it applies the layout.
    if (from && to && *from < *to) layout.range = TimeSpan{*from, *to};
    const QJsonObject cursors = root["cursors"].toObject();
    layout.fixedCursor = nanosOf(cursors["fixed"]);
    layout.followingCursor = nanosOf(cursors["following"]);
    layout.timeAxis = root["timeAxis"].toString();
    layout.derived = root["derived"].toArray();
    return layout;
}
