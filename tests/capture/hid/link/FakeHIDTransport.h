#pragma once
// A scripted HID transport for tests: devices can be plugged and unplugged, input reports queued
// for them, output reports read back from a log, and a responder may answer what is written.
// Every open connection of a device receives every input report queued for it (as every open
// hidraw descriptor does), so two readers of one device show up as duplicates.
#include "capture/hid/HIDTransport.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qv::hid::test {

using Bytes = std::vector<std::uint8_t>;

class FakeHIDTransport final : public HIDTransport {
public:
    struct Output {
        std::uint8_t reportID;
        Bytes report;
    };
    // Answers one written report with input reports.
    using Responder = std::function<std::vector<Bytes>(const Bytes& written)>;

    FakeHIDTransport();

    void plug(const std::string& path, std::uint16_t vendorID, std::uint16_t productID);
    void unplug(const std::string& path);
    void queueInput(const std::string& path, Bytes report);
    void setResponder(const std::string& path, Responder responder);

    // A device that holds every write off: each one waits until releaseWrites() lets it go, the
    // device is unplugged, or `holdFor` has passed (as the kernel's own time-out ends a write),
    // and then succeeds. A zero `holdFor` holds nothing.
    void holdWrites(const std::string& path, std::chrono::milliseconds holdFor);
    void releaseWrites(const std::string& path, int count);
    // Writes that have begun (held or not), and those being held right now.
    int writesBegun(const std::string& path) const;
    int writesHeld(const std::string& path) const;
    // A device that stays listed and opens but whose every read fails.
    void breakReads(const std::string& path, bool broken);
    // Input reports the device's connections have read, and how often it was opened.
    std::uint64_t inputsRead(const std::string& path) const;
    int opens(const std::string& path) const;

    std::vector<Output> outputs(const std::string& path) const;
    int openConnections(const std::string& path) const;
    // Every (vendor, product) pair the link asked for.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> enumerations() const;

    std::vector<HIDDeviceInfo> enumerate(std::uint16_t vendorID, std::uint16_t productID) override;
    std::unique_ptr<HIDConnection> open(const HIDDeviceInfo& device) override;

private:
    struct Device {
        std::uint16_t vendorID = 0;
        std::uint16_t productID = 0;
        bool plugged = false;
        int instance = 0;  // grows with every plug, so connections to an earlier plug fail
        std::vector<Bytes> input;
        std::vector<Output> outputs;
        Responder responder;
        int openConnections = 0;
        int opens = 0;
        std::chrono::milliseconds holdFor{0};
        int releases = 0;  // held writes the test has let go and that were not taken yet
        int writesBegun = 0;
        int writesHeld = 0;
        bool readsBroken = false;
        std::uint64_t inputsRead = 0;
    };
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::map<std::string, Device> devices;
        std::vector<std::pair<std::uint16_t, std::uint16_t>> enumerations;
    };
    class Connection;
    // One field of a device, or its empty value for a device never seen.
    template <typename T>
    T deviceValue(const std::string& path, T Device::*member) const;

    std::shared_ptr<State> state_;
};

// A settings-text chunk as the wireless camera ('P') or its receiver ('Q') sends it.
Bytes settingsInputChunk(char tag, std::uint8_t index, const std::string& characters, bool last);
// A whole text as the device sends it: chunks of 14 characters, the last one flagged.
std::vector<Bytes> settingsInputChunks(char tag, const std::string& text);

}  // namespace qv::hid::test
