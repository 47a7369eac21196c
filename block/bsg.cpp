/* bsg: one character device per registered request queue.  A program
 * sends a command described by a sg_io_v4 header synchronously (SG_IO) or
 * asynchronously: it writes headers, which are mapped and queued at once,
 * and later reads the completed ones back.  All opens of one node share
 * its command lists. */
#include <kovra/kernel.h>
#include <kovra/blkdev.h>
#include <kovra/bsg.h>
#include <kovra/capability.h>
#include <kovra/cdev.h>
#include <kovra/device.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/idr.h>
#include <kovra/init.h>
#include <kovra/jiffies.h>
#include <kovra/kdev_t.h>
#include <kovra/list.h>
#include <kovra/moduleparam.h>
#include <kovra/mutex.h>
#include <kovra/poll.h>
#include <kovra/printk.h>
#include <kovra/read_write.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/sysfs.h>
#include <kovra/uaccess.h>
#include <kovra/uio.h>
#include <kovra/wait.h>
#include <asm/uaccess.h>
#include <uapi/kovra/bsg.h>
#include <uapi/kovra/sg.h>

KOVRA_BEGIN_DECLS

#define BSG_DESCRIPTION		"Block layer SCSI generic (bsg) driver"
#define BSG_VERSION		"0.4"
#define BSG_DEFAULT_CMDS	64
#define BSG_MAX_DEVS		32768
#define BSG_LIST_ARRAY_SIZE	8
#define BSG_NAME_LEN		20
#define BSG_SENSE_LEN		96

/* bsg_device.flags */
#define BSG_F_BLOCK		1

/* One opened queue, shared by every open of its node. */
struct bsg_device {
	struct request_queue *queue;
	spinlock_t lock;
	struct list_head busy_list;
	struct list_head done_list;
	struct hlist_node dev_list;
	atomic_t ref_count;
	int queued_cmds;
	int done_cmds;
	wait_queue_head_t wq_done;
	wait_queue_head_t wq_free;
	char name[BSG_NAME_LEN];
	int max_queue;
	unsigned long flags;
};

struct bsg_command {
	struct bsg_device *bd;
	struct list_head list;
	struct request *rq;
	struct bio *bio;
	struct bio *bidi_bio;
	int err;
	struct sg_io_v4 hdr;
	char sense[BSG_SENSE_LEN];
};

static DEFINE_MUTEX(bsg_mutex);
static DEFINE_IDR(bsg_minor_idr);
static struct hlist_head bsg_device_list[BSG_LIST_ARRAY_SIZE];
static struct class_ *bsg_class;
static int bsg_major;
static struct kmem_cache *bsg_cmd_cachep;
static struct cdev bsg_cdev;

static struct hlist_head *bsg_dev_idx_hash(int index)
{
	return &bsg_device_list[index & (BSG_LIST_ARRAY_SIZE - 1)];
}

static void bsg_free_command(struct bsg_command *bc)
{
	struct bsg_device *bd = bc->bd;
	unsigned long flags;

	kmem_cache_free(bsg_cmd_cachep, bc);
	spin_lock_irqsave(&bd->lock, flags);
	bd->queued_cmds--;
	spin_unlock_irqrestore(&bd->lock, flags);
	wake_up(&bd->wq_free);
}

static struct bsg_command *bsg_alloc_command(struct bsg_device *bd)
{
	struct bsg_command *bc;

	spin_lock_irq(&bd->lock);
	if (bd->queued_cmds >= bd->max_queue) {
		spin_unlock_irq(&bd->lock);
		return (struct bsg_command *)ERR_PTR(-EINVAL);
	}
	bd->queued_cmds++;
	spin_unlock_irq(&bd->lock);

	bc = (struct bsg_command *)kmem_cache_zalloc(bsg_cmd_cachep, GFP_KERNEL);
	if (unlikely(!bc)) {
		spin_lock_irq(&bd->lock);
		bd->queued_cmds--;
		spin_unlock_irq(&bd->lock);
		return (struct bsg_command *)ERR_PTR(-ENOMEM);
	}
	bc->bd = bd;
	INIT_LIST_HEAD(&bc->list);
	return bc;
}

