/* ioctl of 32-bit programs.  A command goes to the native handler as it
 * is when the file's own 32-bit entry takes it, when it is generic, or
 * when the table says its argument looks the same; a few commands whose
 * records hold longs or pointers are rewritten into the native layout in
 * scratch memory below the caller's stack, run natively and copied back;
 * everything else is refused with ENOTTY. */
#include <kovra/kernel.h>
#include <kovra/compat.h>
#include <kovra/compat_ioctl.h>
#include <kovra/errno.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/security.h>
#include <kovra/sort.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <asm/uaccess.h>
#include <uapi/kovra/fs_ioctl.h>
#include <uapi/kovra/sg.h>

KOVRA_BEGIN_DECLS

/* Command numbers of the translated commands, 32-bit and native. */
#define PPPIOCGIDLE32		0x8008743fU
#define PPPIOCGIDLE		0x8010743fU
#define PPPIOCSCOMPRESS32	0x400c744dU
#define PPPIOCSCOMPRESS		0x4010744dU
#define PPPIOCSPASS32		0x40087447U
#define PPPIOCSPASS		0x40107447U
#define PPPIOCSACTIVE32		0x40087446U
#define PPPIOCSACTIVE		0x40107446U
#define SG_GET_REQUEST_TABLE	0x2286U
#define MTIOCGET32		0x801c6d02U
#define MTIOCGET		0x80306d02U
#define MTIOCPOS32		0x80046d03U
#define MTIOCPOS		0x80086d03U
#define I2C_FUNCS		0x0705U
#define I2C_RDWR		0x0707U
#define I2C_SMBUS		0x0720U
#define I2C_RDWR_IOCTL_MAX_MSGS	42
#define RTC_IRQP_READ32		0x8004700bU
#define RTC_IRQP_READ		0x8008700bU
#define RTC_EPOCH_READ32	0x8004700dU
#define RTC_EPOCH_READ		0x8008700dU
#define RTC_IRQP_SET32		0x4004700cU
#define RTC_IRQP_SET		0x4008700cU
#define RTC_EPOCH_SET32		0x4004700eU
#define RTC_EPOCH_SET		0x4008700eU
#define VIDEO_GET_EVENT		0x80206f1cU
#define VIDEO_STILLPICTURE	0x40106f1eU
#define VIDEO_SET_SPU_PALETTE	0x40106f33U
#define FS_IOC_RESVSP_32	0x402c5828U
#define FS_IOC_RESVSP64_32	0x402c582aU

/* 32-bit records and the native ones they become. */

struct space_resv_32 {
	s16 l_type;
	s16 l_whence;
	s64 l_start __attribute__((packed));
	s64 l_len __attribute__((packed));
	s32 l_sysid;
	u32 l_pid;
	s32 l_pad[4];
};
static_assert(sizeof(struct space_resv_32) == 44);

struct ppp_idle32 {
	s32 xmit_idle;
	s32 recv_idle;
};

struct ppp_idle64 {
	s64 xmit_idle;
	s64 recv_idle;
};

struct ppp_option_data32 {
	u32 ptr;
	u32 length;
	s32 transmit;
};

struct ppp_option_data {
	u64 ptr;
	u32 length;
	s32 transmit;
};
static_assert(sizeof(struct ppp_option_data) == 16);

struct sock_fprog32 {
	u16 len;
	u32 filter;
};
static_assert(sizeof(struct sock_fprog32) == 8);

struct sock_fprog64 {
	u16 len;
	u64 filter;
};
static_assert(sizeof(struct sock_fprog64) == 16);

struct sg_io_hdr32 {
	s32 interface_id;
	s32 dxfer_direction;
	u8 cmd_len;
	u8 mx_sb_len;
	u16 iovec_count;
	u32 dxfer_len;
	u32 dxferp;
	u32 cmdp;
	u32 sbp;
	u32 timeout;
	u32 flags;
	s32 pack_id;
	u32 usr_ptr;
	u8 status;
	u8 masked_status;
	u8 msg_status;
	u8 sb_len_wr;
	u16 host_status;
	u16 driver_status;
	s32 resid;
	u32 duration;
	u32 info;
};
static_assert(sizeof(struct sg_io_hdr32) == 64);
static_assert(offsetof(struct sg_io_hdr32, usr_ptr) == 40);

