// The build's processor limit.
#pragma once

// The image is built for at most two processors: a CPU mask is one word.
constexpr unsigned int NR_CPUS = 2;
