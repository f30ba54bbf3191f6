// No peer library on this machine: the benchmark leaves its column empty.
#include <stdexcept>

#include "open_peer.h"

std::string PeerName() { return {}; }

std::uint64_t PeerOpen(const std::string&) { throw std::logic_error("no peer built in"); }
