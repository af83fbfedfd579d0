#pragma once

// A telemetry service of the test's own on a private bus: it owns the helper's name and answers
// the capture method as the test tells it, so the client is tried against a real bus daemon.

#include "platform/bus/TelemetryHelperConnection.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace jm::testing {

class TelemetryTestService {
public:
    struct Answer {
        std::string sample;
        std::string errorText;
    };

    ~TelemetryTestService() { stop(); }

    // Connects, owns the name and serves on a thread of its own. False when any step fails.
    bool start(const std::string& address)
    {
        if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0
            || sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0)
            return false;
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD(platform::telemetryCaptureMethod, "", "ays", &TelemetryTestService::handleCall, 0),
            SD_BUS_VTABLE_END,
        };
        if (sd_bus_add_object_vtable(
                bus_, nullptr, platform::telemetryObjectPath, platform::telemetryInterface, vtable, this)
                < 0
            || sd_bus_request_name(bus_, platform::telemetryServiceName, 0) < 0)
            return false;
        thread_ = std::thread([this] { serve(); });
        return true;
    }

    // Every later call is answered at once with this; without one, calls are held unanswered.
    void answerWith(std::optional<Answer> answer)
    {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }

    // Waits until `count` calls have arrived in all.
    bool waitForCalls(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return senders_.size() >= count; });
    }

    // The unique names of the callers, one per call, in order.
    std::vector<std::string> senders()
    {
        std::lock_guard lock(mutex_);
        return senders_;
    }

    // Answers the calls held so far; the caller may have given up on them already.
    void answerHeld(const Answer& answer)
    {
        run([this, answer] {
            for (auto* call : held_) {
                reply(call, answer);
                sd_bus_message_unref(call);
            }
            held_.clear();
        });
    }

    // Leaves the bus with the held calls unanswered, as a helper that exits would.
    void vanish()
    {
        run([this] {
            for (auto* call : held_)
                sd_bus_message_unref(call);
            held_.clear();
            sd_bus_flush_close_unref(bus_);
            bus_ = nullptr;
        });
    }

    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        if (thread_.joinable())
            thread_.join();
        for (auto* call : held_)
            sd_bus_message_unref(call);
        held_.clear();
        if (bus_)
            sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
    }

private:
    static int reply(sd_bus_message* call, const Answer& answer)
    {
        sd_bus_message* message = nullptr;
        int result = sd_bus_message_new_method_return(call, &message);
        if (result >= 0)
            result = sd_bus_message_append_array(message, 'y', answer.sample.data(), answer.sample.size());
        if (result >= 0)
            result = sd_bus_message_append(message, "s", answer.errorText.c_str());
        if (result >= 0)
            result = sd_bus_send(nullptr, message, nullptr);
        sd_bus_message_unref(message);
        return result;
    }

    static int handleCall(sd_bus_message* call, void* opaque, sd_bus_error*)
    {
        auto* service = static_cast<TelemetryTestService*>(opaque);
        std::optional<Answer> answer;
        {
            std::lock_guard lock(service->mutex_);
            const char* sender = sd_bus_message_get_sender(call);
            service->senders_.push_back(sender ? sender : "");
            answer = service->answer_;
        }
        service->changed_.notify_all();
        if (answer)
            return reply(call, *answer) < 0 ? -EIO : 1;
        service->held_.push_back(sd_bus_message_ref(call));
        return 1;
    }

    // Runs work on the service's thread and waits for it.
    void run(std::function<void()> work)
    {
        std::unique_lock lock(mutex_);
        bool done = false;
        commands_.push_back([&] {
            work();
            std::lock_guard inner(mutex_);
            done = true;
            changed_.notify_all();
        });
        changed_.wait(lock, [&] { return done; });
    }

    void serve()
    {
        for (;;) {
            std::deque<std::function<void()>> commands;
            {
                std::lock_guard lock(mutex_);
                if (stopping_)
                    return;
                commands.swap(commands_);
            }
            for (auto& command : commands)
                command();
            if (!bus_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            int processed = sd_bus_process(bus_, nullptr);
            if (processed > 0)
                continue;
            // Short waits keep the commands moving; this is a test's service, not the product's.
            sd_bus_wait(bus_, 10'000);
        }
    }

    sd_bus* bus_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Answer> answer_;
    std::vector<std::string> senders_;
    std::vector<sd_bus_message*> held_;
    std::deque<std::function<void()>> commands_;
    bool stopping_ = false;
};

} // namespace jm::testing
