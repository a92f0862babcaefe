/*
 * Shows the summary of one chosen channel as a two-column table in a dock pane. showChannel looks
 * the channel up by path and showSummary renders it, bringing the pane up unless closeEvent has
 * noted that it was closed.
 */
#include "app/channel_summary_pane.h"

#include <QLabel>
#include <QMainWindow>
#include <QScrollArea>

ChannelSummaryPane::ChannelSummaryPane(QMainWindow& window) : QDockWidget(tr("Channel Summary"), &window) {
    setObjectName("channelSummaryDock");
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                QDockWidget::DockWidgetFloatable);
    text_ = new QLabel;
    text_->setObjectName("channelSummary");
    text_->setTextFormat(Qt::RichText);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text_->setMargin(6);
    text_->setWordWrap(true);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(text_);
    setWidget(scroll);
    window.addDockWidget(Qt::LeftDockWidgetArea, this);
    // Hiding sends no close event, so closedByUser_ stays unset and the first summary can still
    // show the pane.
    hide();
}

void ChannelSummaryPane::showChannel(const std::string& path, const std::vector<ChannelSummary>& summaries) {
    if (path.empty()) {
        showSummary(nullptr);
        return;
    }
    // Taken before showSummary, which may show the pane: only a pane that has just appeared is
    // resized, so a width set by the user survives later choices.
    const bool shown = isVisible();
    showSummary(findChannelSummary(summaries, path));
    // A pane that appears takes a narrow column, not the width its longest line asks for.
    auto* window = qobject_cast<QMainWindow*>(parentWidget());
    if (!shown && isVisible() && !isFloating() && window)
        window->resizeDocks({this}, {fontMetrics().averageCharWidth() * 44}, Qt::Horizontal);
}

void ChannelSummaryPane::showSummary(const ChannelSummary* summary) {
    if (!summary) {
        lines_.clear();
        text_->setText(tr("<i>Choose a channel in the tree to see what the recording holds for it.</i>"));
        return;
    }
    lines_ = channelSummaryLines(*summary);
    QString html = "<table cellspacing=\"0\" cellpadding=\"2\">";
    // Escaping comes before the replacement, or the <br> would itself be escaped. A text such as
    // "a  (b)" breaks into two lines at its double space.
    for (const SummaryLine& line : lines_)
        html += "<tr><td valign=\"top\"><b>" + line.label.toHtmlEscaped() + "</b></td><td>" +
                line.text.toHtmlEscaped().replace("  (", "<br>(") + "</td></tr>";
    html += "</table>";
    text_->setText(html);
    if (!closedByUser_) show();
}

// While the flag is set, showSummary still updates the text but leaves the pane closed.
void ChannelSummaryPane::closeEvent(QCloseEvent* event) {
    QDockWidget::closeEvent(event);
    closedByUser_ = true;
}
