/* Host stand-ins for the bad-block and command-filter tests: the raw-I/O
 * capability as the test sets it, and the services the tests never reach
 * (device-managed memory, request execution), which stop the test if
 * they are. */
#include <stdlib.h>
#include <kovra/kernel.h>
#include <kovra/blkdev.h>
#include <kovra/capability.h>
#include <kovra/device.h>
#include "blk_lib_env.h"

bool blk_lib_host_rawio;

namespace kovra {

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

} // namespace kovra
