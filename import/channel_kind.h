// What a table column measures, as the recording's layout tells: an analog input, a cold-junction
// reading (the "_CJC" column a channel's context records fill) or a digital input (a channel
// whose name contains "DIO", stored unscaled). The plot can give each kind a panel of its own.
#pragma once

#include <string>
#include <vector>

#include "import/recording.h"

enum class ChannelKind { Analog, ColdJunction, Digital };

// The kind of each column name. A name ending in "_CJC" is a cold-junction column when a channel
// of that name less the suffix has cold-junction readings; without summaries (a table not read
// from a recording) the suffix alone decides.
std::vector<ChannelKind> channelKinds(const std::vector<std::string>& columns,
                                      const std::vector<ChannelSummary>& summaries);
