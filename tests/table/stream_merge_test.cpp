// The streaming merge against the sample table: the same rows, in the same order, with the same
// cells, on random mixes of channels (blocks at rates, stamps one by one, stamps out of order and
// repeated, nanoseconds of a second or more, more than 32 channels), on one thread and on several.
#include "table/stream_merge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "common/orvik_error.h"
#include "table/sample_table.h"

namespace {

// A channel whose samples are already in order, handed out in stretches of random lengths. With
// copies, each stretch is a copy in one of two buffers taken in turn, freed and made anew when its
// turn comes again: a stretch then holds until the call after the next one (keepsTwo), and a merge
// that read one later would read freed memory; such a channel is read ahead on the merge's threads.
class InOrderChannel : public ChannelStream {
public:
    InOrderChannel(std::vector<SampleRow> times, std::vector<float> values, unsigned seed, std::size_t longest = 7,
                   bool copies = false)
        : times_(std::move(times)), values_(std::move(values)), random_(seed), longest_(longest), copies_(copies) {}
    bool next(ChannelStretch& stretch) override {
        if (at_ >= times_.size()) return false;
        const std::size_t n = std::min<std::size_t>(times_.size() - at_, 1 + random_() % longest_);
        stretch = {times_.data() + at_, values_.data() + at_, n};
        if (copies_) {
            std::vector<SampleRow>& t = copiedTimes_[turn_];
            std::vector<float>& v = copiedValues_[turn_];
            turn_ ^= 1;
            t = std::vector<SampleRow>(stretch.times, stretch.times + n);
            v = std::vector<float>(stretch.values, stretch.values + n);
            stretch = {t.data(), v.data(), n};
        }
        at_ += n;
        return true;
    }
    bool keepsTwo() const override { return copies_; }
    // Each channel keeps its own copies: its next stretch can be read on any thread.
    bool nextAnywhere() const override { return copies_; }

private:
    std::vector<SampleRow> times_;
    std::vector<float> values_;
    std::mt19937 random_;
    std::size_t longest_;
    bool copies_;
    std::size_t at_ = 0;
    std::vector<SampleRow> copiedTimes_[2];
    std::vector<float> copiedValues_[2];
    int turn_ = 0;
};

bool before(const SampleRow& a, const SampleRow& b) {
    const auto x = nanosSinceEpoch(a), y = nanosSinceEpoch(b);
    return x != y ? x < y : a.seconds < b.seconds;
}

struct Channel {
    std::string name;
    std::vector<SampleRow> times;  // in the order they were added
    std::vector<float> values;
};

// One random recording: channels fed to the table as they come, and kept for the streams.
std::vector<Channel> randomChannels(std::mt19937& random, SampleTable& table, std::size_t count) {
    std::vector<Channel> channels(count);
    for (std::size_t c = 0; c < count; ++c) {
        Channel& ch = channels[c];
        ch.name = "ch" + std::to_string(c);
        const int kind = int(random() % 4);
        std::uint32_t s = 100 + random() % 3;
        std::uint32_t ns = kind == 3 ? 1000000000U + random() % 5 : random() % 1000;
        const double rate = (c % 3 == 0) ? 1000.0 : 1000.0 + double(random() % 3);
        for (int block = 0; block < 1 + int(random() % 4); ++block) {
            if (kind == 1) {
                // Stamps one by one, some repeated and out of order.
                for (int i = 0; i < 1 + int(random() % 6); ++i) {
                    const SampleRow t{s + std::uint32_t(random() % 2), std::uint32_t(random() % 3000000)};
                    const float v = float(random() % 1000);
                    table.addValue(t.seconds, t.nanoseconds, ch.name, v);
                    ch.times.push_back(t);
                    ch.values.push_back(v);
                }
                continue;
            }
            std::vector<float> samples(1 + random() % 5);
            for (float& v : samples) v = float(random() % 1000) / 8.0f;
            table.addFloatSamples(s, ns, ch.name, rate, samples.data(), std::int32_t(samples.size()));
            for (std::size_t i = 0; i < samples.size(); ++i) {
                ch.times.push_back(sampleTime(s, ns, rate, std::int64_t(i)));
                ch.values.push_back(samples[i]);
            }
            // The next block follows, overlaps (kind 2) or jumps back.
            const std::uint32_t step = kind == 2 ? std::uint32_t(random() % 3) : std::uint32_t(samples.size() + random() % 2);
            ns += step * 1000000U;
        }
    }
    table.finish();
    return channels;
}

std::vector<std::unique_ptr<ChannelStream>> streamsOf(const std::vector<Channel>& channels,
                                                      const SampleTable& table, unsigned seed, std::size_t longest) {
    std::vector<std::unique_ptr<ChannelStream>> streams;
    for (const std::string& name : table.channelNames()) {
        const Channel* ch = nullptr;
        for (const Channel& c : channels)
            if (c.name == name) ch = &c;
        bool inOrder = true;
        for (std::size_t i = 1; i < ch->times.size(); ++i) inOrder = inOrder && before(ch->times[i - 1], ch->times[i]);
        if (inOrder) {
            streams.push_back(std::make_unique<InOrderChannel>(ch->times, ch->values, seed++, longest));
        } else {
            auto sorted = std::make_unique<SortedChannel>();
            for (std::size_t i = 0; i < ch->times.size(); ++i) sorted->add(ch->times[i], ch->values[i]);
            streams.push_back(std::move(sorted));
        }
    }
    return streams;
}

// How a merge is run: its options, the longest stretch a channel hands out, the most rows asked
// for at a time.
struct MergeRun {
    const char* name;
    MergeOptions options;
    std::size_t longestStretch;
    std::size_t mostRows;
};

void PrintTo(const MergeRun& run, std::ostream* out) {
    *out << run.name;
}

class StreamMergeRuns : public ::testing::TestWithParam<MergeRun> {};

TEST_P(StreamMergeRuns, GivesTheTablesRowsAndCells) {
    const MergeRun& run = GetParam();
    std::mt19937 random(11);
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(trial);
        // Up to 40 channels: more than 32 takes the heap.
        const std::size_t count = trial % 10 == 9 ? 33 + random() % 8 : 1 + random() % 6;
        SampleTable table;
        const std::vector<Channel> channels = randomChannels(random, table, count);
        // Every other trial, a channel whose stamps equal an earlier channel's follows it.
        std::vector<std::size_t> follows;
        if (trial % 2) {
            const auto& names = table.channelNames();
            for (std::size_t c = 0; c < names.size(); ++c) {
                follows.push_back(c);
                const Channel* me = nullptr;
                for (const Channel& ch : channels)
                    if (ch.name == names[c]) me = &ch;
                for (std::size_t l = 0; l < c; ++l) {
                    const Channel* leader = nullptr;
                    for (const Channel& ch : channels)
                        if (ch.name == names[l]) leader = &ch;
                    bool same = follows[l] == l && leader->times.size() == me->times.size();
                    for (std::size_t i = 0; same && i < me->times.size(); ++i) same = leader->times[i] == me->times[i];
                    for (std::size_t i = 1; same && i < me->times.size(); ++i) same = before(me->times[i - 1], me->times[i]);
                    if (same) {
                        follows[c] = l;
                        break;
                    }
                }
            }
        }
        StreamMerge merge(streamsOf(channels, table, unsigned(trial), run.longestStretch), follows, run.options);
        RowBlock block;
        std::size_t r = 0;
        while (merge.next(block, 1 + random() % run.mostRows)) {
            ASSERT_EQ(block.channelCount(), table.channelCount());
            for (std::size_t k = 0; k < block.rowCount(); ++k, ++r) {
                ASSERT_LT(r, table.rowCount());
                ASSERT_TRUE(block.row(k) == table.row(r)) << r;
                for (std::size_t c = 0; c < table.channelCount(); ++c) {
                    ASSERT_EQ(block.hasValue(k, c), table.hasValue(r, c)) << r << "," << c;
                    if (table.hasValue(r, c)) {
                        ASSERT_EQ(block.value(k, c), table.value(r, c)) << r << "," << c;
                    }
                }
            }
        }
        EXPECT_EQ(r, table.rowCount());
        EXPECT_EQ(merge.rows(), table.rowCount());
    }
}

