// Log dumpers: subscribers that save the log when the system fails or stops.
#pragma once

enum kmsg_dump_reason {
	KMSG_DUMP_UNDEF = 0,
	KMSG_DUMP_PANIC = 1,
	KMSG_DUMP_OOPS = 2,
	KMSG_DUMP_EMERG = 3,
	KMSG_DUMP_SHUTDOWN = 4,
};

// Calls the registered dumpers with the reason and a description.
void kmsg_dump_desc(kmsg_dump_reason reason, const char *desc);

static inline void kmsg_dump(kmsg_dump_reason reason)
{
	kmsg_dump_desc(reason, nullptr);
}
