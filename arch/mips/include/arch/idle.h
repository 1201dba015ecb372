// The idle wait of the processors.
#pragma once

// "nowait": never use the wait instruction; the idle loop polls.
extern bool wait_disabled;
