/* Host stand-ins for the bad-block, command-filter and SCSI ioctl tests:
 * the raw-I/O capability as the test sets it, a current task named
 * "hostprog", user memory as host memory,
 * tick conversions at 250 Hz (100 user ticks a second), a rate limit that
 * always lets through, and the services the tests never reach
 * (device-managed memory, request execution and mapping), which stop the
 * test if they are. */
#include <stdlib.h>
#include <string.h>
#include <kovra/kernel.h>
#include <kovra/blkdev.h>
#include <kovra/capability.h>
#include <kovra/device.h>
#include <kovra/jiffies.h>
#include <kovra/ratelimit.h>
#include <kovra/sched.h>
#include <kovra/uaccess.h>
#include <kovra/uio.h>
#include <asm/uaccess.h>
#include "blk_lib_env.h"

bool blk_lib_host_rawio;

namespace kovra {

/* The task whose name warnings carry. */
static struct task_struct blk_lib_host_task;

struct task_struct *get_current(void)
{
	if (!blk_lib_host_task.comm[0])
		strcpy(blk_lib_host_task.comm, "hostprog");
	return &blk_lib_host_task;
}

bool capable(int cap)
{
	return cap == CAP_SYS_RAWIO && blk_lib_host_rawio;
}

void *devm_kmalloc(struct device *dev, size_t size, gfp_t gfp) { abort(); }
void devm_kfree(struct device *dev, void *p) { abort(); }
struct request *blk_get_request(struct request_queue *q, int rw, gfp_t gfp_mask) { abort(); }
void blk_put_request(struct request *rq) { abort(); }
void blk_rq_set_block_pc(struct request *rq) { abort(); }
int blk_execute_rq(struct request_queue *q, struct gendisk *disk, struct request *rq, int at_head)
{
	abort();
}
int blk_rq_map_user(struct request_queue *q, struct request *rq, struct rq_map_data *map_data,
		    void __user *ubuf, unsigned long len, gfp_t gfp_mask)
{
	abort();
}
int blk_rq_map_user_iov(struct request_queue *q, struct request *rq, struct rq_map_data *map_data,
			const struct iov_iter *iter, gfp_t gfp_mask)
{
	abort();
}
int blk_rq_unmap_user(struct bio *bio) { abort(); }
int blk_rq_map_kern(struct request_queue *q, struct request *rq, void *kbuf, unsigned int len,
		    gfp_t gfp_mask)
{
	abort();
}
int import_iovec(int type, const struct iovec __user *uvector, unsigned nr_segs, unsigned fast_segs,
		 struct iovec **iov, struct iov_iter *i)
{
	abort();
}

volatile unsigned long jiffies;

unsigned int jiffies_to_msecs(const unsigned long j)
{
	return (unsigned int)(j * 4);
}

unsigned long __msecs_to_jiffies(const unsigned int m)
{
	return (m + 3) / 4;
}

long jiffies_to_clock_t(unsigned long x)
{
	return (long)(x * 100 / 250);
}

unsigned long clock_t_to_jiffies(unsigned long x)
{
	return x * 250 / 100;
}

int ___ratelimit(struct ratelimit_state *rs, const char *func)
{
	return 1;
}

unsigned long copy_to_user(void __user *to, const void *from, unsigned long n)
{
	memcpy(to, from, n);
	return 0;
}

int get_user_1(u8 *val, const void __user *ptr)
{
	memcpy(val, ptr, 1);
	return 0;
}

int get_user_4(u32 *val, const void __user *ptr)
{
	memcpy(val, ptr, 4);
	return 0;
}

int put_user_4(u32 val, void __user *ptr)
{
	memcpy(ptr, &val, 4);
	return 0;
}

} // namespace kovra