// Windows of a few values cut into parts of one or two: every cut, follower and repeat the random
// recordings have goes through the parts.
INSTANTIATE_TEST_SUITE_P(, StreamMergeRuns,
                         ::testing::Values(MergeRun{"OneThread", {1, 16384}, 7, 17},
                                           MergeRun{"Windows", {4, 4}, 7, 17},
                                           MergeRun{"LongStretches", {3, 6}, 40, 60}),
                         [](const ::testing::TestParamInfo<MergeRun>& info) { return info.param.name; });

// A recording for the merge on threads: each channel's stamps and values, and whom it follows.
struct WindowedRecording {
    const char* name;
    std::vector<std::vector<SampleRow>> times;  // of each channel; a follower's are its leader's
    std::vector<std::vector<float>> values;
    std::vector<std::size_t> follows;
};

// Channels at rates whose stamps seldom coincide, two of them followed, one sparse.
WindowedRecording ratesApart() {
    WindowedRecording r{"RatesApart", {}, {}, {0, 1, 2, 3, 0, 1}};
    const double rates[] = {1000.0, 1001.0, 999.0, 250.0};
    for (std::size_t c = 0; c < 4; ++c) {
        const std::size_t count = c == 3 ? 2000 : 60000;
        r.times.emplace_back();
        r.values.emplace_back();
        for (std::size_t i = 0; i < count; ++i) {
            r.times[c].push_back(sampleTime(100, std::uint32_t(c * 7), rates[c], std::int64_t(i)));
            r.values[c].push_back(float(c * 100000 + i));
        }
    }
    r.times.push_back(r.times[0]);
    r.times.push_back(r.times[1]);
    r.values.push_back(r.values[0]);  // follows channel 0
    for (float& v : r.values.back()) v = -v;
    r.values.push_back(r.values[1]);  // follows channel 1
    for (float& v : r.values.back()) v += 0.5f;
    return r;
}

