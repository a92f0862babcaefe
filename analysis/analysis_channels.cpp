/*
 * Builds the list of channels a recording offers and serves it to Qt views. recordingChannels
 * turns each column of the row source into an entry with kind, unit and colour; ChannelListModel
 * holds the entries and answers the views from them; ChannelFilterModel lies on top and passes the
 * rows whose name channelMatches accepts. A drag leaves the model as names joined by newlines
 * under channelMimeType, and channelNamesIn reads them back at the drop. Changes to the list go
 * through the model's methods, which send the notices that views and filter depend on.
 */
#include "analysis/analysis_channels.h"

#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <cmath>
#include <set>

#include "import/open_recording.h"

namespace {

// Strong, distinct hues that read on white, then darker shades of them.
const char* const palette[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b",
                               "#e377c2", "#17becf", "#7f7f7f", "#bcbd22", "#393b79", "#843c39",
                               "#637939", "#7b4173", "#b15928", "#005f73"};
constexpr int paletteSize = int(sizeof palette / sizeof palette[0]);

QString kindText(ChannelKind kind) {
    switch (kind) {
        case ChannelKind::ColdJunction: return ChannelListModel::tr("CJC");
        case ChannelKind::Digital: return ChannelListModel::tr("digital");
        case ChannelKind::Analog: break;
    }
    return ChannelListModel::tr("analog");
}

QPixmap swatch(const QColor& colour) {
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.fillRect(1, 1, 10, 10, colour);
    return pixmap;
}

}  // namespace

const char* const channelMimeType = "application/x-orvik-channels";

// The 16 palette entries serve k = 0 to 15. For k = 16 the sum is 16 * 137.508 + 15 = 2215.128,
// which leaves 55.128 after six full turns, so the hue is 55; the lightness is 85 + 20 * (16 % 3)
// = 105.
QColor channelColour(int k) {
    if (k >= 0 && k < paletteSize) return QColor(palette[k]);
    // Past the palette, hues a golden angle apart at a dark, saturated shade: every channel of a
    // large recording keeps a colour of its own that still reads on white.
    const int hue = int(std::fmod(double(std::max(k, 0)) * 137.508 + 15.0, 360.0));
    return QColor::fromHsl(hue, 190, 85 + 20 * (k % 3));
}

QString unitLabel(const QString& unit) {
    return unit.isEmpty() ? ChannelListModel::tr("(no unit)") : unit;
}

std::vector<AnalysisChannel> recordingChannels(const OpenRecording& recording) {
    const std::vector<std::string>& names = recording.rows->channelNames();
    const std::vector<ChannelKind> kinds = channelKinds(names, recording.contents.channelSummaries);
    std::vector<AnalysisChannel> out;
    out.reserve(names.size());
    for (std::size_t c = 0; c < names.size(); ++c) {
        AnalysisChannel channel;
        channel.name = QString::fromStdString(names[c]);
        channel.kind = kinds[c];
        channel.column = int(c);
        channel.colour = channelColour(int(c));
        if (channel.kind == ChannelKind::ColdJunction) {
            // The reading of the terminal block's temperature sensor.
            channel.unit = QString::fromUtf8("\u00b0C");
        } else {
            // The first summary with the column's name decides: the search ends there whether or
            // not it carries a Units attribute. An attribute marked with an error is passed over,
            // which leaves the unit empty.
            for (const ChannelSummary& summary : recording.contents.channelSummaries) {
                if (summary.channelName != names[c]) continue;
                if (const GroupAttributes* attributes = recording.contents.findAttributes(summary.path))
                    for (const AttributeText& a : attributes->attributes)
                        if (a.name == "Units" && !a.error) channel.unit = QString::fromStdString(a.text).trimmed();
                break;
            }
        }
        out.push_back(std::move(channel));
    }
    return out;
}

