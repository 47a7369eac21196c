/* Helpers of the self-tests that make descriptor calls from a kernel
 * task: a close whose release runs at once, and taking a signal off the
 * task's queue. */
#ifndef KOVRA_TESTS_KT_FILES_H
#define KOVRA_TESTS_KT_FILES_H

#include <kovra/types.h>

struct file;

KOVRA_BEGIN_DECLS
/* Closes fd and runs the release at once, as the return to user mode
 * would. */
void kt_close(long fd);
/* The open file of fd in the current table, without a reference. */
struct file *kt_fd_file(int fd);
/* Takes sig off the task's queue; true when it was pending. */
bool kt_take_signal(int sig);
KOVRA_END_DECLS

#endif
