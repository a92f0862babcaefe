// The channels the analysis window offers: every column of the recording with its kind, unit and
// colour, as a model the channel list shows through a filter and drags from. A channel's colour
// belongs to the channel (its column), so it is the same in every panel and every plot order.
// The list holds plain entries: a computed channel is one more entry.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>
#include <vector>

#include "import/channel_kind.h"

class QMimeData;
struct OpenRecording;

struct AnalysisChannel {
    QString name;
    ChannelKind kind = ChannelKind::Analog;
    QString unit;  // as the channel's Units attribute gives it; empty when it has none
    QColor colour;
    int column = -1;  // the row source's column it reads
};

// The k-th colour of a palette that reads on white (strong hues first, no pale ones).
QColor channelColour(int k);
// The text an axis of the unit is labelled with.
QString unitLabel(const QString& unit);
// Every column of the recording's row source, in table order, coloured by its column.
std::vector<AnalysisChannel> recordingChannels(const OpenRecording& recording);

// Whether name passes the filter pattern: a glob (it holds *, ? or [) matching the whole name, or
// else a substring; case is ignored, and an empty pattern passes every name.
bool channelMatches(const QString& pattern, const QString& name);

// What a drag of channels carries: their names, one per line.
extern const char* const channelMimeType;
QStringList channelNamesIn(const QMimeData& mime);

class ChannelListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Name, Kind, Unit, ColumnCount };
    explicit ChannelListModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    void setChannels(std::vector<AnalysisChannel> channels);
    // One more channel at the end (a computed one).
    void addChannel(AnalysisChannel channel);
    // Replaces entry i (a computed channel edited), or takes it out of the list.
    void setChannel(int i, AnalysisChannel channel);
    void removeChannel(int i);
    const std::vector<AnalysisChannel>& channels() const { return channels_; }
    // The channel of that name; null when there is none.
    const AnalysisChannel* find(const QString& name) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

private:
    std::vector<AnalysisChannel> channels_;
};

// The channel list as the filter box narrows it.
class ChannelFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit ChannelFilterModel(QObject* parent = nullptr) : QSortFilterProxyModel(parent) {}
    void setPattern(const QString& pattern);
    const QString& pattern() const { return pattern_; }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override;

private:
    QString pattern_;
};
