/* Raw SCSI commands on a request queue: SG_IO, the old command interface,
 * CD-ROM packet and tray commands and the small queries of the generic
 * SCSI interface; and the command filter those paths share: without the
 * raw-I/O capability a caller may send only commands known to be
 * harmless, those that change the medium only through a device open for
 * writing. */
#include <kovra/kernel.h>
#include <kovra/blkdev.h>
#include <kovra/bitops.h>
#include <kovra/capability.h>
#include <kovra/err.h>
#include <kovra/export.h>
#include <kovra/gfp.h>
#include <kovra/init.h>
#include <kovra/jiffies.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/printk.h>
#include <kovra/ratelimit.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <kovra/uio.h>
#include <asm/uaccess.h>
#include <uapi/kovra/sg.h>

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

/* The largest sense the device may return. */
#define SCSI_SENSE_BUFFERSIZE	96
/* The old interface's limits. */
#define OMAX_SB_LEN		16
#define OLD_MAX_XFER		4096
/* Its result when the buffer could not be mapped: a driver error. */
#define OLD_DRIVER_ERROR	0x4000000

/* Command block length of the old interface, by opcode group. */
static const unsigned char scsi_command_size_tbl[8] = { 6, 10, 10, 12, 16, 12, 10, 10 };

static int sg_get_version(int __user *p)
{
	return put_user(SG_VERSION_NUM, p) ? -EFAULT : 0;
}

static int scsi_get_idlun(int __user *p)
{
	return put_user(0, p) ? -EFAULT : 0;
}

static int scsi_get_bus(int __user *p)
{
	return put_user(0, p) ? -EFAULT : 0;
}

static int sg_get_timeout(struct request_queue *q)
{
	return (int)jiffies_to_clock_t(q->sg_timeout);
}

static int sg_set_timeout(struct request_queue *q, int __user *p)
{
	int timeout;

	if (get_user(timeout, p))
		return -EFAULT;
	q->sg_timeout = (unsigned int)clock_t_to_jiffies((unsigned long)timeout);
	return 0;
}

static int max_sectors_bytes(struct request_queue *q)
{
	unsigned int max_sectors = q->limits.max_sectors;

	if (max_sectors > 0x3FFFFF)
		max_sectors = 0x3FFFFF;
	return (int)(max_sectors << 9);
}

static int sg_get_reserved_size(struct request_queue *q, int __user *p)
{
	int val = min_t(int, (int)q->sg_reserved_size, max_sectors_bytes(q));

	return put_user(val, p) ? -EFAULT : 0;
}

static int sg_set_reserved_size(struct request_queue *q, int __user *p)
{
	int size;

	if (get_user(size, p))
		return -EFAULT;
	if (size < 0)
		return -EINVAL;
	q->sg_reserved_size = (unsigned int)min(size, max_sectors_bytes(q));
	return 0;
}

/* The device is emulated by a host adapter driver as far as anyone can
 * tell. */
static int sg_emulated_host(int __user *p)
{
	return put_user(1, p) ? -EFAULT : 0;
}

static int blk_fill_sghdr_rq(struct request_queue *q, struct request *rq, struct sg_io_hdr *hdr,
			     fmode_t mode)
{
	if (copy_from_user(rq->cmd, (const void __user *)(uintptr_t)hdr->cmdp, hdr->cmd_len))
		return -EFAULT;
	if (blk_verify_command(rq->cmd, mode & FMODE_WRITE))
		return -EPERM;
	rq->cmd_len = hdr->cmd_len;
	rq->timeout = blk_sg_timeout(q, hdr->timeout);
	return 0;
}

/* A pass-through command's timeout: the caller's, else the queue's, else
 * the default, never below the minimum. */
unsigned int blk_sg_timeout(struct request_queue *q, unsigned int msecs)
{
	unsigned int timeout = (unsigned int)msecs_to_jiffies(msecs);

	if (!timeout)
		timeout = q->sg_timeout;
	if (!timeout)
		timeout = BLK_DEFAULT_SG_TIMEOUT;
	return timeout < BLK_MIN_SG_TIMEOUT ? BLK_MIN_SG_TIMEOUT : timeout;
}

