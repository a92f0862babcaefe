// The dock that tells what the recording holds for the channel chosen in the structure tree. It
// appears when a channel group becomes the current tree item; the attribute table is untouched.
#pragma once

#include <QDockWidget>

#include "import/channel_summary.h"

class QLabel;
class QMainWindow;

class ChannelSummaryPane : public QDockWidget {
    Q_OBJECT
public:
    // Docked on the left of window, hidden until a channel is chosen.
    explicit ChannelSummaryPane(QMainWindow& window);

    // Shows the summary of the channel group at path (empty: no channel is current) among
    // summaries; a pane that appears takes a narrow column.
    void showChannel(const std::string& path, const std::vector<ChannelSummary>& summaries);

    // Shows the summary of a channel, and the pane unless the user closed it; null shows a hint
    // in a pane already shown.
    void showSummary(const ChannelSummary* summary);
    // The pane shows again with the next channel, although the user closed it.
    void reopen() { closedByUser_ = false; }
    bool closedByUser() const { return closedByUser_; }
    const std::vector<SummaryLine>& lines() const { return lines_; }
    QLabel& text() const { return *text_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool closedByUser_ = false;
    QLabel* text_;
    std::vector<SummaryLine> lines_;
};
