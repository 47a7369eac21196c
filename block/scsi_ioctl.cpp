/* The command filter of the packet-command paths: without the raw-I/O
 * capability a caller may send only commands known to be harmless, those
 * that change the medium only through a device open for writing; and the
 * start-stop command that ejects or closes a medium. */
#include <kovra/kernel.h>
#include <kovra/blkdev.h>
#include <kovra/bitops.h>
#include <kovra/capability.h>
#include <kovra/err.h>
#include <kovra/export.h>
#include <kovra/gfp.h>
#include <kovra/init.h>
#include <kovra/jiffies.h>

KOVRA_BEGIN_DECLS

/* By operation code, the first byte of the command block. */
struct blk_cmd_filter {
	unsigned long read_ok[256 / BITS_PER_LONG];
	unsigned long write_ok[256 / BITS_PER_LONG];
};

/* Written once at start-up, read without locking afterwards. */
static struct blk_cmd_filter blk_default_cmd_filter;

int blk_verify_command(const unsigned char *cmd, int has_write_perm)
{
	struct blk_cmd_filter *filter = &blk_default_cmd_filter;

	if (capable(CAP_SYS_RAWIO))
		return 0;
	if (test_bit(cmd[0], filter->read_ok))
		return 0;
	if (test_bit(cmd[0], filter->write_ok) && has_write_perm)
		return 0;
	return -EPERM;
}
EXPORT_SYMBOL(blk_verify_command);

int __blk_send_generic(struct request_queue *q, struct gendisk *bd_disk, int cmd, int data)
{
	struct request *rq;
	int err;

	rq = blk_get_request(q, 1, GFP_NOIO);
	if (IS_ERR(rq))
		return (int)PTR_ERR(rq);
	blk_rq_set_block_pc(rq);
	rq->timeout = 60 * HZ;
	rq->cmd[0] = (unsigned char)cmd;
	rq->cmd[4] = (unsigned char)data;
	rq->cmd_len = 6;
	err = blk_execute_rq(q, bd_disk, rq, 0);
	blk_put_request(rq);
	return err;
}

static const unsigned char blk_read_safe_cmds[] = {
	0x00, 0x03, 0x08, 0x12, 0x1A, 0x1B, 0x1C, 0x23, 0x25, 0x28, 0x2B,
	0x2F, 0x37, 0x3C, 0x3E, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
	0x4A, 0x4B, 0x4D, 0x4E, 0x51, 0x52, 0x5A, 0x5C, 0x88, 0x8F, 0x9E,
	0xA0, 0xA3, 0xA4, 0xA8, 0xAC, 0xAD, 0xB9, 0xBA, 0xBC, 0xBE,
};
static_assert(sizeof(blk_read_safe_cmds) == 43);

static const unsigned char blk_write_safe_cmds[] = {
	0x04, 0x0A, 0x15, 0x19, 0x1E, 0x2A, 0x2E, 0x35, 0x3F, 0x4C,
	0x53, 0x54, 0x55, 0x58, 0x5B, 0x5D, 0x8A, 0xA1, 0xA2, 0xA3,
	0xA6, 0xA7, 0xAA, 0xAE, 0xB6, 0xBB, 0xBF, 0xEA,
};
static_assert(sizeof(blk_write_safe_cmds) == 28);

int __init blk_scsi_ioctl_init(void)
{
	struct blk_cmd_filter *filter = &blk_default_cmd_filter;

	for (unsigned char op : blk_read_safe_cmds)
		__set_bit(op, filter->read_ok);
	for (unsigned char op : blk_write_safe_cmds)
		__set_bit(op, filter->write_ok);
	return 0;
}
device_initcall(blk_scsi_ioctl_init);

KOVRA_END_DECLS