static int blk_fill_sgv4_hdr_rq(struct request_queue *q, struct request *rq, struct sg_io_v4 *hdr,
				bool has_write_perm)
{
	if (hdr->request_len > BLK_MAX_CDB) {
		rq->cmd = (unsigned char *)kzalloc(hdr->request_len, GFP_KERNEL);
		if (!rq->cmd) {
			rq->cmd = rq->__cmd;
			return -ENOMEM;
		}
	}
	if (copy_from_user(rq->cmd, (const void __user *)(uintptr_t)hdr->request, hdr->request_len))
		return -EFAULT;
	if (hdr->subprotocol == BSG_SUB_PROTOCOL_SCSI_CMD) {
		if (blk_verify_command(rq->cmd, has_write_perm))
			return -EPERM;
	} else if (!capable(CAP_SYS_RAWIO)) {
		return -EPERM;
	}
	rq->cmd_len = (unsigned short)hdr->request_len;

	rq->timeout = blk_sg_timeout(q, hdr->timeout);
	return 0;
}

static int bsg_validate_sgv4_hdr(struct sg_io_v4 *hdr, int *rw)
{
	if (hdr->guard != BSG_GUARD)
		return -EINVAL;
	if (hdr->protocol != BSG_PROTOCOL_SCSI)
		return -EINVAL;
	if (hdr->subprotocol != BSG_SUB_PROTOCOL_SCSI_CMD &&
	    hdr->subprotocol != BSG_SUB_PROTOCOL_SCSI_TRANSPORT)
		return -EINVAL;
	*rw = hdr->dout_xfer_len ? WRITE : READ;
	return 0;
}

static void bsg_free_cdb(struct request *rq)
{
	if (rq->cmd != rq->__cmd) {
		kfree(rq->cmd);
		rq->cmd = rq->__cmd;
	}
}

/* A request for the header, with its buffers mapped and the sense going
 * to sense; or an error pointer. */
static struct request *bsg_map_hdr(struct bsg_device *bd, struct sg_io_v4 *hdr, bool has_write_perm,
				   char *sense)
{
	struct request_queue *q = bd->queue;
	struct request *rq, *next_rq = nullptr;
	int ret, rw = READ;
	unsigned int dxfer_len;
	void __user *dxferp = nullptr;

	if (!q->bsg_dev.class_dev)
		return (struct request *)ERR_PTR(-ENXIO);
	ret = bsg_validate_sgv4_hdr(hdr, &rw);
	if (ret)
		return (struct request *)ERR_PTR(ret);

	rq = blk_get_request(q, rw, GFP_KERNEL);
	if (IS_ERR(rq))
		return rq;
	blk_rq_set_block_pc(rq);

	ret = blk_fill_sgv4_hdr_rq(q, rq, hdr, has_write_perm);
	if (ret)
		goto out;

	if (rw == WRITE && hdr->din_xfer_len) {
		if (!blk_queue_flag(q, QF_BIDI)) {
			ret = -EOPNOTSUPP;
			goto out;
		}
		next_rq = blk_get_request(q, READ, GFP_KERNEL);
		if (IS_ERR(next_rq)) {
			ret = (int)PTR_ERR(next_rq);
			next_rq = nullptr;
			goto out;
		}
		rq->next_rq = next_rq;
		next_rq->cmd_type = rq->cmd_type;
		dxferp = (void __user *)(uintptr_t)hdr->din_xferp;
		ret = blk_rq_map_user(q, next_rq, nullptr, dxferp, hdr->din_xfer_len, GFP_KERNEL);
		if (ret)
			goto out;
	}

	if (hdr->dout_xfer_len) {
		dxfer_len = hdr->dout_xfer_len;
		dxferp = (void __user *)(uintptr_t)hdr->dout_xferp;
	} else if (hdr->din_xfer_len) {
		dxfer_len = hdr->din_xfer_len;
		dxferp = (void __user *)(uintptr_t)hdr->din_xferp;
	} else {
		dxfer_len = 0;
	}
	if (dxfer_len) {
		ret = blk_rq_map_user(q, rq, nullptr, dxferp, dxfer_len, GFP_KERNEL);
		if (ret)
			goto out;
	}

	rq->sense = sense;
	rq->sense_len = 0;
	return rq;
out:
	bsg_free_cdb(rq);
	rq->next_rq = nullptr;
	blk_put_request(rq);
	if (next_rq) {
		blk_rq_unmap_user(next_rq->bio);
		blk_put_request(next_rq);
	}
	return (struct request *)ERR_PTR(ret);
}

