// The switch that lock-debugging checks consult: once a report has been made,
// further checks stay quiet so the first report is not buried.
#pragma once

extern int debug_locks;		// checks run while non-zero
extern int debug_locks_silent;	// turning checks off leaves the console level alone

// Turns lock debugging off; 1 for the one caller that did it, 0 otherwise.
int debug_locks_off();