struct sg_iovec32 {
	u32 iov_base;
	u32 iov_len;
};

struct sg_iovec64 {
	u64 iov_base;
	u64 iov_len;
};

struct compat_sg_req_info {
	u8 req_state;
	u8 orphan;
	u8 sg_io_owned;
	u8 problem;
	s32 pack_id;
	u32 usr_ptr;
	u32 duration;
	s32 unused;
};
static_assert(sizeof(struct compat_sg_req_info) == 20);

struct sg_req_info64 {
	u8 req_state;
	u8 orphan;
	u8 sg_io_owned;
	u8 problem;
	s32 pack_id;
	u64 usr_ptr;
	u32 duration;
	s32 unused;
};
static_assert(sizeof(struct sg_req_info64) == 24);
#define SG_MAX_QUEUE 16

struct mtget32 {
	s32 mt_type, mt_resid, mt_dsreg, mt_gstat, mt_erreg, mt_fileno, mt_blkno;
};

struct mtget64 {
	s64 mt_type, mt_resid, mt_dsreg, mt_gstat, mt_erreg;
	s32 mt_fileno, mt_blkno;
};
static_assert(sizeof(struct mtget64) == 48);

struct serial_struct32 {
	u8 head[44];		/* laid out as in the native record */
	u32 iomem_base;
	u16 iomem_reg_shift;
	u16 pad;
	u32 port_high;
	u32 reserved;
};
static_assert(sizeof(struct serial_struct32) == 60);

struct serial_struct64 {
	u8 head[44];
	u32 pad0;
	u64 iomem_base;
	u16 iomem_reg_shift;
	u16 pad1;
	u32 port_high;
	u64 iomap_base;
};
static_assert(sizeof(struct serial_struct64) == 72);

struct i2c_rdwr_ioctl_data32 {
	u32 msgs;
	u32 nmsgs;
};

struct i2c_rdwr_ioctl_data64 {
	u64 msgs;
	u32 nmsgs;
	u32 pad;
};

struct i2c_msg32 {
	u16 addr;
	u16 flags;
	u16 len;
	u16 pad;
	u32 buf;
};
static_assert(sizeof(struct i2c_msg32) == 12);

struct i2c_msg64 {
	u16 addr;
	u16 flags;
	u16 len;
	u16 pad;
	u64 buf;
};
static_assert(sizeof(struct i2c_msg64) == 16);

struct i2c_smbus_ioctl_data32 {
	u8 read_write;
	u8 command;
	u32 size;
	u32 data;
};
static_assert(sizeof(struct i2c_smbus_ioctl_data32) == 12);

struct i2c_smbus_ioctl_data64 {
	u8 read_write;
	u8 command;
	u32 size;
	u64 data;
};
static_assert(sizeof(struct i2c_smbus_ioctl_data64) == 16);

struct compat_video_event {
	s32 type;
	s32 timestamp;
	u32 u[3];
};
static_assert(sizeof(struct compat_video_event) == 20);

struct video_event64 {
	s32 type;
	s64 timestamp;
	u32 u[3];
};
static_assert(sizeof(struct video_event64) == 32);

struct compat_video_still_picture {
	u32 iFrame;
	s32 size;
};

struct video_still_picture64 {
	u64 iFrame;
	s32 size;
};
static_assert(sizeof(struct video_still_picture64) == 16);

struct compat_video_spu_palette {
	s32 length;
	u32 palette;
};

struct video_spu_palette64 {
	s32 length;
	u64 palette;
};
static_assert(sizeof(struct video_spu_palette64) == 16);

static int do_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	int err;

	err = security_file_ioctl(file, cmd, arg);
	if (err)
		return err;
	return (int)vfs_ioctl(file, cmd, arg);
}

/* Copies a native record into scratch memory and runs cmd on it. */
static void __user *scratch_copy(const void *rec, size_t len)
{
	void __user *p = compat_alloc_user_space(len);

	if (!p || copy_to_user(p, rec, len))
		return nullptr;
	return p;
}

