/*
 * Drains a pipe on one thread and leaves at most one judged document for other threads to pick up.
 * Bytes pass from `drain` to `fileChunk`, which gathers them up to the first NUL, and on to
 * `acceptFrame`, which parses them; `finish` hands over a document that had no NUL. `lock_` guards
 * the flags and the buffers, while three eventfds carry the wake-ups: one asks the thread to end,
 * one tells of a verdict or a failure, and one tells that the thread is through.
 */
#include "helper/BoundedPipeReader.h"

#include "helper/TelemetryProtocol.h"
#include "platform/plist/PropertyList.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace jm::helper {
namespace {

void signal(int eventDescriptor)
{
    std::uint64_t one = 1;
    // An eventfd write of 1 fails only when the counter would overflow, which it cannot here.
    [[maybe_unused]] auto written = ::write(eventDescriptor, &one, sizeof one);
}

UniqueFd makeEvent()
{
    return UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

bool isPropertyListDictionary(std::string_view frame)
{
    // Whether it reads is all that matters here; the application builds the values itself.
    return propertyListRootKind(frame) == PropertyValue::Kind::dictionary;
}

} // namespace

BoundedPipeReader::BoundedPipeReader()
    : stop_(makeEvent())
    , progress_(makeEvent())
    , done_(makeEvent())
{ }

void BoundedPipeReader::drain(UniqueFd readEnd)
{
    std::string buffer(readSize, '\0');
    for (;;) {
        pollfd waits[2] = {{readEnd.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            markFailed();
            break;
        }
        // Looked at before the data, so output that keeps coming cannot delay a stop. Nothing
        // reads `stop_`, so it stays readable and a `drain` begun after `stop()` returns too.
        if (waits[1].revents != 0) {
            markFailed();
            break;
        }
        ssize_t count = ::read(readEnd.get(), buffer.data(), buffer.size());
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count < 0) {
            markFailed();
            break;
        }
        if (count == 0)
            break;
        fileChunk(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
    }
    finish();
    // Closed before the signal, so whoever sees `done_` readable knows that the read end is gone.
    readEnd.reset();
    signal(done_.get());
}

void BoundedPipeReader::fileChunk(std::string_view chunk)
{
    std::string frame;
    {
        std::lock_guard guard(lock_);
        if (attemptedFrame_ || overflowed_)
            return; // past the first document: dropped unread
        auto nul = chunk.find('\0');
        // With "x" stored and the chunk "ab", NUL, "cd", the slice is "ab", the document becomes
        // "xab" and "cd" is dropped. Without a NUL, `npos` makes the slice the whole chunk.
        auto slice = chunk.substr(0, nul);
        if (storage_.size() + slice.size() <= largestSample) {
            storage_.append(slice);
        } else {
            overflowed_ = true;
            failed_ = true;
            storage_.clear();
            storage_.shrink_to_fit();
            signal(progress_.get());
            return;
        }
        if (nul == std::string_view::npos)
            return;
        attemptedFrame_ = true;
        frame = std::move(storage_);
        storage_.clear();
    }
    acceptFrame(std::move(frame));
}

// The end of the output: a document that ended without its NUL is judged now.
void BoundedPipeReader::finish()
{
    std::optional<std::string> lastFrame;
    {
        std::lock_guard guard(lock_);
        // After a stop or a read error `failed_` is set, so a document cut short that way is not
        // judged. `endedWithOutput_` is set before `acceptFrame` stores the sample, so a thread
        // that sees the sample sees the flag as well.
        if (!completeSample_ && !attemptedFrame_ && !failed_ && !storage_.empty()) {
            lastFrame = std::move(storage_);
            endedWithOutput_ = true;
        }
        attemptedFrame_ = true;
        storage_.clear();
    }
    if (lastFrame)
        acceptFrame(std::move(*lastFrame));
}

void BoundedPipeReader::acceptFrame(std::string frame)
{
    // Parsed outside the lock: a large document takes a while, and the capture polls meanwhile.
    bool accepted = !frame.empty() && isPropertyListDictionary(frame);
    {
        std::lock_guard guard(lock_);
        if (accepted)
            completeSample_ = std::move(frame);
        else
            failed_ = true;
    }
    signal(progress_.get());
}

void BoundedPipeReader::markFailed()
{
    {
        std::lock_guard guard(lock_);
        failed_ = true;
    }
    signal(progress_.get());
}

void BoundedPipeReader::stop()
{
    signal(stop_.get());
}

bool BoundedPipeReader::hasCompleteSample() const
{
    std::lock_guard guard(lock_);
    return completeSample_.has_value();
}

bool BoundedPipeReader::sampleEndedWithOutput() const
{
    std::lock_guard guard(lock_);
    return completeSample_ && endedWithOutput_;
}

bool BoundedPipeReader::hasFailed() const
{
    std::lock_guard guard(lock_);
    return failed_;
}

BoundedPipeReader::Result BoundedPipeReader::takeResult()
{
    std::lock_guard guard(lock_);
    // The exchange leaves no sample behind: `hasCompleteSample()` is false afterwards, while the
    // two flags keep their values.
    return Result {std::exchange(completeSample_, std::nullopt), overflowed_, failed_};
}

} // namespace jm::helper
