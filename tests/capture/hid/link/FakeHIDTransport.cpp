/*
 * An in-memory HID transport for tests. One shared State, guarded by one mutex and one condition
 * variable, holds a Device record per path. Tests plug, unplug, queue input, hold writes or break
 * reads on a path, then read back counters and recorded outputs. The code under test enumerates,
 * opens, reads and writes through Connection objects that share that State. Each plug raises the
 * device's instance, so connections opened before a replug see their device as gone.
 */
#include "FakeHIDTransport.h"

#include <algorithm>
#include <chrono>

namespace qv::hid::test {

// Bound to a path and to the instance current when it was opened; next_ is this connection's own
// read position in the device's input list.
class FakeHIDTransport::Connection final : public HIDConnection {
public:
    Connection(std::shared_ptr<State> state, std::string path, int instance)
        : state_(std::move(state)), path_(std::move(path)), instance_(instance) {}

    // Decrements the same record that open incremented, even if the device was replugged or
    // unplugged since.
    ~Connection() override {
        std::lock_guard lock(state_->mutex);
        --state_->devices[path_].openConnections;
    }

    // Returns -1 when the device is gone or reads are broken, 0 when the wait times out with
    // nothing new, else the bytes copied. A report longer than the buffer is cut: 24 bytes into a
    // 16-byte buffer gives 16, and the rest is lost because next_ has moved on.
    int read(std::span<std::uint8_t> buffer, int timeoutMs) override {
        std::unique_lock lock(state_->mutex);
        Device& device = state_->devices[path_];
        const auto ready = [&] { return !alive(device) || next_ < device.input.size(); };
        // readsBroken is not in the predicate, so a broken read reports -1 only once input
        // arrives, the device goes or the timeout passes.
        state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
        if (!alive(device) || device.readsBroken) return -1;
        if (next_ >= device.input.size()) return 0;
        ++device.inputsRead;
        const Bytes& report = device.input[next_++];
        const std::size_t n = std::min(report.size(), buffer.size());
        std::copy_n(report.begin(), n, buffer.begin());
        return static_cast<int>(n);
    }

    bool write(std::uint8_t reportID, std::span<const std::uint8_t> report) override {
        Responder responder;
        Bytes written(report.begin(), report.end());
        {
            std::unique_lock lock(state_->mutex);
            Device& device = state_->devices[path_];
            if (!alive(device)) return false;
            ++device.writesBegun;
            // writesHeld is raised and waiters notified so a test can wait for a write to be
            // blocked. Each release lets one held write through. If holdFor elapses with no
            // release, the write still goes on and is recorded.
            if (device.holdFor.count() > 0) {
                ++device.writesHeld;
                state_->changed.notify_all();
                state_->changed.wait_for(lock, device.holdFor, [&] { return !alive(device) || device.releases > 0; });
                --device.writesHeld;
                if (device.releases > 0) --device.releases;
                if (!alive(device)) return false;
            }
            device.outputs.push_back({reportID, written});
            // Copied so the responder runs after the lock is dropped.
            responder = device.responder;
        }
        // The answers are appended as input and waiting reads are woken.
        if (responder) {
            std::vector<Bytes> answer = responder(written);
            std::lock_guard lock(state_->mutex);
            Device& device = state_->devices[path_];
            for (Bytes& r : answer) device.input.push_back(std::move(r));
            state_->changed.notify_all();
        }
        return true;
    }

private:
    // A replug raises instance, so a connection from before it stays dead even though the device
    // is plugged again.
    bool alive(const Device& device) const { return device.plugged && device.instance == instance_; }

