// The first returns of new tasks (processor code): the tests of the processor's
// task management only need their addresses.
extern "C" void ret_from_fork() {}
extern "C" void ret_from_kernel_thread() {}
