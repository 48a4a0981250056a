// What the POSIX backend knows about its own process. Shared by the backend's files, nothing else.
#pragma once

#include <cstdint>

namespace qv::platform::posix {

// Changes in a forked child (a pthread_atfork handler): what a process keeps per process, such
// as the open file descriptions that its locks belong to, it makes anew when this differs.
uint32_t ForkGeneration();

}  // namespace qv::platform::posix
