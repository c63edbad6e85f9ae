/*
 * Builds time-based UUIDs from one generator shared by the whole process and prints them as text.
 * The generator is created on first use and seeded at the first request. Under its mutex a call
 * takes a tick, the clock sequence and the node; the bytes are then laid out from local copies
 * without the lock.
 */
#include "src/entity/uuid.hpp"

#include <chrono>
#include <mutex>
#include <random>

namespace entity {
namespace {

// 100 ns intervals between 1582-10-15 (the Gregorian reform) and 1970-01-01.
constexpr uint64_t kGregorianToUnix = 0x01B21DD213814000ULL;

struct Generator {
    std::mutex mutex;
    bool seeded = false;
    uint16_t clockSeq = 0;
    std::array<uint8_t, 6> node{};
    uint64_t last = 0;

    void seed() {
        std::random_device rd;
        const uint32_t a = rd();
        const uint32_t b = rd();
        // The low 14 bits of `a` go here and its upper half to node bytes 4 and 5, so the two
        // share no random bits.
        clockSeq = static_cast<uint16_t>(a & 0x3fff);
        for (size_t i = 0; i < node.size(); ++i) {
            node[i] = static_cast<uint8_t>(((i < 4 ? b : a >> 16) >> (8 * (i % 4))) & 0xff);
        }
        node[0] |= 0x01;  // multicast bit: a random node, never a real interface address
        seeded = true;
    }

    // The caller holds the mutex, since `last` is read and replaced here. With `last` at 1000 and
    // a clock reading of 990, the result is 1001.
    uint64_t nextTimestamp() {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        uint64_t ts = static_cast<uint64_t>(
                          std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100) +
                      kGregorianToUnix;
        // The clock may stand still or step back between calls; keep the ticks unique.
        if (ts <= last) ts = last + 1;
        last = ts;
        return ts;
    }
};

Generator& generator() {
    static Generator g;
    return g;
}

}  // namespace

std::array<uint8_t, 16> newTimeUUID() {
    Generator& g = generator();
    uint64_t ts;
    uint16_t seq;
    std::array<uint8_t, 6> node;
    {
        std::lock_guard lock(g.mutex);
        if (!g.seeded) g.seed();
        ts = g.nextTimestamp();
        seq = g.clockSeq;
        node = g.node;
    }
    const uint32_t timeLow = static_cast<uint32_t>(ts & 0xffffffffULL);
    const uint16_t timeMid = static_cast<uint16_t>((ts >> 32) & 0xffff);
    const uint16_t timeHi = static_cast<uint16_t>(((ts >> 48) & 0x0fff) | 0x1000);  // version 1

    std::array<uint8_t, 16> u{};
    u[0] = static_cast<uint8_t>(timeLow >> 24);
    u[1] = static_cast<uint8_t>(timeLow >> 16);
    u[2] = static_cast<uint8_t>(timeLow >> 8);
    u[3] = static_cast<uint8_t>(timeLow);
    u[4] = static_cast<uint8_t>(timeMid >> 8);
    u[5] = static_cast<uint8_t>(timeMid);
    u[6] = static_cast<uint8_t>(timeHi >> 8);
    u[7] = static_cast<uint8_t>(timeHi);
    // Only 14 bits of the sequence fit beside the two variant bits: 0x3fff becomes the bytes bf
    // ff.
    u[8] = static_cast<uint8_t>(((seq >> 8) & 0x3f) | 0x80);  // RFC 4122 variant
    u[9] = static_cast<uint8_t>(seq & 0xff);
    for (size_t i = 0; i < node.size(); ++i) u[10 + i] = node[i];
    return u;
}

std::string uuidText(const std::array<uint8_t, 16>& uuid) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < uuid.size(); ++i) {
        // Hyphens go before bytes 4, 6, 8 and 10: 32 digits and 4 hyphens fill the 36 reserved
        // characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[uuid[i] >> 4];
        out += kHex[uuid[i] & 0x0f];
    }
    return out;
}

}  // namespace entity
