// Sockets as files.
#pragma once

struct file;

// Attaches a received file that is a socket to the receiving task's groups.
void __receive_sock(file *f);
