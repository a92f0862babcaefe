// The channel summary as the window shows it: label and text pairs, one per line, worded for a
// reader of the recording. No widget involved.
#pragma once

#include <QString>
#include <vector>

#include "import/recording_reader.h"

struct SummaryLine {
    QString label;
    QString text;
    bool operator==(const SummaryLine& o) const { return label == o.label && text == o.text; }
};

std::vector<SummaryLine> channelSummaryLines(const ChannelSummary& summary);

// The summary of the channel group at path ("/group/channel"), or null.
const ChannelSummary* findChannelSummary(const std::vector<ChannelSummary>& summaries,
                                         const std::string& path);