    std::shared_ptr<State> state_;
    std::string path_;
    int instance_;
    std::size_t next_ = 0;
};

FakeHIDTransport::FakeHIDTransport() : state_(std::make_shared<State>()) {}

// Uses find rather than operator[], so asking about an unknown path creates no record and gives
// T's default.
template <typename T>
T FakeHIDTransport::deviceValue(const std::string& path, T Device::*member) const {
    std::lock_guard lock(state_->mutex);
    const auto it = state_->devices.find(path);
    return it == state_->devices.end() ? T{} : it->second.*member;
}

void FakeHIDTransport::plug(const std::string& path, std::uint16_t vendorID, std::uint16_t productID) {
    std::lock_guard lock(state_->mutex);
    Device& device = state_->devices[path];
    device.vendorID = vendorID;
    device.productID = productID;
    device.plugged = true;
    // Queued input is cleared while counters and recorded outputs are kept across replugs.
    ++device.instance;
    device.input.clear();
    state_->changed.notify_all();
}

void FakeHIDTransport::unplug(const std::string& path) {
    std::lock_guard lock(state_->mutex);
    // operator[] here creates a record for an unknown path, left unplugged.
    state_->devices[path].plugged = false;
    state_->changed.notify_all();
}

void FakeHIDTransport::queueInput(const std::string& path, Bytes report) {
    std::lock_guard lock(state_->mutex);
    state_->devices[path].input.push_back(std::move(report));
    state_->changed.notify_all();
}

void FakeHIDTransport::setResponder(const std::string& path, Responder responder) {
    std::lock_guard lock(state_->mutex);
    state_->devices[path].responder = std::move(responder);
}

void FakeHIDTransport::holdWrites(const std::string& path, std::chrono::milliseconds holdFor) {
    std::lock_guard lock(state_->mutex);
    state_->devices[path].holdFor = holdFor;
    state_->changed.notify_all();
}

void FakeHIDTransport::releaseWrites(const std::string& path, int count) {
    std::lock_guard lock(state_->mutex);
    state_->devices[path].releases += count;
    state_->changed.notify_all();
}

int FakeHIDTransport::writesBegun(const std::string& path) const {
    return deviceValue(path, &Device::writesBegun);
}

int FakeHIDTransport::writesHeld(const std::string& path) const {
    return deviceValue(path, &Device::writesHeld);
}

void FakeHIDTransport::breakReads(const std::string& path, bool broken) {
    std::lock_guard lock(state_->mutex);
    state_->devices[path].readsBroken = broken;
    state_->changed.notify_all();
}

std::uint64_t FakeHIDTransport::inputsRead(const std::string& path) const {
    return deviceValue(path, &Device::inputsRead);
}

int FakeHIDTransport::opens(const std::string& path) const {
    return deviceValue(path, &Device::opens);
}

std::vector<FakeHIDTransport::Output> FakeHIDTransport::outputs(const std::string& path) const {
    return deviceValue(path, &Device::outputs);
}

int FakeHIDTransport::openConnections(const std::string& path) const {
    return deviceValue(path, &Device::openConnections);
}

std::vector<std::pair<std::uint16_t, std::uint16_t>> FakeHIDTransport::enumerations() const {
    std::lock_guard lock(state_->mutex);
    return state_->enumerations;
}

std::vector<HIDDeviceInfo> FakeHIDTransport::enumerate(std::uint16_t vendorID, std::uint16_t productID) {
    std::lock_guard lock(state_->mutex);
    // Every query is logged with its IDs for enumerations(), even one that finds nothing.
    state_->enumerations.emplace_back(vendorID, productID);
    std::vector<HIDDeviceInfo> found;
    for (const auto& [path, device] : state_->devices)
        if (device.plugged && device.vendorID == vendorID && device.productID == productID)
            found.push_back({path, vendorID, productID});
    return found;
}

std::unique_ptr<HIDConnection> FakeHIDTransport::open(const HIDDeviceInfo& info) {
    std::lock_guard lock(state_->mutex);
    const auto it = state_->devices.find(info.path);
    // The vendor and product IDs in info are not checked; only the path and whether it is plugged.
    if (it == state_->devices.end() || !it->second.plugged) return nullptr;
    ++it->second.openConnections;
    ++it->second.opens;
    return std::make_unique<Connection>(state_, info.path, it->second.instance);
}

Bytes settingsInputChunk(char tag, std::uint8_t index, const std::string& characters, bool last) {
    Bytes report(24, 0);
    report[0] = 0x80;
    report[7] = static_cast<std::uint8_t>(tag);
    report[8] = index;
    // The low bits carry the character count and 0x80 flags the last chunk: "ab" as the last chunk
    // gives 0x82.
    report[9] = static_cast<std::uint8_t>((last ? 0x80 : 0x00) | characters.size());
    std::copy(characters.begin(), characters.end(), report.begin() + 10);
    return report;
}

std::vector<Bytes> settingsInputChunks(char tag, const std::string& text) {
    std::vector<Bytes> chunks;
    // A 15-character text gives chunk 0 with 14 characters and count byte 0x0E, then chunk 1 with
    // 1 character, flagged last, 0x81. An empty text gives no chunks.
    for (std::size_t start = 0, index = 0; start < text.size(); start += 14, ++index) {
        const std::string part = text.substr(start, 14);
        chunks.push_back(settingsInputChunk(tag, static_cast<std::uint8_t>(index), part, start + 14 >= text.size()));
    }
    return chunks;
}

}  // namespace qv::hid::test