// One dense channel (followed) and sparse ones: two on some of its stamps (the same ones, so that
// three channels meet in a row), one between its stamps, one on its stamps and between them. The
// parts' rows are then counted before they are merged.
WindowedRecording denseAndSparse() {
    WindowedRecording r{"DenseAndSparse", {}, {}, {0, 1, 2, 3, 4, 0}};
    r.times.resize(6);
    r.values.resize(6);
    for (std::size_t i = 0; i < 60000; ++i) {
        const SampleRow t = sampleTime(100, 0, 1000.0, std::int64_t(i));
        r.times[0].push_back(t);
        r.values[0].push_back(float(i));
        if (i % 100 == 7) {
            for (std::size_t c : {1, 2}) {
                r.times[c].push_back(t);
                r.values[c].push_back(float(c * 100000 + i));
            }
        }
        if (i % 150 == 3) {
            r.times[3].push_back(sampleTime(100, 500000, 1000.0, std::int64_t(i)));
            r.values[3].push_back(float(300000 + i));
        }
        if (i % 200 == 11) {
            r.times[4].push_back(t);
            r.values[4].push_back(float(400000 + i));
            r.times[4].push_back(sampleTime(100, 250000, 1000.0, std::int64_t(i)));
            r.values[4].push_back(float(500000 + i));
        }
    }
    r.times[5] = r.times[0];
    r.values[5] = r.values[0];
    for (float& v : r.values[5]) v = -v;
    return r;
}

// Channels in stretches of thousands, merged on several threads a window at a time: the rows are
// those of one thread, whatever the blocks asked for.
TEST(StreamMerge, WindowsOnSeveralThreadsGiveTheRowsOfOne) {
    for (const WindowedRecording& recording : {ratesApart(), denseAndSparse()}) {
        SCOPED_TRACE(recording.name);
        const std::size_t n = recording.times.size();
        // Channels whose stretches hold for one call more are read ahead while the threads merge.
        const auto streams = [&](unsigned seed, bool copies) {
            std::vector<std::unique_ptr<ChannelStream>> s;
            for (std::size_t c = 0; c < n; ++c)
                s.push_back(std::make_unique<InOrderChannel>(recording.times[c], recording.values[c],
                                                             seed + unsigned(c), 5000, copies));
            return s;
        };
        const auto merged = [&](const MergeOptions& options, unsigned seed, bool copies = false) {
            StreamMerge merge(streams(seed, copies), recording.follows, options);
            std::mt19937 random(seed);
            std::vector<SampleRow> rows;
            std::vector<float> cells;  // per row and channel, NaN where the row has none
            RowBlock block;
            while (merge.next(block, 1 + random() % 70000))
                for (std::size_t r = 0; r < block.rowCount(); ++r) {
                    rows.push_back(block.row(r));
                    for (std::size_t c = 0; c < n; ++c) cells.push_back(block.hasValue(r, c) ? block.value(r, c) : NAN);
                }
            return std::make_pair(rows, cells);
        };
        const auto one = merged({1, 16384}, 1);
        for (unsigned seed : {2U, 3U, 4U, 5U, 6U}) {
            SCOPED_TRACE(seed);
            const auto several = merged({4, 4096}, seed, seed > 4);
            ASSERT_EQ(several.first.size(), one.first.size());
            for (std::size_t r = 0; r < one.first.size(); ++r) ASSERT_TRUE(several.first[r] == one.first[r]) << r;
            ASSERT_EQ(several.second.size(), one.second.size());
            for (std::size_t k = 0; k < one.second.size(); ++k) {
                if (std::isnan(one.second[k]))
                    ASSERT_TRUE(std::isnan(several.second[k])) << k;
                else
                    ASSERT_EQ(several.second[k], one.second[k]) << k;
            }
        }
    }
}

TEST(StreamMerge, AFollowerThatDoesNotKeepUpIsAnError) {
    const std::vector<SampleRow> times{{1, 0}, {2, 0}, {3, 0}};
    for (std::size_t followerValues : {2U, 4U}) {
        std::vector<std::unique_ptr<ChannelStream>> channels;
        channels.push_back(std::make_unique<InOrderChannel>(times, std::vector<float>{1, 2, 3}, 1));
        channels.push_back(std::make_unique<InOrderChannel>(std::vector<SampleRow>(followerValues),
                                                            std::vector<float>(followerValues, 5.0f), 2));
        StreamMerge merge(std::move(channels), {0, 0});
        RowBlock block;
        EXPECT_THROW(
            while (merge.next(block, 2)) {}, OrvikError)
            << followerValues;
    }
}

TEST(StreamMerge, NoChannelsOrEmptyChannelsGiveNoRows) {
    RowBlock block;
    EXPECT_FALSE(StreamMerge({}).next(block, 10));
    std::vector<std::unique_ptr<ChannelStream>> empty;
    empty.push_back(std::make_unique<SortedChannel>());
    empty.push_back(std::make_unique<InOrderChannel>(std::vector<SampleRow>{}, std::vector<float>{}, 1));
    StreamMerge merge(std::move(empty));
    EXPECT_FALSE(merge.next(block, 10));
    EXPECT_EQ(block.rowCount(), 0U);
}

}  // namespace
