// Whether the calling process is the only user of its address space.
#pragma once

bool current_is_single_threaded();
