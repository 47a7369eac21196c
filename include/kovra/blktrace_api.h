/* The block tracer's hooks in a queue's life. */
#ifndef KOVRA_BLKTRACE_API_H
#define KOVRA_BLKTRACE_API_H

#include <kovra/linkage.h>
#include <kovra/compiler.h>

struct block_device;
struct device;
struct request_queue;

KOVRA_BEGIN_DECLS
/* The disk device's "trace" directory while its queue is registered: 0 or
 * the error of making it. */
int blk_trace_init_sysfs(struct device *dev);
void blk_trace_remove_sysfs(struct device *dev);
/* Stops and frees a trace still running on a released queue. */
void blk_trace_shutdown(struct request_queue *q);
/* A text note in the queue's trace, when one runs. */
__printf(2, 3) void blk_add_trace_msg(struct request_queue *q, const char *fmt, ...);
/* The trace set-up, start, stop and tear-down commands of a device. */
int blk_trace_ioctl(struct block_device *bdev, unsigned int cmd, char __user *arg);
KOVRA_END_DECLS

#endif