/* Interrupt context: only moves the command and wakes a reader. */
static void bsg_rq_end_io(struct request *rq, int uptodate)
{
	struct bsg_command *bc = (struct bsg_command *)rq->end_io_data;
	struct bsg_device *bd = bc->bd;
	unsigned long flags;

	bc->hdr.duration = jiffies_to_msecs((uint32_t)jiffies - bc->hdr.duration);

	spin_lock_irqsave(&bd->lock, flags);
	list_move_tail(&bc->list, &bd->done_list);
	bd->done_cmds++;
	spin_unlock_irqrestore(&bd->lock, flags);

	wake_up(&bd->wq_done);
}

static void bsg_add_command(struct bsg_device *bd, struct request_queue *q, struct bsg_command *bc,
			    struct request *rq)
{
	int at_head = !(bc->hdr.flags & BSG_FLAG_Q_AT_TAIL);

	bc->rq = rq;
	bc->bio = rq->bio;
	if (rq->next_rq)
		bc->bidi_bio = rq->next_rq->bio;
	/* The submission tick, until completion makes it a duration. */
	bc->hdr.duration = (uint32_t)jiffies;
	spin_lock_irq(&bd->lock);
	list_add_tail(&bc->list, &bd->busy_list);
	spin_unlock_irq(&bd->lock);

	rq->end_io_data = bc;
	blk_execute_rq_nowait(q, nullptr, rq, at_head, bsg_rq_end_io);
}

static struct bsg_command *bsg_next_done_cmd(struct bsg_device *bd)
{
	struct bsg_command *bc = nullptr;

	spin_lock_irq(&bd->lock);
	if (bd->done_cmds) {
		bc = list_first_entry(&bd->done_list, struct bsg_command, list);
		list_del(&bc->list);
		bd->done_cmds--;
	}
	spin_unlock_irq(&bd->lock);
	return bc;
}

static struct bsg_command *bsg_get_done_cmd(struct bsg_device *bd)
{
	struct bsg_command *bc;
	int ret;

	do {
		bc = bsg_next_done_cmd(bd);
		if (bc)
			break;
		if (!test_bit(BSG_F_BLOCK, &bd->flags))
			return (struct bsg_command *)ERR_PTR(-EAGAIN);
		ret = wait_event_interruptible(bd->wq_done, __atomic_load_n(&bd->done_cmds,
									    __ATOMIC_ACQUIRE));
		if (ret)
			return (struct bsg_command *)ERR_PTR(-ERESTARTSYS);
	} while (!bc);
	return bc;
}

static int blk_complete_sgv4_hdr_rq(struct request *rq, struct sg_io_v4 *hdr, struct bio *bio,
				    struct bio *bidi_bio)
{
	int ret = 0;

	hdr->device_status = (uint32_t)(rq->errors & 0xff);
	hdr->transport_status = (uint32_t)((rq->errors >> 16) & 0xff);
	hdr->driver_status = (uint32_t)((rq->errors >> 24) & 0xff);
	hdr->info = 0;
	if (hdr->device_status || hdr->transport_status || hdr->driver_status)
		hdr->info |= SG_INFO_CHECK;
	hdr->response_len = 0;

	if (rq->sense_len && hdr->response) {
		unsigned int len = min_t(unsigned int, hdr->max_response_len, rq->sense_len);

		if (copy_to_user((void __user *)(uintptr_t)hdr->response, rq->sense, len))
			ret = -EFAULT;
		else
			hdr->response_len = len;
	}

	if (rq->next_rq) {
		hdr->dout_resid = (int32_t)rq->resid_len;
		hdr->din_resid = (int32_t)rq->next_rq->resid_len;
		blk_rq_unmap_user(bidi_bio);
		blk_put_request(rq->next_rq);
		rq->next_rq = nullptr;
	} else if (rq_data_dir(rq) == READ) {
		hdr->din_resid = (int32_t)rq->resid_len;
	} else {
		hdr->dout_resid = (int32_t)rq->resid_len;
	}

	/* A command that completed with a SCSI error status still
	 * completed: only a failure of the request itself is an error. */
	if (!ret && rq->errors < 0)
		ret = rq->errors;

