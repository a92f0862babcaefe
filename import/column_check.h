// One pass over a recording's records, column by column: each column's values, whether its stamps
// come in time order, and its record signatures, which show the columns that share their stamps;
// and the check, as such columns are read side by side, that they still do.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/orvik_error.h"
#include "import/record_decoding.h"

namespace recording_read {

// What places a record's values in time: its stamp, and for a block its rate and length. Two
// columns whose records have the same signatures, in order, have the same stamps.
struct RecordSignature {
    SampleRow time;
    std::uint64_t rateBits = 0;  // 0 for a value stored with its own stamp
    std::int32_t count = 1;
    bool operator==(const RecordSignature& o) const {
        return time == o.time && rateBits == o.rateBits && count == o.count;
    }
};

inline RecordSignature signatureOf(const SampleRow& time, double rate, std::int32_t count) {
    RecordSignature s;
    s.time = time;
    std::memcpy(&s.rateBits, &rate, sizeof rate);
    s.count = count;
    return s;
}

// Checks, as both are read, that a follower's records have its leader's signatures, one by one:
// whichever is ahead waits in a queue for the other.
// The leader and the follower may be read on two threads at once.
class SignatureMatch {
public:
    // The signatures of records in their order, several at once (the two sides may be read on
    // different threads: one lock a stretch, not a record).
    void fromLeader(const std::vector<RecordSignature>& signatures) {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const RecordSignature& s : signatures) meet(s, followerAhead_, leaderAhead_);
    }
    void fromFollower(const std::vector<RecordSignature>& signatures) {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const RecordSignature& s : signatures) meet(s, leaderAhead_, followerAhead_);
    }
    bool balanced() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return leaderAhead_.empty() && followerAhead_.empty();
    }

private:
    static void meet(const RecordSignature& s, std::deque<RecordSignature>& other,
                     std::deque<RecordSignature>& mine) {
        if (other.empty()) {
            mine.push_back(s);
            return;
        }
        if (!(other.front() == s))
            throw OrvikError("two columns that share their time stamps differ in a record");
        other.pop_front();
    }
    mutable std::mutex mutex_;
    std::deque<RecordSignature> leaderAhead_, followerAhead_;
};

// Appends a column's samples, one by one, as the table would store them; a column that follows
// another appends its values alone, and both hand their record signatures to the matches, those
// of the records appended since the last handOver at once.
class StretchSink : public ValueSink {
public:
    StretchSink(std::vector<SampleRow>& times, std::vector<float>& values, bool stamps,
                const std::vector<SignatureMatch*>& matches)
        : times_(times), values_(values), stamps_(stamps), matches_(matches) {}
    void value(const std::string&, const SampleRow& time, float value) override {
        signed_(signatureOf(time, 0.0, 1));
        if (stamps_) times_.push_back(time);
        values_.push_back(value);
    }
    void floatBlock(const std::string& column, const SampleRow& time, double rate, const float* samples,
                    std::int32_t count) override {
        if (count <= 0) return;
        placedBlock(column, time, rate, count);
        values_.insert(values_.end(), samples, samples + count);
    }
    // floatBlock for samples the caller has put in place itself.
    void placedBlock(const std::string&, const SampleRow& time, double rate, std::int32_t count) {
        if (count <= 0) return;
        SampleTable::checkBlock(rate, count);
        signed_(signatureOf(time, rate, count));
        if (stamps_) addTimes(time, rate, count);
    }
    void intBlock(const std::string&, const SampleRow& time, double rate, std::int32_t shift,
                  const std::int32_t* samples, std::int32_t count) override {
        if (count <= 0) return;
        SampleTable::checkShift(shift);
        SampleTable::checkBlock(rate, count);
        signed_(signatureOf(time, rate, count));
        if (stamps_) addTimes(time, rate, count);
        const float divisor = static_cast<float>(1 << shift);
        const std::size_t at = values_.size();
        values_.resize(at + std::size_t(count));
        float* to = values_.data() + at;
        for (std::int32_t i = 0; i < count; ++i) to[i] = static_cast<float>(samples[i]) / divisor;
    }

    // Hands the signatures of the records appended so far to the matches (which throw where a
    // leader and a follower differ in a record).
    void handOver() {
        if (signatures_.empty()) return;
        for (SignatureMatch* m : matches_) {
            if (stamps_)
                m->fromLeader(signatures_);
            else
                m->fromFollower(signatures_);
        }
        signatures_.clear();
    }

private:
    void addTimes(const SampleRow& time, double rate, std::int32_t count) {
        const std::size_t at = times_.size();
        times_.resize(at + std::size_t(count));
        sampleTimes(time.seconds, time.nanoseconds, rate, count, times_.data() + at);
    }
    void signed_(const RecordSignature& s) {
        if (!matches_.empty()) signatures_.push_back(s);
    }
    std::vector<SampleRow>& times_;
    std::vector<float>& values_;
    bool stamps_;
    std::vector<SignatureMatch*> matches_;
    std::vector<RecordSignature> signatures_;  // not yet handed over
};

// What one pass over the records tells of each column: its values, and whether their stamps come
// strictly increasing; the columns in the order their first values came.
class ColumnCheck : public ValueSink {
public:
    struct Column {
        std::uint64_t values = 0;
        SampleRow last;
        bool inOrder = true;
        std::uint64_t records = 0;
        std::uint64_t signatures = 1469598103934665603ULL;  // a hash of the record signatures
    };

    void value(const std::string& column, const SampleRow& time, float) override {
        add(column, &time, 1, 0, 0);
    }
    void floatBlock(const std::string& column, const SampleRow& time, double rate, const float*,
                    std::int32_t count) override {
        if (count <= 0) return;
        SampleTable::checkBlock(rate, count);
        add(column, &time, count, rate, 1);
    }
    void intBlock(const std::string& column, const SampleRow& time, double rate, std::int32_t shift,
                  const std::int32_t*, std::int32_t count) override {
        if (count <= 0) return;
        SampleTable::checkShift(shift);
        SampleTable::checkBlock(rate, count);
        add(column, &time, count, rate, 1);
    }

    std::map<std::string, Column> columns;
    std::vector<std::string> firstSeen;

    // The pass's findings in byte form, and back; fromBytes throws on bytes it did not write.
    std::string bytes() const;
    static ColumnCheck fromBytes(const std::string& bytes);

private:
    void add(const std::string& name, const SampleRow* start, std::int32_t count, double rate, int block);
};

}  // namespace recording_read