static int compat_ioctl_preallocate(struct file *file, struct space_resv_32 __user *p32)
{
	struct space_resv_32 c;
	struct space_resv n = {};
	void __user *p;

	if (copy_from_user(&c, p32, sizeof(c)))
		return -EFAULT;
	n.l_type = c.l_type;
	n.l_whence = c.l_whence;
	n.l_start = c.l_start;
	n.l_len = c.l_len;
	n.l_sysid = c.l_sysid;
	n.l_pid = c.l_pid;
	memcpy(n.l_pad, c.l_pad, sizeof(n.l_pad));
	p = scratch_copy(&n, sizeof(n));
	if (!p)
		return -EFAULT;
	return ioctl_preallocate(file, p);
}

static int ppp_gidle(struct file *file, unsigned int cmd, void __user *argp)
{
	struct ppp_idle64 __user *p = (struct ppp_idle64 __user *)compat_alloc_user_space(sizeof(*p));
	struct ppp_idle64 n;
	struct ppp_idle32 c;
	int err;

	if (!p)
		return -EFAULT;
	err = do_ioctl(file, PPPIOCGIDLE, (unsigned long)p);
	if (err)
		return err;
	if (copy_from_user(&n, p, sizeof(n)))
		return -EFAULT;
	c.xmit_idle = (s32)n.xmit_idle;
	c.recv_idle = (s32)n.recv_idle;
	return copy_to_user(argp, &c, sizeof(c)) ? -EFAULT : 0;
}

static int ppp_scompress(struct file *file, unsigned int cmd, void __user *argp)
{
	struct ppp_option_data32 c;
	struct ppp_option_data n = {};
	void __user *p;

	if (copy_from_user(&c, argp, sizeof(c)))
		return -EFAULT;
	n.ptr = (u64)(unsigned long)compat_ptr(c.ptr);
	n.length = c.length;
	n.transmit = c.transmit;
	p = scratch_copy(&n, sizeof(n));
	if (!p)
		return -EFAULT;
	return do_ioctl(file, PPPIOCSCOMPRESS, (unsigned long)p);
}

static int ppp_sock_fprog(struct file *file, unsigned int cmd, void __user *argp)
{
	struct sock_fprog32 c;
	struct sock_fprog64 n = {};
	void __user *p;

	if (copy_from_user(&c, argp, sizeof(c)))
		return -EFAULT;
	n.len = c.len;
	n.filter = (u64)(unsigned long)compat_ptr(c.filter);
	p = scratch_copy(&n, sizeof(n));
	if (!p)
		return -EFAULT;
	return do_ioctl(file, cmd == PPPIOCSPASS32 ? PPPIOCSPASS : PPPIOCSACTIVE,
			(unsigned long)p);
}

