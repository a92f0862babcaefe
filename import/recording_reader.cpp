#include "import/recording_reader.h"

#include <algorithm>
#include <memory>
#include <set>

#include "common/natural_order.h"
#include "common/orvik_error.h"
#include "common/parallel.h"
#include "import/column_check.h"
#include "import/recording_walk.h"
#include "import/stream_sources.h"

using namespace recording_read;

// Half of physical memory: the viewer's plot, models and exports, and whatever else runs on the
// machine, need the other half, and the reckoning leaves out what finish() marks per row for each
// time base that lacks some rows (a few bytes per value once a dozen channels share no stamps).
// Past physical memory the machine would swap for hours rather than fail.
Recording readRecording(const std::string& path, const ReadProgress& progress, std::uint64_t memoryBudget,
                        const ReadVisit& visit) {
    return Walker(path, progress, memoryBudget, visit).run();
}

// Values of a recording small enough to merge on one thread.
constexpr std::uint64_t smallRecordingValues = std::uint64_t(1) << 22;

struct RecordingStream::State {
    State(const std::string& path, const ReadProgress& progress, std::uint64_t budget, const ReadVisit& visit)
        : walker(path, progress, budget, visit) {}
    Walker walker;
    std::vector<DatasetSource> sources;
    Recording contents;
    std::vector<std::string> columns;
    std::uint64_t values = 0;
    // Values before the place the merge started from, and the merge's channels.
    std::uint64_t done = 0;
    std::vector<const CountedChannel*> counted;
    std::vector<std::unique_ptr<SignatureMatch>> matches;  // of the columns that share stamps
    std::unique_ptr<StreamMerge> merge;
    std::string check;  // what the pass over the records found, in byte form
    // How the merge is made: each column's leader, datasets, and values when held sorted.
    std::vector<std::size_t> follows;
    std::vector<std::vector<const DatasetSource*>> mine;
    std::vector<std::shared_ptr<const SortedColumn>> sorted;
    ContextMarks contextMarks;  // kept from one read from a place to the next
    bool fromStart = false;     // the merge from the start is still to be made

    StreamMerge& merged() {
        if (fromStart) start(std::vector<std::uint64_t>(follows.size(), 0));
        return *merge;
    }

    // A merge whose column c starts after its first positions[c] values.
    void start(const std::vector<std::uint64_t>& positions, std::uint64_t rows = 0) {
        fromStart = false;
        const std::size_t n = follows.size();
        matches.clear();
        counted.clear();
        std::vector<std::vector<SignatureMatch*>> leaderMatches(n);
        std::vector<SignatureMatch*> followerMatch(n, nullptr);
        for (std::size_t c = 0; c < n; ++c) {
            if (follows[c] == c) continue;
            matches.push_back(std::make_unique<SignatureMatch>());
            leaderMatches[follows[c]].push_back(matches.back().get());
            followerMatch[c] = matches.back().get();
        }
        std::vector<std::unique_ptr<ChannelStream>> channels;
        for (std::size_t c = 0; c < n; ++c) {
            std::unique_ptr<ChannelStream> channel;
            if (follows[c] != c)
                channel = std::make_unique<SourceChannel>(
                    walker, mine[c], false, std::vector<SignatureMatch*>{followerMatch[c]}, positions[c], rows,
                    &contextMarks);
            else if (sorted[c])
                channel = std::make_unique<SortedSlice>(sorted[c], positions[c]);
            else
                channel =
                    std::make_unique<SourceChannel>(walker, mine[c], true, leaderMatches[c], positions[c], rows,
                                                    &contextMarks);
            auto count = std::make_unique<CountedChannel>(std::move(channel));
            counted.push_back(count.get());
            channels.push_back(std::move(count));
        }
        done = 0;
        for (std::uint64_t p : positions) done += p;
        // The merge's windows run on half the cores (the other half format what it gives, in the
        // caller), up to eight (each thread's stack counts against the reader's memory limit);
        // on two cores or fewer it runs on this thread alone, as the records are read.
        MergeOptions options;
        options.threads = std::max(1u, std::min(8u, usableCores() / 2));
        // A read of a few pages from a place, or a small recording, is merged sooner than threads
        // are started.
        if ((rows > 0 && rows <= 65536) || values <= smallRecordingValues) options.threads = 1;
        merge = std::make_unique<StreamMerge>(std::move(channels), follows, options);
    }
};