	blk_rq_unmap_user(bio);
	bsg_free_cdb(rq);
	blk_put_request(rq);
	return ret;
}

static bool bsg_complete(struct bsg_device *bd)
{
	bool ret;

	spin_lock_irq(&bd->lock);
	BUG_ON(bd->done_cmds > bd->queued_cmds);
	ret = bd->done_cmds == bd->queued_cmds;
	spin_unlock_irq(&bd->lock);
	return ret;
}

/* At the last release: waits for every outstanding command and finishes
 * it; the first error. */
static int bsg_complete_all_commands(struct bsg_device *bd)
{
	int ret = 0;

	set_bit(BSG_F_BLOCK, &bd->flags);
	wait_event(bd->wq_done, bsg_complete(bd));

	for (;;) {
		struct bsg_command *bc;
		int tret;

		spin_lock_irq(&bd->lock);
		if (!bd->queued_cmds) {
			spin_unlock_irq(&bd->lock);
			break;
		}
		spin_unlock_irq(&bd->lock);

		bc = bsg_get_done_cmd(bd);
		if (IS_ERR(bc))
			break;
		tret = blk_complete_sgv4_hdr_rq(bc->rq, &bc->hdr, bc->bio, bc->bidi_bio);
		if (!ret)
			ret = tret;
		bsg_free_command(bc);
	}
	return ret;
}

static void bsg_set_block(struct bsg_device *bd, struct file *file)
{
	if (file->f_flags & O_NONBLOCK)
		clear_bit(BSG_F_BLOCK, &bd->flags);
	else
		set_bit(BSG_F_BLOCK, &bd->flags);
}

/* Errors a partial transfer does not report. */
static bool err_block_err(int ret)
{
	return ret && ret != -ENOSPC && ret != -ENODATA && ret != -EAGAIN;
}

static int __bsg_read(char __user *buf, size_t count, struct bsg_device *bd, size_t *bytes_read)
{
	size_t nr_commands = count / sizeof(struct sg_io_v4);
	int ret = 0;

	while (nr_commands) {
		struct bsg_command *bc = bsg_get_done_cmd(bd);

		if (IS_ERR(bc)) {
			ret = (int)PTR_ERR(bc);
			break;
		}
		/* The header goes back even when only its completion
		 * failed. */
		ret = blk_complete_sgv4_hdr_rq(bc->rq, &bc->hdr, bc->bio, bc->bidi_bio);
		if (copy_to_user(buf, &bc->hdr, sizeof(bc->hdr)))
			ret = -EFAULT;
		bsg_free_command(bc);
		if (ret)
			break;
		buf += sizeof(struct sg_io_v4);
		*bytes_read += sizeof(struct sg_io_v4);
		nr_commands--;
	}
	return ret;
}

static ssize_t bsg_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	struct bsg_device *bd = (struct bsg_device *)file->private_data;
	size_t bytes_read = 0;
	int ret;

	bsg_set_block(bd, file);
	if (count % sizeof(struct sg_io_v4)) {
		*ppos = 0;
		return -EINVAL;
	}
	ret = __bsg_read(buf, count, bd, &bytes_read);
	*ppos = (loff_t)bytes_read;
	if (!bytes_read || err_block_err(ret))
		return ret;
	return (ssize_t)bytes_read;
}

static int __bsg_write(struct bsg_device *bd, const char __user *buf, size_t count,
		       size_t *bytes_written, bool has_write_perm)
{
	struct request_queue *q = bd->queue;
	size_t nr_commands;
	struct bsg_command *bc = nullptr;
	int ret = 0;

	if (count % sizeof(struct sg_io_v4))
		return -EINVAL;
	nr_commands = count / sizeof(struct sg_io_v4);
	while (nr_commands) {
		struct request *rq;

		bc = bsg_alloc_command(bd);
		if (IS_ERR(bc)) {
			ret = (int)PTR_ERR(bc);
			bc = nullptr;
			break;
		}
		if (copy_from_user(&bc->hdr, buf, sizeof(bc->hdr))) {
			ret = -EFAULT;
			break;
		}
		rq = bsg_map_hdr(bd, &bc->hdr, has_write_perm, bc->sense);
		if (IS_ERR(rq)) {
			ret = (int)PTR_ERR(rq);
			break;
		}
		bsg_add_command(bd, q, bc, rq);
		bc = nullptr;
		nr_commands--;
		buf += sizeof(struct sg_io_v4);
		*bytes_written += sizeof(struct sg_io_v4);
	}
	if (bc)
		bsg_free_command(bc);
	return ret;
}