static int sg_ioctl_trans(struct file *file, unsigned int cmd, void __user *argp)
{
	struct sg_io_hdr32 __user *up = (struct sg_io_hdr32 __user *)argp;
	struct sg_io_hdr __user *sgio;
	struct sg_iovec64 __user *iov;
	struct sg_io_hdr32 c;
	struct sg_io_hdr n = {};
	size_t len;
	int err;

	if (get_user(c.interface_id, &up->interface_id))
		return -EFAULT;
	/* Another interface's record goes through as the caller wrote it. */
	if (c.interface_id != 'S')
		return do_ioctl(file, cmd, (unsigned long)argp);
	if (copy_from_user(&c, up, sizeof(c)))
		return -EFAULT;

	len = sizeof(*sgio) + (size_t)c.iovec_count * sizeof(struct sg_iovec64);
	sgio = (struct sg_io_hdr __user *)compat_alloc_user_space(len);
	if (!sgio)
		return -EINVAL;
	iov = (struct sg_iovec64 __user *)(sgio + 1);

	n.interface_id = c.interface_id;
	n.dxfer_direction = c.dxfer_direction;
	n.cmd_len = c.cmd_len;
	n.mx_sb_len = c.mx_sb_len;
	n.iovec_count = c.iovec_count;
	n.dxfer_len = c.dxfer_len;
	n.timeout = c.timeout;
	n.flags = c.flags;
	n.pack_id = c.pack_id;
	n.usr_ptr = (u64)(unsigned long)compat_ptr(c.usr_ptr);
	n.cmdp = (u64)(unsigned long)compat_ptr(c.cmdp);
	n.sbp = (u64)(unsigned long)compat_ptr(c.sbp);
	if (c.iovec_count) {
		const struct sg_iovec32 __user *uiov =
			(const struct sg_iovec32 __user *)compat_ptr(c.dxferp);

		for (unsigned int i = 0; i < c.iovec_count; i++) {
			struct sg_iovec32 v32;
			struct sg_iovec64 v;

			if (copy_from_user(&v32, &uiov[i], sizeof(v32)))
				return -EFAULT;
			v.iov_base = (u64)(unsigned long)compat_ptr(v32.iov_base);
			v.iov_len = v32.iov_len;
			if (copy_to_user(&iov[i], &v, sizeof(v)))
				return -EFAULT;
		}
		n.dxferp = (u64)(unsigned long)iov;
	} else {
		n.dxferp = (u64)(unsigned long)compat_ptr(c.dxferp);
	}
	if (copy_to_user(sgio, &n, sizeof(n)))
		return -EFAULT;

	err = do_ioctl(file, cmd, (unsigned long)sgio);
	if (err < 0)
		return err;

	if (copy_from_user(&n, sgio, sizeof(n)))
		return -EFAULT;
	c.pack_id = n.pack_id;
	c.usr_ptr = (u32)n.usr_ptr;
	c.status = n.status;
	c.masked_status = n.masked_status;
	c.msg_status = n.msg_status;
	c.sb_len_wr = n.sb_len_wr;
	c.host_status = n.host_status;
	c.driver_status = n.driver_status;
	c.resid = n.resid;
	c.duration = n.duration;
	c.info = n.info;
	if (copy_to_user(&up->pack_id, &c.pack_id, sizeof(c.pack_id)) ||
	    copy_to_user(&up->usr_ptr, &c.usr_ptr, sizeof(c.usr_ptr)) ||
	    copy_to_user(&up->status, &c.status, offsetof(struct sg_io_hdr32, resid) -
						       offsetof(struct sg_io_hdr32, status)) ||
	    copy_to_user(&up->resid, &c.resid, sizeof(c) - offsetof(struct sg_io_hdr32, resid)))
		return -EFAULT;
	return err;
}

static int sg_grt_trans(struct file *file, unsigned int cmd, void __user *argp)
{
	struct compat_sg_req_info __user *o = (struct compat_sg_req_info __user *)argp;
	struct sg_req_info64 __user *r;
	int err;

	r = (struct sg_req_info64 __user *)compat_alloc_user_space(sizeof(*r) * SG_MAX_QUEUE);
	if (!r)
		return -EFAULT;
	err = do_ioctl(file, cmd, (unsigned long)r);
	if (err < 0)
		return err;
	for (int i = 0; i < SG_MAX_QUEUE; i++) {
		struct sg_req_info64 n;
		struct compat_sg_req_info c;

		if (copy_from_user(&n, &r[i], sizeof(n)))
			return -EFAULT;
		c.req_state = n.req_state;
		c.orphan = n.orphan;
		c.sg_io_owned = n.sg_io_owned;
		c.problem = n.problem;
		c.pack_id = n.pack_id;
		c.usr_ptr = (u32)n.usr_ptr;
		c.duration = n.duration;
		c.unused = n.unused;
		if (copy_to_user(&o[i], &c, sizeof(c)))
			return -EFAULT;
	}
	return err;
}

static int mt_ioctl_trans(struct file *file, unsigned int cmd, void __user *argp)
{
	bool get = cmd == MTIOCGET32;
	size_t len = get ? sizeof(struct mtget64) : sizeof(s64);
	void __user *p = compat_alloc_user_space(len);
	int err;

	if (!p)
		return -EFAULT;
	err = do_ioctl(file, get ? MTIOCGET : MTIOCPOS, (unsigned long)p);
	if (err)
		return err;
	if (get) {
		struct mtget64 n;
		struct mtget32 c;

		if (copy_from_user(&n, p, sizeof(n)))
			return -EFAULT;
		c.mt_type = (s32)n.mt_type;
		c.mt_resid = (s32)n.mt_resid;
		c.mt_dsreg = (s32)n.mt_dsreg;
		c.mt_gstat = (s32)n.mt_gstat;
		c.mt_erreg = (s32)n.mt_erreg;
		c.mt_fileno = n.mt_fileno;
		c.mt_blkno = n.mt_blkno;
		return copy_to_user(argp, &c, sizeof(c)) ? -EFAULT : 0;
	} else {
		s64 n;
		s32 c;

		if (copy_from_user(&n, p, sizeof(n)))
			return -EFAULT;
		c = (s32)n;
		return copy_to_user(argp, &c, sizeof(c)) ? -EFAULT : 0;
	}
}