RecordingStream::RecordingStream(const std::string& path, const ReadProgress& progress,
                                 std::uint64_t memoryBudget, const ReadVisit& visit, bool rows,
                                 const std::string* knownCheck)
    : state_(std::make_unique<State>(path, progress, memoryBudget, visit)) {
    State& st = *state_;
    st.walker.keepSources(st.sources);
    st.contents = st.walker.run();
    st.walker.summarizeInto(st.contents.channelSummaries);

    // One pass over every record: each column's values, and whether they come in order; or what
    // such a pass found before, given back.
    ColumnCheck check;
    if (knownCheck) {
        check = ColumnCheck::fromBytes(*knownCheck);
        // Every column names a dataset of the file as it is now, and every dataset a column.
        std::set<std::string> named;
        for (const DatasetSource& source : st.sources) named.insert(source.column);
        for (const auto& [name, column] : check.columns)
            if (!named.count(name)) throw OrvikError("the recording has changed since it was indexed", path);
        for (const std::string& name : named)
            if (!check.columns.count(name))
                throw OrvikError("the recording has changed since it was indexed", path);
    } else {
        std::uint64_t records = 0, read = 0;
        for (const DatasetSource& source : st.sources) records += source.records;
        for (const DatasetSource& source : st.sources) {
            st.walker.checkCancel(0.8 * double(read) / double(std::max<std::uint64_t>(records, 1)));
            // The check takes no samples: of a dataset read as the file's bytes, only the stamps.
            if (source.rawFile >= 0)
                st.walker.readStampsAt(source, check);
            else
                st.walker.readSourceAt(source, check);
            read += source.records;
        }
    }
    st.check = check.bytes();
    // Every record has been read once: what cannot be read has failed by now.
    if (!rows) {
        st.merge = std::make_unique<StreamMerge>(std::vector<std::unique_ptr<ChannelStream>>());
        return;
    }
    // The table's column order: each name placed by natural order as its first value arrives.
    for (const std::string& name : check.firstSeen)
        st.columns.insert(
            st.columns.begin() + static_cast<std::ptrdiff_t>(naturalLowerBound(st.columns, name)), name);

    // Columns whose records carry the same stamps (aligned channels) share them: the first one
    // orders the rows, the others follow it with their values alone, their records checked
    // against its records as they are read.
    std::vector<std::size_t> follows(st.columns.size());
    for (std::size_t c = 0; c < st.columns.size(); ++c) {
        follows[c] = c;
        const ColumnCheck::Column& me = check.columns.at(st.columns[c]);
        if (!me.inOrder) continue;
        for (std::size_t l = 0; l < c; ++l) {
            const ColumnCheck::Column& leader = check.columns.at(st.columns[l]);
            if (follows[l] != l || !leader.inOrder || leader.values != me.values ||
                leader.records != me.records || leader.signatures != me.signatures)
                continue;
            follows[c] = l;
            break;
        }
    }

    st.follows = std::move(follows);
    st.sorted.resize(st.columns.size());
    st.mine.resize(st.columns.size());
    for (std::size_t c = 0; c < st.columns.size(); ++c) {
        const std::string& name = st.columns[c];
        const ColumnCheck::Column& column = check.columns.at(name);
        st.values += column.values;
        for (const DatasetSource& source : st.sources)
            if (source.column == name) st.mine[c].push_back(&source);
        if (st.follows[c] == c && !column.inOrder) {
            // Out of order: held whole, sorted once, for every read from any place.
            std::vector<SampleRow> times;
            std::vector<float> values;
            StretchSink sink(times, values, true, {});
            for (const DatasetSource* source : st.mine[c]) st.walker.readSourceAt(*source, sink, false);
            SortedChannel sorting(std::move(times), std::move(values));
            auto sorted = std::make_shared<SortedColumn>();
            ChannelStretch stretch;
            while (sorting.next(stretch)) {
                sorted->times.insert(sorted->times.end(), stretch.times, stretch.times + stretch.count);
                sorted->values.insert(sorted->values.end(), stretch.values, stretch.values + stretch.count);
            }
            st.sorted[c] = std::move(sorted);
        }
    }
    // A recording opened again (its check known) is read from places: its merge from the start
    // is made when rows are first asked for without a place, not to be thrown away by the first
    // seek (making it reads the first records of every column).
    if (knownCheck)
        st.fromStart = true;
    else
        st.start(std::vector<std::uint64_t>(st.columns.size(), 0));
}

RecordingStream::~RecordingStream() = default;

const RecordingContents& RecordingStream::contents() const {
    return state_->contents;
}

const std::vector<std::string>& RecordingStream::columns() const {
    return state_->columns;
}

std::uint64_t RecordingStream::values() const {
    return state_->values;
}

const std::string& RecordingStream::check() const {
    return state_->check;
}

std::uint64_t RecordingStream::valuesDone() const {
    std::uint64_t done = state_->done;
    for (const CountedChannel* c : state_->counted) done += c->done();
    return done;
}

void RecordingStream::seek(const std::vector<std::uint64_t>& positions, std::uint64_t rows) {
    if (positions.size() != state_->columns.size())
        throw OrvikError("a read from a place names every column");
    state_->start(positions, rows);
}

bool RecordingStream::next(RowBlock& block, std::size_t maxRows) {
    if (state_->merged().next(block, maxRows)) return true;
    checkEnd();
    return false;
}

std::size_t RecordingStream::next(const RowTarget& target, std::size_t maxRows) {
    const std::size_t rows = state_->merged().next(target, maxRows);
    if (rows == 0) checkEnd();
    return rows;
}

// At the end of the rows every follower has matched its leader record for record.
void RecordingStream::checkEnd() const {
    for (const auto& match : state_->matches)
        if (!match->balanced())
            throw OrvikError("two columns that share their time stamps differ in their records");
}