static ssize_t bsg_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos)
{
	struct bsg_device *bd = (struct bsg_device *)file->private_data;
	size_t bytes_written = 0;
	int ret;

	/* The headers hold user addresses: a kernel caller's would be
	 * taken as such. */
	if (get_fs().seg == KERNEL_DS.seg)
		return -EINVAL;
	bsg_set_block(bd, file);
	ret = __bsg_write(bd, buf, count, &bytes_written, file->f_mode & FMODE_WRITE);
	*ppos = (loff_t)bytes_written;
	if (!bytes_written || err_block_err(ret))
		return ret;
	return (ssize_t)bytes_written;
}

static struct bsg_device *bsg_alloc_device(void)
{
	struct bsg_device *bd = (struct bsg_device *)kzalloc(sizeof(*bd), GFP_KERNEL);

	if (unlikely(!bd))
		return nullptr;
	spin_lock_init(&bd->lock);
	bd->max_queue = BSG_DEFAULT_CMDS;
	INIT_LIST_HEAD(&bd->busy_list);
	INIT_LIST_HEAD(&bd->done_list);
	INIT_HLIST_NODE(&bd->dev_list);
	init_waitqueue_head(&bd->wq_free);
	init_waitqueue_head(&bd->wq_done);
	return bd;
}

static void bsg_kref_release_function(struct kref *kref)
{
	struct bsg_class_device *bcd = container_of(kref, struct bsg_class_device, ref);
	struct device *parent = bcd->parent;

	if (bcd->release)
		bcd->release(bcd->parent);
	put_device(parent);
}

static void bsg_class_put(struct bsg_class_device *bcd)
{
	mutex_lock(&bsg_mutex);
	kref_put(&bcd->ref, bsg_kref_release_function);
	mutex_unlock(&bsg_mutex);
}

static int bsg_put_device(struct bsg_device *bd)
{
	struct request_queue *q = bd->queue;
	int ret = 0;

	mutex_lock(&bsg_mutex);
	if (!bd->ref_count.dec_and_test()) {
		mutex_unlock(&bsg_mutex);
		return 0;
	}
	hlist_del(&bd->dev_list);
	mutex_unlock(&bsg_mutex);

	ret = bsg_complete_all_commands(bd);
	kfree(bd);
	blk_put_queue(q);
	return ret;
}

/* Called under bsg_mutex. */
static struct bsg_device *bsg_add_device(struct inode *inode, struct request_queue *rq,
					 struct file *file)
{
	struct bsg_device *bd;

	if (!blk_get_queue(rq))
		return (struct bsg_device *)ERR_PTR(-ENXIO);
	bd = bsg_alloc_device();
	if (!bd) {
		blk_put_queue(rq);
		return (struct bsg_device *)ERR_PTR(-ENOMEM);
	}
	bd->queue = rq;
	bsg_set_block(bd, file);
	bd->ref_count.set(1);
	hlist_add_head(&bd->dev_list, bsg_dev_idx_hash((int)MINOR(inode->i_rdev)));
	strncpy(bd->name, dev_name(rq->bsg_dev.class_dev), sizeof(bd->name) - 1);
	return bd;
}

/* Called under bsg_mutex. */
static struct bsg_device *__bsg_get_device(int minor, struct request_queue *q)
{
	struct bsg_device *bd;

	hlist_for_each_entry(bd, bsg_dev_idx_hash(minor), dev_list) {
		if (bd->queue == q) {
			bd->ref_count.inc();
			return bd;
		}
	}
	return nullptr;
}

static struct bsg_device *bsg_get_device(struct inode *inode, struct file *file)
{
	struct bsg_class_device *bcd;
	struct bsg_device *bd;

