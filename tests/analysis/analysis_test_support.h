// Recordings for the analysis window's tests: a table with a unit per channel, made in memory as
// an import would hand it over, and a shown window on it.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "analysis/analysis_window.h"
#include "common/user_dialogs.h"
#include "import/open_recording.h"
#include "table/sample_table.h"
#include "tests/fake_dialogs.h"

// The recording of table whose channels have the given units (none for those not named); every
// channel sampled at rate per second.
std::shared_ptr<OpenRecording> recordingOf(SampleTable table, const std::map<std::string, std::string>& units,
                                           double rate = 1);

// An analysis window, shown at a fixed size, with dialogs that answer from shared.
struct AnalysisFixture {
    FakeDialogs::Shared shared;
    std::unique_ptr<UserDialogs> dialogs;
    std::unique_ptr<AnalysisWindow> window;
    explicit AnalysisFixture(std::shared_ptr<const OpenRecording> recording);
    AnalysisWindow& operator*() { return *window; }
    AnalysisWindow* operator->() { return window.get(); }
};

// The point in plot coordinates at the middle of panel p.
QPoint panelCentre(const AnalysisWindow& window, int p);
