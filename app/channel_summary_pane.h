// The dock that tells what the recording holds for the channel chosen in the structure tree. It
// appears when a channel group becomes the current tree item; the attribute table is untouched.
#pragma once

#include <QDockWidget>

#include "import/channel_summary.h"

class QLabel;

class ChannelSummaryPane : public QDockWidget {
    Q_OBJECT
public:
    explicit ChannelSummaryPane(QWidget* parent);

    // Shows the summary of a channel and the pane; null shows a hint in a pane already shown.
    void showSummary(const ChannelSummary* summary);
    const std::vector<SummaryLine>& lines() const { return lines_; }
    QLabel& text() const { return *text_; }

private:
    QLabel* text_;
    std::vector<SummaryLine> lines_;
};
