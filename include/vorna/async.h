// Asynchronous function calls of start-up.
#pragma once

// Start-up: the asynchronous-call machinery.
void async_init();
// Waits until every asynchronous call scheduled so far has finished.
void async_synchronize_full();