static int serial_struct_ioctl(struct file *file, unsigned int cmd, void __user *argp)
{
	struct serial_struct32 __user *ss32 = (struct serial_struct32 __user *)argp;
	struct serial_struct64 __user *p;
	struct serial_struct64 n = {};
	struct serial_struct32 c = {};
	int err;

	p = (struct serial_struct64 __user *)compat_alloc_user_space(sizeof(*p));
	if (!p)
		return -EFAULT;
	if (cmd == TIOCSSERIAL) {
		if (copy_from_user(&c, ss32, sizeof(c)))
			return -EFAULT;
		memcpy(n.head, c.head, sizeof(n.head));
		n.iomem_base = (u64)(unsigned long)compat_ptr(c.iomem_base);
		n.iomem_reg_shift = c.iomem_reg_shift;
		n.port_high = c.port_high;
		n.iomap_base = 0;
		if (copy_to_user(p, &n, sizeof(n)))
			return -EFAULT;
	}
	err = do_ioctl(file, cmd, (unsigned long)p);
	if (err || cmd != TIOCGSERIAL)
		return err;
	if (copy_from_user(&n, p, sizeof(n)))
		return -EFAULT;
	memcpy(c.head, n.head, sizeof(c.head));
	c.iomem_base = n.iomem_base > 0xffffffffULL ? 0xffffffffU : (u32)n.iomem_base;
	c.iomem_reg_shift = n.iomem_reg_shift;
	c.port_high = n.port_high;
	if (copy_to_user(ss32, &c, offsetof(struct serial_struct32, reserved)))
		return -EFAULT;
	return 0;
}

static int do_i2c_rdwr_ioctl(struct file *file, unsigned int cmd, void __user *argp)
{
	struct i2c_rdwr_ioctl_data32 c;
	struct i2c_rdwr_ioctl_data64 n = {};
	struct i2c_rdwr_ioctl_data64 __user *p;
	struct i2c_msg64 __user *m;
	const struct i2c_msg32 __user *um;

	if (copy_from_user(&c, argp, sizeof(c)))
		return -EFAULT;
	if (c.nmsgs > I2C_RDWR_IOCTL_MAX_MSGS)
		return -EINVAL;
	p = (struct i2c_rdwr_ioctl_data64 __user *)
		compat_alloc_user_space(sizeof(*p) + c.nmsgs * sizeof(struct i2c_msg64));
	if (!p)
		return -EFAULT;
	m = (struct i2c_msg64 __user *)(p + 1);
	um = (const struct i2c_msg32 __user *)compat_ptr(c.msgs);
	for (u32 i = 0; i < c.nmsgs; i++) {
		struct i2c_msg32 m32;
		struct i2c_msg64 m64 = {};

		if (copy_from_user(&m32, &um[i], sizeof(m32)))
			return -EFAULT;
		m64.addr = m32.addr;
		m64.flags = m32.flags;
		m64.len = m32.len;
		m64.buf = (u64)(unsigned long)compat_ptr(m32.buf);
		if (copy_to_user(&m[i], &m64, sizeof(m64)))
			return -EFAULT;
	}
	n.msgs = (u64)(unsigned long)m;
	n.nmsgs = c.nmsgs;
	if (copy_to_user(p, &n, sizeof(n)))
		return -EFAULT;
	return do_ioctl(file, cmd, (unsigned long)p);
}

