/* A device that records the ioctls it receives, for the 32-bit ioctl
 * translators whose drivers (PPP, tape, serial, I2C, real-time clock, DVB
 * video, SCSI generic) do not exist here: /dev/ioctlrec takes the native
 * commands of those drivers, keeps the command, the argument word and the
 * native record it was given (or answers a "get" command with a fixed
 * pattern), and a read returns what it kept of the last call.  It has no
 * 32-bit entry of its own, so 32-bit callers reach it through the
 * translators.  Loaded by the VM tests. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/miscdevice.h>
#include <kovra/module_record.h>
#include <kovra/moduleparam.h>
#include <kovra/mutex.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <asm/uaccess.h>

KOVRA_BEGIN_DECLS

/* What a read returns: the last call. */
struct ioctlrec_last {
	u32 cmd;
	u32 len;		/* bytes of rec */
	u64 arg;
	u8 rec[400];
};

static struct ioctlrec_last ioctlrec_last;
static DEFINE_MUTEX(ioctlrec_lock);

enum ioctlrec_kind { REC_SET, REC_GET, REC_VALUE, REC_I2C_RDWR };

/* The native commands it knows, with their record sizes. */
static const struct {
	u32 cmd;
	u32 size;
	enum ioctlrec_kind kind;
} ioctlrec_cmds[] = {
	{ 0x8010743f, 16, REC_GET },	/* PPPIOCGIDLE */
	{ 0x4010744d, 16, REC_SET },	/* PPPIOCSCOMPRESS */
	{ 0x40107447, 16, REC_SET },	/* PPPIOCSPASS */
	{ 0x40107446, 16, REC_SET },	/* PPPIOCSACTIVE */
	{ 0x80306d02, 48, REC_GET },	/* MTIOCGET */
	{ 0x80086d03, 8, REC_GET },	/* MTIOCPOS */
	{ 0x541e, 72, REC_GET },	/* TIOCGSERIAL */
	{ 0x541f, 72, REC_SET },	/* TIOCSSERIAL */
	{ 0x0705, 8, REC_GET },		/* I2C_FUNCS */
	{ 0x0707, 16, REC_I2C_RDWR },	/* I2C_RDWR */
	{ 0x0720, 16, REC_SET },	/* I2C_SMBUS */
	{ 0x8008700b, 8, REC_GET },	/* RTC_IRQP_READ */
	{ 0x8008700d, 8, REC_GET },	/* RTC_EPOCH_READ */
	{ 0x4008700c, 0, REC_VALUE },	/* RTC_IRQP_SET */
	{ 0x4008700e, 0, REC_VALUE },	/* RTC_EPOCH_SET */
	{ 0x80206f1c, 32, REC_GET },	/* VIDEO_GET_EVENT */
	{ 0x40106f1e, 16, REC_SET },	/* VIDEO_STILLPICTURE */
	{ 0x40106f33, 16, REC_SET },	/* VIDEO_SET_SPU_PALETTE */
	{ 0x2286, 384, REC_GET },	/* SG_GET_REQUEST_TABLE */
	{ 0x5413, 8, REC_SET },		/* TIOCGWINSZ, from the table */
	{ 0x5425, 0, REC_VALUE },	/* TCSBRKP, an integer argument */
};

/* The answer of a "get": byte i of the record is i + 1, except the words
 * a test checks narrowed, which hold values above 32 bits. */