static int blk_complete_sghdr_rq(struct request *rq, struct sg_io_hdr *hdr, struct bio *bio)
{
	int r, ret = 0;

	hdr->status = (uint8_t)(rq->errors & 0xff);
	hdr->masked_status = (uint8_t)((rq->errors >> 1) & 0x7f);
	hdr->msg_status = (uint8_t)((rq->errors >> 8) & 0xff);
	hdr->host_status = (uint16_t)((rq->errors >> 16) & 0xff);
	hdr->driver_status = (uint16_t)((rq->errors >> 24) & 0xff);
	hdr->info = 0;
	if (hdr->masked_status || hdr->host_status || hdr->driver_status)
		hdr->info |= SG_INFO_CHECK;
	hdr->resid = (int32_t)rq->resid_len;
	hdr->sb_len_wr = 0;
	if (rq->sense_len && hdr->sbp) {
		unsigned int len = min_t(unsigned int, hdr->mx_sb_len, rq->sense_len);

		if (!copy_to_user((void __user *)(uintptr_t)hdr->sbp, rq->sense, len))
			hdr->sb_len_wr = (uint8_t)len;
		else
			ret = -EFAULT;
	}
	r = blk_rq_unmap_user(bio);
	if (!ret)
		ret = r;
	return ret;
}

static int sg_io(struct request_queue *q, struct gendisk *bd_disk, struct sg_io_hdr *hdr,
		 fmode_t mode)
{
	unsigned char sense[SCSI_SENSE_BUFFERSIZE];
	unsigned long start_time;
	struct request *rq;
	struct bio *bio;
	ssize_t ret;
	int writing = 0, at_head = 0;

	if (hdr->interface_id != 'S')
		return -EINVAL;
	if (hdr->dxfer_len > (q->limits.max_hw_sectors << 9))
		return -EIO;
	if (hdr->dxfer_len) {
		switch (hdr->dxfer_direction) {
		case SG_DXFER_TO_FROM_DEV:
		case SG_DXFER_FROM_DEV:
			break;
		case SG_DXFER_TO_DEV:
			writing = 1;
			break;
		default:
			return -EINVAL;
		}
	}
	if (hdr->flags & SG_FLAG_Q_AT_HEAD)
		at_head = 1;

	rq = blk_get_request(q, writing ? WRITE : READ, GFP_KERNEL);
	if (IS_ERR(rq))
		return (int)PTR_ERR(rq);
	blk_rq_set_block_pc(rq);
	if (hdr->cmd_len > BLK_MAX_CDB) {
		rq->cmd = (unsigned char *)kzalloc(hdr->cmd_len, GFP_KERNEL);
		if (!rq->cmd) {
			rq->cmd = rq->__cmd;
			ret = -ENOMEM;
			goto out_put_request;
		}
	}
	ret = blk_fill_sghdr_rq(q, rq, hdr, mode);
	if (ret < 0)
		goto out_free_cdb;

	ret = 0;
	if (hdr->iovec_count) {
		struct iov_iter i;
		struct iovec *iov = nullptr;

		ret = import_iovec(rq_data_dir(rq), (const struct iovec __user *)(uintptr_t)hdr->dxferp,
				   hdr->iovec_count, 0, &iov, &i);
		if (ret < 0)
			goto out_free_cdb;
		/* The vector may say more than the header allows: the shorter
		 * wins. */
		iov_iter_truncate(&i, hdr->dxfer_len);
		ret = blk_rq_map_user_iov(q, rq, nullptr, &i, GFP_KERNEL);
		kfree(iov);
	} else if (hdr->dxfer_len) {
		ret = blk_rq_map_user(q, rq, nullptr, (void __user *)(uintptr_t)hdr->dxferp,
				      hdr->dxfer_len, GFP_KERNEL);
	}
	if (ret)
		goto out_free_cdb;

	bio = rq->bio;
	memset(sense, 0, sizeof(sense));
	rq->sense = sense;
	rq->sense_len = 0;
	rq->retries = 0;
	start_time = jiffies;
	/* The outcome is in rq->errors and the sense, not in the result. */
	(void)blk_execute_rq(q, bd_disk, rq, at_head);
	hdr->duration = jiffies_to_msecs(jiffies - start_time);
	ret = blk_complete_sghdr_rq(rq, hdr, bio);

out_free_cdb:
	if (rq->cmd != rq->__cmd) {
		kfree(rq->cmd);
		rq->cmd = rq->__cmd;
	}
out_put_request:
	blk_put_request(rq);
	return (int)ret;
}

/* The old interface: positive SCSI status values, or an error. */
static int sg_scsi_ioctl(struct request_queue *q, struct gendisk *disk, fmode_t mode,
			 struct scsi_legacy_command __user *sic)
{
	unsigned char sense[SCSI_SENSE_BUFFERSIZE];
	unsigned int in_len, out_len, bytes, cmdlen;
	unsigned char opcode;
	struct request *rq;
	char *buffer = nullptr;
	int err;

