/*
 * Builds a recording in memory from a finished table and shows an analysis window on it.
 * recordingOf writes a summary and an attribute group per channel under one shared path, then
 * hands the table over as the row source. The fixture shows the window, lets pending events run
 * and replots, so panel rectangles are laid out before panelCentre reads them.
 */
#include "tests/analysis/analysis_test_support.h"

#include <qcustomplot.h>

#include <QApplication>
#include <algorithm>

std::shared_ptr<OpenRecording> recordingOf(SampleTable table, const std::map<std::string, std::string>& units,
                                           double rate) {
    auto recording = std::make_shared<OpenRecording>();
    recording->path = "fixture.h5";
    const std::vector<std::string>& names = table.channelNames();
    for (const std::string& name : names) {
        // A "_CJC" column of a channel holds that channel's cold-junction readings.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, "_CJC") == 0 &&
            std::find(names.begin(), names.end(), name.substr(0, name.size() - 4)) != names.end())
            continue;
        ChannelSummary summary;
        summary.path = "/Card 1/" + name;
        summary.channelName = name;
        summary.sampleRate = rate;
        // With "ch1" and "ch1_CJC" in the table only "ch1" gets a summary, marked as having one
        // reading; a "_CJC" column without its channel counts as a channel.
        if (std::find(names.begin(), names.end(), name + "_CJC") != names.end()) summary.coldJunctionReadings = 1;
        recording->contents.channelSummaries.push_back(summary);
        GroupAttributes attributes{summary.path, std::nullopt, {}};
        if (const auto u = units.find(name); u != units.end()) attributes.attributes.push_back({"Units", u->second, std::nullopt});
        recording->contents.attributes.push_back(attributes);
    }
    // Moved last, since the loop reads names, taken by reference from table.
    recording->rows = std::make_shared<RowSource>(std::move(table));
    return recording;
}

AnalysisFixture::AnalysisFixture(std::shared_ptr<const OpenRecording> recording)
    : dialogs(std::make_unique<FakeDialogs>(shared)),
      window(std::make_unique<AnalysisWindow>(std::move(recording), dialogs)) {
    // The unique_ptr owns the window, so closing it must not delete it as well.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->resize(1100, 700);
    window->show();
    QApplication::processEvents();
    window->plot().replot();
}

QPoint panelCentre(const AnalysisWindow& window, int p) {
    return window.panel(p).rect->rect().center();
}