	mutex_lock(&bsg_mutex);
	bcd = (struct bsg_class_device *)idr_find(&bsg_minor_idr, (int)MINOR(inode->i_rdev));
	if (!bcd) {
		mutex_unlock(&bsg_mutex);
		return (struct bsg_device *)ERR_PTR(-ENODEV);
	}
	kref_get(&bcd->ref);
	bd = __bsg_get_device((int)MINOR(inode->i_rdev), bcd->queue);
	if (!bd)
		bd = bsg_add_device(inode, bcd->queue, file);
	mutex_unlock(&bsg_mutex);
	if (IS_ERR(bd))
		bsg_class_put(bcd);
	return bd;
}

static int bsg_open(struct inode *inode, struct file *file)
{
	struct bsg_device *bd = bsg_get_device(inode, file);

	if (IS_ERR(bd))
		return (int)PTR_ERR(bd);
	file->private_data = bd;
	return 0;
}

static int bsg_release(struct inode *inode, struct file *file)
{
	struct bsg_device *bd = (struct bsg_device *)file->private_data;
	struct bsg_class_device *bcd = &bd->queue->bsg_dev;

	file->private_data = nullptr;
	bsg_class_put(bcd);
	return bsg_put_device(bd);
}

static unsigned int bsg_poll(struct file *file, poll_table *wait)
{
	struct bsg_device *bd = (struct bsg_device *)file->private_data;
	unsigned int mask = 0;

	poll_wait(file, &bd->wq_done, wait);
	poll_wait(file, &bd->wq_free, wait);

	spin_lock_irq(&bd->lock);
	if (!list_empty(&bd->done_list))
		mask |= POLLIN | POLLRDNORM;
	if (bd->queued_cmds < bd->max_queue)
		mask |= POLLOUT;
	spin_unlock_irq(&bd->lock);
	return mask;
}

static long bsg_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct bsg_device *bd = (struct bsg_device *)file->private_data;
	int __user *uarg = (int __user *)arg;
	int ret;

	switch (cmd) {
	case BSG_GET_COMMAND_Q:
		return put_user(bd->max_queue, uarg) ? -EFAULT : 0;
	case BSG_SET_COMMAND_Q: {
		int queue;

		if (get_user(queue, uarg))
			return -EFAULT;
		if (queue < 1)
			return -EINVAL;
		spin_lock_irq(&bd->lock);
		bd->max_queue = queue;
		spin_unlock_irq(&bd->lock);
		return 0;
	}
	case SG_TIMEOUT_SET:
	case SG_TIMEOUT_GET:
	case SG_HOST_EMULATION_QUERY:
	case SG_RESERVE_GET:
	case SG_RESERVE_SET:
	case SG_QUERY_VERSION:
	case SCSI_LEGACY_COMMAND:
	case SCSI_QUERY_ID_LUN:
	case SCSI_QUERY_BUS:
		return scsi_cmd_ioctl(bd->queue, nullptr, file->f_mode, cmd, uarg);
	case SG_IO: {
		char sense[BSG_SENSE_LEN];
		struct request *rq;
		struct bio *bio, *bidi_bio = nullptr;
		struct sg_io_v4 hdr;
		int at_head;

		if (copy_from_user(&hdr, uarg, sizeof(hdr)))
			return -EFAULT;
		rq = bsg_map_hdr(bd, &hdr, file->f_mode & FMODE_WRITE, sense);
		if (IS_ERR(rq))
			return PTR_ERR(rq);
		bio = rq->bio;
		if (rq->next_rq)
			bidi_bio = rq->next_rq->bio;
		at_head = !(hdr.flags & BSG_FLAG_Q_AT_TAIL);
		/* The outcome is in the request's error word. */
		(void)blk_execute_rq(bd->queue, nullptr, rq, at_head);
		ret = blk_complete_sgv4_hdr_rq(rq, &hdr, bio, bidi_bio);
		if (copy_to_user(uarg, &hdr, sizeof(hdr)))
			return -EFAULT;
		return ret;
	}
	default:
		return -ENOTTY;
	}
}

static const struct file_operations bsg_fops = {
	.owner = THIS_MODULE,
	.llseek = default_llseek,
	.read = bsg_read,
	.write = bsg_write,
	.poll = bsg_poll,
	.unlocked_ioctl = bsg_ioctl,
	.open = bsg_open,
	.release = bsg_release,
};