bool channelMatches(const QString& pattern, const QString& name) {
    const QString p = pattern.trimmed();
    if (p.isEmpty()) return true;
    // The pattern "ch*" must fit the whole name, so it passes "ch1" but not "2!ch1", while plain
    // "ch" finds both. A glob that gives no valid expression passes no name.
    if (p.contains(QRegularExpression("[*?\\[]"))) {
        const QRegularExpression glob(QRegularExpression::wildcardToRegularExpression(p),
                                      QRegularExpression::CaseInsensitiveOption);
        return glob.isValid() && glob.match(name).hasMatch();
    }
    return name.contains(p, Qt::CaseInsensitive);
}

// Empty lines are dropped, so an empty payload gives an empty list. A name must not hold a
// newline, or it would come back as two.
QStringList channelNamesIn(const QMimeData& mime) {
    if (!mime.hasFormat(channelMimeType)) return {};
    return QString::fromUtf8(mime.data(channelMimeType)).split('\n', Qt::SkipEmptyParts);
}

// The reset makes views and filter forget every index they hold. Pointers got from find or
// channels() end here too.
void ChannelListModel::setChannels(std::vector<AnalysisChannel> channels) {
    beginResetModel();
    channels_ = std::move(channels);
    endResetModel();
}

// The new row's number is the size before the push. The vector may move as it grows, so no pointer
// into it may be held across the call.
void ChannelListModel::addChannel(AnalysisChannel channel) {
    beginInsertRows({}, int(channels_.size()), int(channels_.size()));
    channels_.push_back(std::move(channel));
    endInsertRows();
}

// A bad i throws std::out_of_range here, whereas removeChannel ignores one.
void ChannelListModel::setChannel(int i, AnalysisChannel channel) {
    channels_.at(std::size_t(i)) = std::move(channel);
    emit dataChanged(index(i, 0), index(i, ColumnCount - 1));
}

void ChannelListModel::removeChannel(int i) {
    if (i < 0 || std::size_t(i) >= channels_.size()) return;
    beginRemoveRows({}, i, i);
    channels_.erase(channels_.begin() + i);
    endRemoveRows();
}

// The comparison is exact, case included, and the first match wins. The result points into
// channels_, which lets a caller get the entry's index by subtracting channels().data().
const AnalysisChannel* ChannelListModel::find(const QString& name) const {
    for (const AnalysisChannel& c : channels_)
        if (c.name == name) return &c;
    return nullptr;
}

// A valid parent is an entry of this flat list and has no children.
int ChannelListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(channels_.size());
}

int ChannelListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ChannelListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(channels_.size())) return {};
    const AnalysisChannel& c = channels_[std::size_t(index.row())];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
            case Name: return c.name;
            case Kind: return kindText(c.kind);
            case Unit: return c.unit;
            default: return {};
        }
    }
    if (role == Qt::DecorationRole && index.column() == Name) return swatch(c.colour);
    if (role == Qt::ToolTipRole)
        return tr("%1: %2, %3").arg(c.name, kindText(c.kind), unitLabel(c.unit));
    return {};
}

QVariant ChannelListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case Name: return tr("Channel");
        case Kind: return tr("Kind");
        case Unit: return tr("Unit");
        default: return {};
    }
}

Qt::ItemFlags ChannelListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList ChannelListModel::mimeTypes() const {
    return {channelMimeType};
}

// A selected row arrives as one index per column; the set reduces these to one per row and puts
// the names in list order, whatever the order of selection. The names go along as plain text as
// well, for targets that take only text.
QMimeData* ChannelListModel::mimeData(const QModelIndexList& indexes) const {
    std::set<int> rows;
    for (const QModelIndex& i : indexes)
        if (i.isValid()) rows.insert(i.row());
    QStringList names;
    for (const int r : rows) names << channels_[std::size_t(r)].name;
    auto* mime = new QMimeData;
    mime->setData(channelMimeType, names.join('\n').toUtf8());
    mime->setText(names.join('\n'));
    return mime;
}

void ChannelFilterModel::setPattern(const QString& pattern) {
    pattern_ = pattern;
    invalidateFilter();
}

bool ChannelFilterModel::filterAcceptsRow(int row, const QModelIndex& parent) const {
    const QModelIndex name = sourceModel()->index(row, ChannelListModel::Name, parent);
    return channelMatches(pattern_, sourceModel()->data(name, Qt::DisplayRole).toString());
}
