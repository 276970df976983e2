// Raw payloads (file bodies, documents) travel as one contiguous buffer that
// is moved, never copied, between the network, the bridge and the disk.
#pragma once

#include <string>

namespace tavu {
using Bytes = std::string;
}