void bsg_unregister_queue(struct request_queue *q)
{
	struct bsg_class_device *bcd = &q->bsg_dev;

	if (!bcd->class_dev)
		return;
	mutex_lock(&bsg_mutex);
	idr_remove(&bsg_minor_idr, bcd->minor);
	if (q->kobj.sd)
		sysfs_remove_link(&q->kobj, "bsg");
	device_unregister(bcd->class_dev);
	bcd->class_dev = nullptr;
	kref_put(&bcd->ref, bsg_kref_release_function);
	mutex_unlock(&bsg_mutex);
}
EXPORT_SYMBOL_GPL(bsg_unregister_queue);

int bsg_register_queue(struct request_queue *q, struct device *parent, const char *name,
		       void (*release)(struct device *))
{
	struct bsg_class_device *bcd;
	struct device *class_dev;
	const char *devname = name ? name : dev_name(parent);
	dev_t dev;
	int ret;

	/* Nothing to send commands to on a bio-based queue. */
	if (!q->request_fn && !q->mq_ops)
		return 0;

	bcd = &q->bsg_dev;
	memset(bcd, 0, sizeof(*bcd));

	mutex_lock(&bsg_mutex);
	ret = idr_alloc(&bsg_minor_idr, bcd, 0, BSG_MAX_DEVS, GFP_KERNEL);
	if (ret < 0) {
		if (ret == -ENOSPC) {
			printk(KERN_ERR "bsg: too many bsg devices\n");
			ret = -EINVAL;
		}
		goto unlock;
	}
	bcd->minor = ret;
	bcd->queue = q;
	bcd->parent = get_device(parent);
	bcd->release = release;
	kref_init(&bcd->ref);
	dev = MKDEV(bsg_major, bcd->minor);
	class_dev = device_create(bsg_class, parent, dev, nullptr, "%s", devname);
	if (IS_ERR(class_dev)) {
		ret = (int)PTR_ERR(class_dev);
		goto put_dev;
	}
	bcd->class_dev = class_dev;

	if (q->kobj.sd) {
		ret = sysfs_create_link(&q->kobj, &bcd->class_dev->kobj, "bsg");
		if (ret)
			goto unregister_class_dev;
	}
	mutex_unlock(&bsg_mutex);
	return 0;

unregister_class_dev:
	device_unregister(class_dev);
	bcd->class_dev = nullptr;
put_dev:
	put_device(parent);
	idr_remove(&bsg_minor_idr, bcd->minor);
unlock:
	mutex_unlock(&bsg_mutex);
	return ret;
}
EXPORT_SYMBOL_GPL(bsg_register_queue);

static char *bsg_devnode(struct device *dev, umode_t *mode)
{
	return kasprintf(GFP_KERNEL, "bsg/%s", dev_name(dev));
}

static int __init bsg_init(void)
{
	dev_t devid;
	int ret;

	bsg_cmd_cachep = kmem_cache_create("bsg_cmd", sizeof(struct bsg_command), 0, 0, nullptr);
	if (!bsg_cmd_cachep) {
		printk(KERN_ERR "bsg: failed creating slab cache\n");
		return -ENOMEM;
	}
	for (int i = 0; i < BSG_LIST_ARRAY_SIZE; i++)
		INIT_HLIST_HEAD(&bsg_device_list[i]);

	bsg_class = class_create(THIS_MODULE, "bsg");
	if (IS_ERR(bsg_class)) {
		ret = (int)PTR_ERR(bsg_class);
		goto destroy_kmemcache;
	}
	bsg_class->devnode = bsg_devnode;

	ret = alloc_chrdev_region(&devid, 0, BSG_MAX_DEVS, "bsg");
	if (ret)
		goto destroy_bsg_class;
	bsg_major = (int)MAJOR(devid);

	cdev_init(&bsg_cdev, &bsg_fops);
	ret = cdev_add(&bsg_cdev, MKDEV(bsg_major, 0), BSG_MAX_DEVS);
	if (ret)
		goto unregister_chrdev;

	printk(KERN_INFO BSG_DESCRIPTION " version " BSG_VERSION " loaded (major %d)\n", bsg_major);
	return 0;

unregister_chrdev:
	unregister_chrdev_region(MKDEV(bsg_major, 0), BSG_MAX_DEVS);
destroy_bsg_class:
	class_destroy(bsg_class);
destroy_kmemcache:
	kmem_cache_destroy(bsg_cmd_cachep);
	return ret;
}
device_initcall(bsg_init);

KOVRA_END_DECLS