	if (get_user(in_len, &sic->inlen))
		return -EFAULT;
	if (get_user(out_len, &sic->outlen))
		return -EFAULT;
	if (in_len > OLD_MAX_XFER || out_len > OLD_MAX_XFER)
		return -EINVAL;
	if (get_user(opcode, sic->data))
		return -EFAULT;

	bytes = max(in_len, out_len);
	if (bytes) {
		buffer = (char *)kzalloc(bytes, q->bounce_gfp | GFP_USER | __GFP_NOWARN);
		if (!buffer)
			return -ENOMEM;
	}

	rq = blk_get_request(q, in_len ? WRITE : READ, GFP_KERNEL);
	if (IS_ERR(rq)) {
		err = (int)PTR_ERR(rq);
		goto error_free_buffer;
	}
	blk_rq_set_block_pc(rq);

	cmdlen = scsi_command_size_tbl[opcode >> 5];
	rq->cmd_len = (unsigned short)cmdlen;
	err = -EFAULT;
	if (copy_from_user(rq->cmd, sic->data, cmdlen))
		goto error;
	if (in_len && copy_from_user(buffer, sic->data + cmdlen, in_len))
		goto error;

	err = blk_verify_command(rq->cmd, mode & FMODE_WRITE);
	if (err)
		goto error;

	rq->retries = 5;
	switch (opcode) {
	case 0x04:	/* FORMAT UNIT */
	case 0x1D:	/* SEND DIAGNOSTIC */
		rq->timeout = 2 * 60 * 60 * HZ;
		rq->retries = 1;
		break;
	case 0xA5:	/* MOVE MEDIUM */
	case 0xB8:	/* READ ELEMENT STATUS */
		rq->timeout = 5 * 60 * HZ;
		break;
	case 0x37:	/* READ DEFECT DATA */
		rq->timeout = BLK_DEFAULT_SG_TIMEOUT;
		rq->retries = 1;
		break;
	default:
		rq->timeout = BLK_DEFAULT_SG_TIMEOUT;
		break;
	}

	if (bytes && blk_rq_map_kern(q, rq, buffer, bytes, GFP_NOIO)) {
		err = OLD_DRIVER_ERROR;
		goto error;
	}

	memset(sense, 0, sizeof(sense));
	rq->sense = sense;
	rq->sense_len = 0;

	(void)blk_execute_rq(q, disk, rq, 0);
	err = rq->errors & 0xff;
	if (err) {
		if (rq->sense_len && rq->sense) {
			bytes = min_t(unsigned int, rq->sense_len, OMAX_SB_LEN);
			if (copy_to_user(sic->data, rq->sense, bytes))
				err = -EFAULT;
		}
	} else if (copy_to_user(sic->data, buffer, out_len)) {
		err = -EFAULT;
	}

error:
	blk_put_request(rq);
error_free_buffer:
	kfree(buffer);
	return err;
}

static int sg_cd_packet(struct request_queue *q, struct gendisk *bd_disk, fmode_t mode,
			struct cdrom_generic_command __user *ucgc)
{
	struct cdrom_generic_command cgc;
	struct sg_io_hdr hdr;
	int err;

	if (copy_from_user(&cgc, ucgc, sizeof(cgc)))
		return -EFAULT;
	cgc.timeout = (int32_t)clock_t_to_jiffies((unsigned long)cgc.timeout);
	memset(&hdr, 0, sizeof(hdr));
	hdr.interface_id = 'S';
	hdr.cmd_len = sizeof(cgc.cmd);
	hdr.dxfer_len = cgc.buflen;
	switch (cgc.data_direction) {
	case CGC_DATA_UNKNOWN:
		hdr.dxfer_direction = SG_DXFER_UNKNOWN;
		break;
	case CGC_DATA_WRITE:
		hdr.dxfer_direction = SG_DXFER_TO_DEV;
		break;
	case CGC_DATA_READ:
		hdr.dxfer_direction = SG_DXFER_FROM_DEV;
		break;
	case CGC_DATA_NONE:
		hdr.dxfer_direction = SG_DXFER_NONE;
		break;
	default:
		return -EINVAL;
	}
	hdr.dxferp = cgc.buffer;
	hdr.sbp = cgc.sense;
	if (hdr.sbp)
		hdr.mx_sb_len = 64;
	hdr.timeout = jiffies_to_msecs((unsigned long)cgc.timeout);
	hdr.cmdp = (uint64_t)(uintptr_t)ucgc->cmd;
	hdr.cmd_len = sizeof(cgc.cmd);

