/*
 * Sorts column names into cold-junction, digital and analog, one result per column in the same
 * order. The cold-junction test comes first, so "DIO1_CJC" with readings is not digital.
 */
#include "import/channel_kind.h"

#include <set>

namespace {
const std::string cjcSuffix = "_CJC";

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

std::vector<ChannelKind> channelKinds(const std::vector<std::string>& columns,
                                      const std::vector<ChannelSummary>& summaries) {
    // Holds the full column names, suffix included, of channels with readings. A "_CJC" column
    // missing here falls through to the name test below.
    std::set<std::string> withReadings;
    for (const ChannelSummary& s : summaries)
        if (s.coldJunctionReadings > 0) withReadings.insert(s.channelName + cjcSuffix);
    std::vector<ChannelKind> kinds;
    kinds.reserve(columns.size());
    for (const std::string& name : columns) {
        const bool coldJunction =
            endsWith(name, cjcSuffix) && (summaries.empty() || withReadings.count(name) > 0);
        if (coldJunction)
            kinds.push_back(ChannelKind::ColdJunction);
        else if (name.find("DIO") != std::string::npos)
            kinds.push_back(ChannelKind::Digital);
        else
            kinds.push_back(ChannelKind::Analog);
    }
    return kinds;
}