static int do_i2c_smbus_ioctl(struct file *file, unsigned int cmd, void __user *argp)
{
	struct i2c_smbus_ioctl_data32 c;
	struct i2c_smbus_ioctl_data64 n = {};
	void __user *p;

	if (copy_from_user(&c, argp, sizeof(c)))
		return -EFAULT;
	n.read_write = c.read_write;
	n.command = c.command;
	n.size = c.size;
	n.data = (u64)(unsigned long)compat_ptr(c.data);
	p = scratch_copy(&n, sizeof(n));
	if (!p)
		return -EFAULT;
	return do_ioctl(file, cmd, (unsigned long)p);
}

/* A native command that returns an unsigned long through its argument,
 * reported to the caller as 32 bits. */
static int get_ulong_narrowed(struct file *file, unsigned int ncmd, void __user *argp)
{
	u64 __user *p = (u64 __user *)compat_alloc_user_space(sizeof(*p));
	u64 val;
	int err;

	if (!p)
		return -EFAULT;
	err = do_ioctl(file, ncmd, (unsigned long)p);
	if (err)
		return err;
	if (get_user(val, p))
		return -EFAULT;
	return put_user((u32)val, (u32 __user *)argp);
}

static int do_video_get_event(struct file *file, unsigned int cmd, void __user *argp)
{
	struct video_event64 __user *p = (struct video_event64 __user *)
		compat_alloc_user_space(sizeof(*p));
	struct video_event64 n;
	struct compat_video_event c;
	int err;

	if (!p)
		return -EFAULT;
	err = do_ioctl(file, cmd, (unsigned long)p);
	if (err)
		return err;
	if (copy_from_user(&n, p, sizeof(n)))
		return -EFAULT;
	c.type = n.type;
	c.timestamp = (s32)n.timestamp;
	memcpy(c.u, n.u, sizeof(c.u));
	return copy_to_user(argp, &c, sizeof(c)) ? -EFAULT : 0;
}

static int do_video_stillpicture(struct file *file, unsigned int cmd, void __user *argp)
{
	struct compat_video_still_picture c;
	struct video_still_picture64 n = {};
	void __user *p;

	if (copy_from_user(&c, argp, sizeof(c)))
		return -EFAULT;
	n.iFrame = (u64)(unsigned long)compat_ptr(c.iFrame);
	n.size = c.size;
	p = scratch_copy(&n, sizeof(n));
	if (!p)
		return -EFAULT;
	return do_ioctl(file, cmd, (unsigned long)p);
}

static int do_video_set_spu_palette(struct file *file, unsigned int cmd, void __user *argp)
{
	struct compat_video_spu_palette c;
	struct video_spu_palette64 n = {};
	void __user *p;

	if (copy_from_user(&c, argp, sizeof(c)))
		return -EFAULT;
	n.length = c.length;
	n.palette = (u64)(unsigned long)compat_ptr(c.palette);
	p = scratch_copy(&n, sizeof(n));
	if (!p)
		return -EFAULT;
	return do_ioctl(file, cmd, (unsigned long)p);
}

/* Commands whose argument is an integer, not a pointer. */
static bool compat_ioctl_value_cmd(unsigned int cmd)
{
	switch (cmd) {
	case 0x5425:		/* TCSBRKP */
	case 0x545c:		/* TIOCMIWAIT */
	case 0x540e:		/* TIOCSCTTY */
	case 0x922:		/* HOT_REMOVE_DISK */
	case 0x928:		/* HOT_ADD_DISK */
	case 0x929:		/* SET_DISK_FAULTY */
	case 0x4004092b:	/* SET_BITMAP_FILE */
	case 0x4b4e:		/* KDSIGACCEPT */
	case 0x4b2f:		/* KIOCSOUND */
	case 0x4b30:		/* KDMKTONE */
	case 0x4b3a:		/* KDSETMODE */
	case 0x4b45:		/* KDSKBMODE */
	case 0x4b63:		/* KDSKBMETA */
	case 0x4b65:		/* KDSKBLED */
	case 0x4b32:		/* KDSETLED */
		return true;
	}
	return false;
}

