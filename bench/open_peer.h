// The peer of the open benchmark: a general image library producing the same
// outputs as the program (a level per pixel as a double, a 32-bit gray colour
// per pixel). Built only where the library is installed.
#pragma once

#include <cstdint>
#include <string>

// "OpenCV 4.6.0, 2 threads", or empty when the peer is not built in.
std::string PeerName();

// Reads and converts the file; returns a checksum of the outputs so that no
// step can be skipped. Throws std::runtime_error when the file is not read.
std::uint64_t PeerOpen(const std::string& path);
