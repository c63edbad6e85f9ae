#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace entity {

// An RFC 4122 version 1 (time-based) UUID: 100 ns ticks since 1582-10-15, a random clock
// sequence and a random node with the multicast bit set (no hardware address is exposed).
// Identifiers of one process strictly increase in time; different processes differ by
// their random clock sequence and node.
std::array<uint8_t, 16> newTimeUUID();

// The canonical text: 36 characters, lower-case hexadecimal in groups 8-4-4-4-12.
std::string uuidText(const std::array<uint8_t, 16>& uuid);

}  // namespace entity