static long do_ioctl_trans(unsigned int cmd, unsigned long arg, struct file *file)
{
	void __user *argp = compat_ptr((compat_uptr_t)arg);

	switch (cmd) {
	case PPPIOCGIDLE32:
		return ppp_gidle(file, cmd, argp);
	case PPPIOCSCOMPRESS32:
		return ppp_scompress(file, cmd, argp);
	case PPPIOCSPASS32:
	case PPPIOCSACTIVE32:
		return ppp_sock_fprog(file, cmd, argp);
	case SG_IO:
		return sg_ioctl_trans(file, cmd, argp);
	case SG_GET_REQUEST_TABLE:
		return sg_grt_trans(file, cmd, argp);
	case MTIOCGET32:
	case MTIOCPOS32:
		return mt_ioctl_trans(file, cmd, argp);
	case TIOCGSERIAL:
	case TIOCSSERIAL:
		return serial_struct_ioctl(file, cmd, argp);
	case I2C_FUNCS:
		return get_ulong_narrowed(file, cmd, argp);
	case I2C_RDWR:
		return do_i2c_rdwr_ioctl(file, cmd, argp);
	case I2C_SMBUS:
		return do_i2c_smbus_ioctl(file, cmd, argp);
	case RTC_IRQP_READ32:
		return get_ulong_narrowed(file, RTC_IRQP_READ, argp);
	case RTC_EPOCH_READ32:
		return get_ulong_narrowed(file, RTC_EPOCH_READ, argp);
	case RTC_IRQP_SET32:
		return do_ioctl(file, RTC_IRQP_SET, arg);
	case RTC_EPOCH_SET32:
		return do_ioctl(file, RTC_EPOCH_SET, arg);
	case VIDEO_GET_EVENT:
		return do_video_get_event(file, cmd, argp);
	case VIDEO_STILLPICTURE:
		return do_video_stillpicture(file, cmd, argp);
	case VIDEO_SET_SPU_PALETTE:
		return do_video_set_spu_palette(file, cmd, argp);
	}
	if (compat_ioctl_value_cmd(cmd))
		return vfs_ioctl(file, cmd, arg);
	return -ENOIOCTLCMD;
}

long compat_sys_ioctl(unsigned int fd, unsigned int cmd, u32 arg32)
{
	unsigned long arg = arg32;
	struct fd f = fdget(fd);
	long error;

	if (!f.file)
		return -EBADF;

	error = security_file_ioctl(f.file, cmd, arg);
	if (error)
		goto out_fput;

	switch (cmd) {
	case FIOCLEX:
	case FIONCLEX:
	case FIONBIO:
	case FIOASYNC:
	case FIOQSIZE:
		break;

	case FS_IOC_RESVSP_32:
	case FS_IOC_RESVSP64_32:
		error = compat_ioctl_preallocate(f.file,
						 (struct space_resv_32 __user *)compat_ptr(arg32));
		goto out_fput;

	case FICLONE:
	case FICLONERANGE:
	case FIDEDUPERANGE:
		error = do_vfs_ioctl(f.file, fd, cmd, arg);
		goto out_fput;

	case FIBMAP:
	case FIGETBSZ:
	case FIONREAD:
		if (S_ISREG(file_inode(f.file)->i_mode))
			break;
		[[fallthrough]];

	default:
		if (f.file->f_op->compat_ioctl) {
			error = f.file->f_op->compat_ioctl(f.file, cmd, arg);
			if (error != -ENOIOCTLCMD)
				goto out_fput;
		}
		if (!f.file->f_op->unlocked_ioctl) {
			error = do_vfs_ioctl(f.file, fd, cmd, arg);
			goto out_fput;
		}
		break;
	}

	if (compat_ioctl_check_table(cmd)) {
		error = do_vfs_ioctl(f.file, fd, cmd, (unsigned long)compat_ptr(arg32));
		goto out_fput;
	}

	error = do_ioctl_trans(cmd, arg, f.file);
	if (error == -ENOIOCTLCMD)
		error = -ENOTTY;

out_fput:
	fdput(f);
	return error;
}

static int __init init_sys32_ioctl(void)
{
	sort(ioctl_pointer, ioctl_pointer_nr, sizeof(*ioctl_pointer), init_sys32_ioctl_cmp,
	     nullptr);
	return 0;
}
device_initcall(init_sys32_ioctl);

KOVRA_END_DECLS