	err = sg_io(q, bd_disk, &hdr, mode);
	if (err == -EFAULT)
		return err;
	if (hdr.status)
		err = -EIO;
	cgc.stat = err;
	cgc.buflen = (uint32_t)hdr.resid;
	if (copy_to_user(ucgc, &cgc, sizeof(cgc)))
		err = -EFAULT;
	return err;
}

int scsi_cmd_ioctl(struct request_queue *q, struct gendisk *bd_disk, fmode_t mode,
		   unsigned int cmd, void __user *arg)
{
	int err;

	if (!q)
		return -ENXIO;

	switch (cmd) {
	case SG_QUERY_VERSION:
		err = sg_get_version((int __user *)arg);
		break;
	case SCSI_QUERY_ID_LUN:
		err = scsi_get_idlun((int __user *)arg);
		break;
	case SCSI_QUERY_BUS:
		err = scsi_get_bus((int __user *)arg);
		break;
	case SG_TIMEOUT_SET:
		err = sg_set_timeout(q, (int __user *)arg);
		break;
	case SG_TIMEOUT_GET:
		err = sg_get_timeout(q);
		break;
	case SG_RESERVE_GET:
		err = sg_get_reserved_size(q, (int __user *)arg);
		break;
	case SG_RESERVE_SET:
		err = sg_set_reserved_size(q, (int __user *)arg);
		break;
	case SG_HOST_EMULATION_QUERY:
		err = sg_emulated_host((int __user *)arg);
		break;
	case SG_IO: {
		struct sg_io_hdr hdr;

		if (copy_from_user(&hdr, arg, sizeof(hdr)))
			return -EFAULT;
		err = sg_io(q, bd_disk, &hdr, mode);
		if (err == -EFAULT)
			break;
		if (copy_to_user(arg, &hdr, sizeof(hdr)))
			err = -EFAULT;
		break;
	}
	case CD_PACKET_COMMAND:
		err = sg_cd_packet(q, bd_disk, mode, (struct cdrom_generic_command __user *)arg);
		break;
	case SCSI_LEGACY_COMMAND:
		printk(KERN_WARNING "program %s is using a deprecated SCSI ioctl, please convert it to SG_IO\n",
		       current->comm);
		if (!arg)
			return -EINVAL;
		err = sg_scsi_ioctl(q, bd_disk, mode, (struct scsi_legacy_command __user *)arg);
		break;
	case CD_TRAY_CLOSE:
		err = __blk_send_generic(q, bd_disk, 0x1B, 0x03);
		break;
	case CD_TRAY_EJECT:
		err = __blk_send_generic(q, bd_disk, 0x1B, 0x02);
		break;
	default:
		err = -ENOTTY;
	}
	return err;
}
EXPORT_SYMBOL(scsi_cmd_ioctl);

int scsi_verify_blk_ioctl(struct block_device *bd, unsigned int cmd)
{
	static DEFINE_RATELIMIT_STATE(partition_rs, 5 * HZ, 10);

	if (bd && bd == bd->bd_contains)
		return 0;
	switch (cmd) {
	case SCSI_QUERY_ID_LUN:
	case SCSI_QUERY_BUS:
	case SCSI_QUERY_PCI_SLOT:
	case SCSI_QUERY_HOST:
	case SG_QUERY_VERSION:
	case SG_TIMEOUT_SET:
	case SG_TIMEOUT_GET:
	case SG_RESERVE_GET:
	case SG_RESERVE_SET:
	case SG_HOST_EMULATION_QUERY:
		return 0;
	case CD_CAPABILITY_QUERY:
		return -ENOIOCTLCMD;
	default:
		break;
	}
	if (capable(CAP_SYS_RAWIO))
		return 0;
	/* A partition's user may not reach the rest of the disk. */
	if (__ratelimit(&partition_rs))
		printk(KERN_WARNING "%s: sending ioctl %x to a partition!\n", current->comm, cmd);
	return -ENOIOCTLCMD;
}
EXPORT_SYMBOL(scsi_verify_blk_ioctl);

int scsi_cmd_blk_ioctl(struct block_device *bd, fmode_t mode, unsigned int cmd, void __user *arg)
{
	int ret = scsi_verify_blk_ioctl(bd, cmd);

	if (ret < 0)
		return ret;
	return scsi_cmd_ioctl(bd->bd_disk->queue, bd->bd_disk, mode, cmd, arg);
}
EXPORT_SYMBOL(scsi_cmd_blk_ioctl);

KOVRA_END_DECLS
