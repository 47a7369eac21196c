/* Self-tests of character-device numbers and the memory devices: nodes
 * made on a fixture instance open through the character-device open and
 * land on the minor's operations. */
#include <kovra/kselftest.h>
#include <kovra/cdev.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/namei.h>
#include <kovra/uio.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <uapi/kovra/fcntl.h>
#include "sched_tasks.h"
#include "vfs_fixture.h"

namespace {

/* A node name of the given number, made in the fixture's root. */
bool make_node(const char *name, unsigned int major, unsigned int minor)
{
	return sys_mknodat(AT_FDCWD, kt_user(name), S_IFCHR | 0666, new_encode_dev(MKDEV(major, minor))) == 0;
}

ssize_t kread_iter(struct file *f, void *buf, size_t len)
{
	struct kvec kv = { buf, len };
	struct iov_iter iter;
	struct kiocb kiocb;

	init_sync_kiocb(&kiocb, f);
	iov_iter_kvec(&iter, READ | ITER_KVEC, &kv, 1, len);
	return f->f_op->read_iter(&kiocb, &iter);
}

} // namespace

KST_IN_TASK(mem_devices_sources_and_sinks)
{
	struct vfx_env e;
	long err;

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	if (!KT_EXPECT(make_node("null", 1, 3) && make_node("zero", 1, 5) && make_node("full", 1, 7)))
		goto out;
	{
		/* /dev/zero: 10000 zero bytes over a dirty buffer. */
		const size_t n = 10000;
		char *buf = (char *)kmalloc(n, GFP_KERNEL);
		struct file *zero = vfx_open_file("zero", O_RDWR, &err);

		if (KT_EXPECT(buf && zero)) {
			memset(buf, 0xa5, n);
			KT_EXPECT(zero->f_op != &def_chr_fops);
			KT_EXPECT(zero->f_inode->i_cdev != nullptr);
			KT_EXPECT_EQ(kread_iter(zero, buf, n), (ssize_t)n);
			KT_EXPECT(!memchr_inv(buf, 0, n));
			KT_EXPECT_EQ(zero->f_op->write(zero, kt_user(buf), 7, &zero->f_pos), 7);
		}
		if (zero)
			fput(zero);

		/* /dev/full: reads zeros, every write is out of space. */
		struct file *full = vfx_open_file("full", O_RDWR, &err);
		if (KT_EXPECT(buf && full)) {
			memset(buf, 0xa5, 16);
			KT_EXPECT_EQ(kread_iter(full, buf, 16), 16);
			KT_EXPECT(!memchr_inv(buf, 0, 16));
			KT_EXPECT_EQ(full->f_op->write(full, kt_user(buf), 1, &full->f_pos), -ENOSPC);
		}
		if (full)
			fput(full);

		/* /dev/null: end of file, swallows writes, stays at 0. */
		struct file *null = vfx_open_file("null", O_RDWR, &err);
		if (KT_EXPECT(buf && null)) {
			KT_EXPECT_EQ(null->f_op->read(null, kt_user(buf), 5, &null->f_pos), 0);
			KT_EXPECT_EQ(null->f_op->write(null, kt_user(buf), 5, &null->f_pos), 5);
			null->f_pos = 77;
			KT_EXPECT_EQ(null->f_op->llseek(null, 1234, 0), 0);
			KT_EXPECT_EQ(null->f_pos, 0);
		}
		if (null)
			fput(null);
		kfree(buf);
	}
out:
	vfx_env_leave(&e);
}

KST_IN_TASK(mem_devices_numbers_without_device)
{
	static const struct {
		const char *name;
		unsigned int major, minor;
	} cases[] = {
		{ "m2", 1, 2 }, { "m6", 1, 6 }, { "m10", 1, 10 }, { "m12", 1, 12 },
		/* No driver at all: the module request finds none. */
		{ "nodrv", 200, 0 },
	};
	struct vfx_env e;

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	for (auto &c : cases) {
		long err = 0;

		if (!KT_EXPECT(make_node(c.name, c.major, c.minor)))
			continue;
		struct file *f = vfx_open_file(c.name, O_RDONLY, &err);
		KT_EXPECT(!f);
		KT_EXPECT_EQ(err, -ENXIO);
		if (f)
			fput(f);
	}
	vfx_env_leave(&e);
}

KST_IN_TASK(mem_devices_port_and_address_seeks)
{
	struct vfx_env e;
	long err;

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	if (KT_EXPECT(make_node("port", 1, 4) && make_node("mem", 1, 1))) {
		struct file *port = vfx_open_file("port", O_RDWR, &err);
		struct file *mem = vfx_open_file("mem", O_RDONLY, &err);
		char buf[4];

		if (KT_EXPECT(port && mem)) {
			KT_EXPECT(mem->f_mode & FILE_MODE_UNSIGNED_OFFSET);
			/* Positions in the error range are refused; the next one
			 * down is a position like any other. */
			KT_EXPECT_EQ(mem->f_op->llseek(mem, -4095, 0), -EOVERFLOW);
			KT_EXPECT_EQ(mem->f_op->llseek(mem, -4096, 0), -4096);
			KT_EXPECT_EQ(mem->f_pos, -4096);
			KT_EXPECT_EQ(mem->f_op->llseek(mem, 0, 2), -EINVAL);
			/* Beyond directly mapped RAM. */
			KT_EXPECT_EQ(mem->f_op->read(mem, kt_user(buf), 1, &mem->f_pos), -EFAULT);
			/* ...also when the end wraps round to a low address. */
			KT_EXPECT_EQ(mem->f_op->read(mem, kt_user(buf), 8192, &mem->f_pos), -EFAULT);
			KT_EXPECT_EQ(mem->f_op->write(mem, kt_user(buf), 8192, &mem->f_pos), -EFAULT);

			loff_t pos = 0x10000;
			KT_EXPECT_EQ(port->f_op->read(port, kt_user(buf), 4, &pos), 0);
			pos = 0xfffe;
			KT_EXPECT_EQ(port->f_op->read(port, kt_user(buf), 4, &pos), 2);
			KT_EXPECT_EQ(pos, 0x10000);
		}
		if (port)
			fput(port);
		if (mem)
			fput(mem);
	}
	vfx_env_leave(&e);
}