static void ioctlrec_answer(u32 cmd, u8 *rec, u32 size)
{
	u64 big = 0x100000000ULL;

	for (u32 i = 0; i < size; i++)
		rec[i] = (u8)(i + 1);
	switch (cmd) {
	case 0x8010743f:
		*(u64 *)rec = big + 5;
		*(u64 *)(rec + 8) = 7;
		break;
	case 0x80306d02:
		for (int i = 0; i < 5; i++)
			*(u64 *)(rec + 8 * i) = big * 3 + (u64)i + 1;
		*(u32 *)(rec + 40) = 6;
		*(u32 *)(rec + 44) = 7;
		break;
	case 0x80086d03:
	case 0x8008700b:
	case 0x8008700d:
		*(u64 *)rec = big + 9;
		break;
	case 0x541e:
		*(u64 *)(rec + 48) = big + 0x1000;	/* iomem_base beyond 32 bits */
		*(u16 *)(rec + 56) = 3;
		*(u32 *)(rec + 60) = 0x44;
		break;
	case 0x0705:
		*(u64 *)rec = big + 0x23456789;
		break;
	case 0x80206f1c:
		*(s32 *)rec = 3;
		*(u64 *)(rec + 8) = big + 0x11;
		*(u32 *)(rec + 16) = 1;
		*(u32 *)(rec + 20) = 2;
		*(u32 *)(rec + 24) = 3;
		break;
	case 0x2286:
		for (int i = 0; i < 16; i++)
			*(u64 *)(rec + 24 * i + 8) = big + (u64)i;	/* usr_ptr */
		break;
	}
}

static long ioctlrec_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	void __user *argp = (void __user *)arg;
	long ret = 0;
	size_t i;

	for (i = 0; i < ARRAY_SIZE(ioctlrec_cmds); i++) {
		if (ioctlrec_cmds[i].cmd == cmd)
			break;
	}
	if (i == ARRAY_SIZE(ioctlrec_cmds))
		return -ENOTTY;

	mutex_lock(&ioctlrec_lock);
	memset(&ioctlrec_last, 0, sizeof(ioctlrec_last));
	ioctlrec_last.cmd = cmd;
	ioctlrec_last.arg = arg;
	ioctlrec_last.len = ioctlrec_cmds[i].size;
	switch (ioctlrec_cmds[i].kind) {
	case REC_VALUE:
		break;
	case REC_SET:
		if (_copy_from_user(ioctlrec_last.rec, argp, ioctlrec_last.len))
			ret = -EFAULT;
		break;
	case REC_GET:
		ioctlrec_answer(cmd, ioctlrec_last.rec, ioctlrec_last.len);
		if (_copy_to_user(argp, ioctlrec_last.rec, ioctlrec_last.len))
			ret = -EFAULT;
		break;
	case REC_I2C_RDWR: {
		/* The request and then its first message. */
		u64 msgs;

		if (_copy_from_user(ioctlrec_last.rec, argp, 16)) {
			ret = -EFAULT;
			break;
		}
		memcpy(&msgs, ioctlrec_last.rec, sizeof(msgs));
		ioctlrec_last.len = 32;
		if (_copy_from_user(ioctlrec_last.rec + 16, (const void __user *)msgs, 16))
			ret = -EFAULT;
		break;
	}
	}
	mutex_unlock(&ioctlrec_lock);
	return ret;
}

static ssize_t ioctlrec_read(struct file *file, char __user *buf, size_t size, loff_t *ppos)
{
	ssize_t ret;

	if (size > sizeof(ioctlrec_last))
		size = sizeof(ioctlrec_last);
	mutex_lock(&ioctlrec_lock);
	ret = _copy_to_user(buf, &ioctlrec_last, size) ? -EFAULT : (ssize_t)size;
	mutex_unlock(&ioctlrec_lock);
	return ret;
}

static const struct file_operations ioctlrec_fops = {
	.owner = THIS_MODULE,
	.read = ioctlrec_read,
	.unlocked_ioctl = ioctlrec_ioctl,
};

static struct miscdevice ioctlrec_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "ioctlrec",
	.fops = &ioctlrec_fops,
};

static int __init ioctlrec_init(void)
{
	return misc_register(&ioctlrec_dev);
}

static void ioctlrec_exit(void)
{
	misc_deregister(&ioctlrec_dev);
}

module_init(ioctlrec_init);
module_exit(ioctlrec_exit);

KOVRA_END_DECLS
