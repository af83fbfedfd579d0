#pragma once

#include "base/UniqueFd.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

namespace jm::helper {

// Reads the sampler's standard output and keeps only its first document: the bytes before the
// first NUL, or before the end of the output when there is no NUL. The document must be 1 to
// `largestSample` bytes and parse as a property-list dictionary. Output after the first document
// is read and dropped, so the sampler never blocks on a full pipe, and memory stays bounded by one
// document plus one read.
//
// `drain` runs on a thread of its own; every other member may be called from any thread. The
// reader can be stopped, so a pipe that some other process keeps open never holds a thread.
class BoundedPipeReader {
public:
    static constexpr std::size_t readSize = 65536;

    struct Result {
        std::optional<std::string> completeSample;
        bool overflowed = false;
        bool failed = false;
    };

    BoundedPipeReader();
    BoundedPipeReader(const BoundedPipeReader&) = delete;
    BoundedPipeReader& operator=(const BoundedPipeReader&) = delete;

    // False when the reader's own descriptors could not be made; it must not be used then.
    bool isUsable() const { return stop_ && progress_ && done_; }

    // Reads until the end of the stream or until `stop()`, then closes the read end and signals
    // `doneDescriptor()`. A read error, or a stop, marks the reading failed.
    void drain(UniqueFd readEnd);

    // Makes a running (or later) `drain` return soon.
    void stop();

    // Judges one document and records it: a non-empty property-list dictionary becomes the sample;
    // anything else marks the reading failed.
    void acceptFrame(std::string frame);

    // Readable (for poll) once the first document has been judged or the reading has failed.
    int progressDescriptor() const { return progress_.get(); }
    // Readable once `drain` has finished.
    int doneDescriptor() const { return done_.get(); }

    bool hasCompleteSample() const;
    // True when the sample had no NUL and so was complete only once the output ended: whether the
    // sampler succeeded is then told by its status alone.
    bool sampleEndedWithOutput() const;
    bool hasFailed() const;
    // The outcome; the sample is moved out, so take it once, after `drain` has finished.
    Result takeResult();

private:
    // Files one chunk of output into the first document, or drops it when that is done with.
    void fileChunk(std::string_view chunk);
    void finish();
    void markFailed();

    mutable std::mutex lock_;
    std::string storage_;
    std::optional<std::string> completeSample_;
    bool overflowed_ = false;
    bool attemptedFrame_ = false;
    bool endedWithOutput_ = false;
    bool failed_ = false;

    UniqueFd stop_;
    UniqueFd progress_;
    UniqueFd done_;
};

} // namespace jm::helper
