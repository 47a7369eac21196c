/* Self-tests of the file I/O system calls on ramfs: reads, writes and
 * seeks with their limits and counters, vectors, stat and statfs records,
 * directory listings, and the attribute calls.  The calls take kernel
 * buffers as user ones (the task's address limit is raised), with a
 * private root on a fresh ramfs instance and a fresh descriptor table. */
#include <kovra/kernel.h>
#include <kovra/attr_calls.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/kdev_t.h>
#include <kovra/kselftest.h>
#include <kovra/mount.h>
#include <kovra/namei.h>
#include <kovra/ramfs.h>
#include <kovra/read_write.h>
#include <kovra/readdir.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/slab.h>
#include <kovra/user_namespace.h>
#include <kovra/stat.h>
#include <kovra/statfs.h>
#include <kovra/string.h>
#include <kovra/uio.h>
#include <kovra/vmalloc.h>
#include <uapi/kovra/dirent.h>
#include <uapi/kovra/openflags.h>
#include <uapi/kovra/resource.h>
#include <uapi/kovra/statbuf.h>
#include <uapi/kovra/stat.h>
#include <asm/uaccess.h>
#include "sched_tasks.h"
#include "vfs_fixture.h"
#include "kt_cred.h"

namespace {

int kopen(const char *name, int flags, umode_t mode = 0644)
{
	return (int)SyS_open(kt_user(name), flags, mode);
}

/* A file whose contents are text. */
int kmake(const char *name, const char *text)
{
	int fd = kopen(name, O_CREAT | O_RDWR | O_TRUNC);

	if (fd < 0)
		return fd;
	sys_write((unsigned)fd, kt_user(text), strlen(text));
	SyS_close((unsigned)fd);
	return 0;
}

struct file *kfile(int fd)
{
	return __fcheck_files(current->files, (unsigned)fd);
}

/* Plain operations that move nothing and remember the counts asked. */
size_t krw_last_count;
size_t krw_total;

ssize_t krw_count_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	krw_last_count = count;
	krw_total += count;
	return (ssize_t)count;
}

ssize_t krw_count_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
	krw_last_count = count;
	krw_total += count;
	return (ssize_t)count;
}

const struct file_operations krw_counting_fops = {
	.read = krw_count_read,
	.write = krw_count_write,
};

} // namespace

KOVRA_BEGIN_DECLS

KST_IN_TASK(rw_read_write_pread_and_counters)
{
	struct vfx_ramfs e;
	char buf[32] = {};
	struct task_io_accounting before;
	int fd, ro;

	if (!KT_EXPECT(vfx_ramfs_enter(&e)))
		return;
	fd = kopen("f", O_CREAT | O_RDWR);
	ro = kopen("f", O_RDONLY);
	KT_EXPECT(fd >= 0 && ro >= 0);

	before = current->ioac;
	KT_EXPECT_EQ(sys_write((unsigned)fd, kt_user("hello world"), 11), 11);
	KT_EXPECT_EQ(kfile(fd)->f_pos, 11);
	KT_EXPECT_EQ(current->ioac.wchar - before.wchar, 11u);
	KT_EXPECT_EQ(current->ioac.syscw - before.syscw, 1u);

	/* Positional calls leave the file position alone. */
	KT_EXPECT_EQ(sys_pwrite64((unsigned)fd, kt_user("W"), 1, 0), 1);
	KT_EXPECT_EQ(sys_pread64((unsigned)ro, kt_user(buf), 5, 6), 5);
	KT_EXPECT(!memcmp(buf, "world", 5));
	KT_EXPECT_EQ(kfile(fd)->f_pos, 11);
	KT_EXPECT_EQ(kfile(ro)->f_pos, 0);

	before = current->ioac;
	KT_EXPECT_EQ(sys_read((unsigned)ro, kt_user(buf), sizeof(buf)), 11);
	KT_EXPECT(!memcmp(buf, "Wello world", 11));
	KT_EXPECT_EQ(sys_read((unsigned)ro, kt_user(buf), sizeof(buf)), 0);
	KT_EXPECT_EQ(current->ioac.rchar - before.rchar, 11u);
	KT_EXPECT_EQ(current->ioac.syscr - before.syscr, 2u);

	/* Errors: the direction, a closed number, a bad position before the
	 * descriptor is even looked at, a wrapping buffer; a failed read
	 * counts nothing and keeps the position. */
	before = current->ioac;
	KT_EXPECT_EQ(sys_write((unsigned)ro, kt_user("x"), 1), -EBADF);
	KT_EXPECT_EQ(sys_read(999, kt_user(buf), 1), -EBADF);
	KT_EXPECT_EQ(sys_pread64(999, kt_user(buf), 1, -1), -EINVAL);
	KT_EXPECT_EQ(sys_pread64(999, kt_user(buf), 1, 0), -EBADF);
	KT_EXPECT_EQ(sys_pwrite64((unsigned)fd, kt_user(buf), 1, -1), -EINVAL);
	KT_EXPECT_EQ(sys_read((unsigned)ro, (char __user *)-16L, 32), -EFAULT);
	KT_EXPECT_EQ(kfile(ro)->f_pos, 11);
	KT_EXPECT_EQ(current->ioac.syscr, before.syscr);
	KT_EXPECT_EQ(current->ioac.syscw, before.syscw);

	/* A path-only descriptor does no I/O. */
	{
		int p = kopen("f", O_PATH);

		KT_EXPECT(p >= 0);
		KT_EXPECT_EQ(sys_read((unsigned)p, kt_user(buf), 1), -EBADF);
		KT_EXPECT_EQ(sys_lseek((unsigned)p, 0, SEEK_SET), -EBADF);
		SyS_close((unsigned)p);
	}
	SyS_close((unsigned)fd);
	SyS_close((unsigned)ro);
	vfx_ramfs_leave(&e);
}

/* One call never moves more than MAX_RW_COUNT, whatever it asks. */
KST_IN_TASK(rw_counts_clamped_to_max_rw_count)
{
	struct vfx_ramfs e;
	const struct file_operations *saved;
	struct iovec iov[3];
	struct file *f;
	char *big;
	int fd;

	if (!KT_EXPECT(vfx_ramfs_enter(&e)))
		return;
	fd = kopen("f", O_CREAT | O_RDWR);
	f = kfile(fd);
	if (!KT_EXPECT(f)) {
		vfx_ramfs_leave(&e);
		return;
	}
	saved = f->f_op;
	f->f_op = &krw_counting_fops;
	big = (char *)0x1000;	/* never touched: the operations move nothing */

	KT_EXPECT_EQ(sys_read((unsigned)fd, kt_user(big), 0x80000000UL), (long)MAX_RW_COUNT);
	KT_EXPECT_EQ(krw_last_count, MAX_RW_COUNT);
	KT_EXPECT_EQ(sys_write((unsigned)fd, kt_user(big), 0xffffffffUL), (long)MAX_RW_COUNT);

	/* Loop mode takes one segment at a time; the second is shortened,
	 * the third emptied. */
	iov[0] = { kt_user(big), 0x40000000 };
	iov[1] = { kt_user(big), 0x40000000 };
	iov[2] = { kt_user(big), 0x1000 };
	krw_total = 0;
	KT_EXPECT_EQ(sys_writev((unsigned)fd, kt_user(iov), 3), (long)MAX_RW_COUNT);
	KT_EXPECT_EQ(krw_total, MAX_RW_COUNT);
	/* Only plain operations: the sync flags cannot be honoured. */
	KT_EXPECT_EQ(sys_preadv2((unsigned)fd, kt_user(iov), 1, 0, 0, RWF_DSYNC), -EOPNOTSUPP);
	KT_EXPECT_EQ(sys_preadv2((unsigned)fd, kt_user(iov), 1, 0, 0, RWF_HIPRI), 0x40000000);
	f->f_op = saved;
	SyS_close((unsigned)fd);
	vfx_ramfs_leave(&e);
}

KST_IN_TASK(rw_lseek_whence_table)
{
	static const struct {
		loff_t offset;
		unsigned int whence;
		long want;	/* the result; the position when >= 0 */
	} steps[] = {
		{ 5, SEEK_SET, 5 },
		{ 3, SEEK_CUR, 8 },
		{ 0, SEEK_CUR, 8 },
		{ -1, SEEK_END, 99 },
		{ 10, SEEK_END, 110 },		/* beyond the end is allowed */
		{ 0, SEEK_DATA, 0 },
		{ 99, SEEK_DATA, 99 },
		{ 100, SEEK_DATA, -ENXIO },
		{ 2, SEEK_HOLE, 100 },		/* the one hole is at the end */
		{ 100, SEEK_HOLE, -ENXIO },
		{ -1, SEEK_SET, -EINVAL },
		{ -200, SEEK_CUR, -EINVAL },
		{ 0, 5, -EINVAL },
	};
	struct vfx_ramfs e;
	char buf[100] = {};
	loff_t result = 0;
	int fd;

	if (!KT_EXPECT(vfx_ramfs_enter(&e)))
		return;
	fd = kopen("f", O_CREAT | O_RDWR);
	KT_EXPECT_EQ(sys_write((unsigned)fd, kt_user(buf), sizeof(buf)), 100);
	for (const auto &s : steps) {
		long got = sys_lseek((unsigned)fd, s.offset, s.whence);

		kselftest_checkf(__kst_ctx, got == s.want, __FILE__, __LINE__,
				 "lseek(%lld, %u): %ld, want %ld", (long long)s.offset, s.whence, got,
				 s.want);
		if (s.want >= 0)
			KT_EXPECT_EQ(kfile(fd)->f_pos, s.want);
	}
	/* The file system's limit bounds absolute seeks. */
	KT_EXPECT_EQ(sys_lseek((unsigned)fd, e.mnt->mnt_sb->s_maxbytes, SEEK_SET),
		     (long)e.mnt->mnt_sb->s_maxbytes);
	KT_EXPECT_EQ(sys_lseek((unsigned)fd, 1, SEEK_CUR), -EINVAL);

	/* llseek assembles the halves and writes the result. */
	KT_EXPECT_EQ(sys_llseek((unsigned)fd, 0, 42, kt_user(&result), SEEK_SET), 0);
	KT_EXPECT_EQ(result, 42);
	KT_EXPECT_EQ(sys_llseek((unsigned)fd, 0, 7, kt_user(&result), 5), -EINVAL);
	KT_EXPECT_EQ(sys_llseek((unsigned)fd, 0, 7, (loff_t __user *)-4L, SEEK_SET), -EFAULT);
	KT_EXPECT_EQ(kfile(fd)->f_pos, 7);	/* moved all the same */
	KT_EXPECT_EQ(compat_SyS_lseek((unsigned)fd, -1, SEEK_END), 99);
	KT_EXPECT_EQ(sys_lseek(999, 0, SEEK_SET), -EBADF);
	SyS_close((unsigned)fd);
	vfx_ramfs_leave(&e);
}

KST_IN_TASK(rw_vectors)
{
	struct vfx_ramfs e;
	char a[4], b[8], c[16] = {};
	struct iovec iov[3] = { { kt_user(a), sizeof(a) }, { kt_user(b), sizeof(b) },
				{ kt_user(c), sizeof(c) } };
	struct iovec *many;
	int fd;

	if (!KT_EXPECT(vfx_ramfs_enter(&e)))
		return;
	fd = kopen("f", O_CREAT | O_RDWR);
	memcpy(a, "abcd", 4);
	memcpy(b, "efghijkl", 8);
	KT_EXPECT_EQ(sys_writev((unsigned)fd, kt_user(iov), 2), 12);
	KT_EXPECT_EQ(kfile(fd)->f_pos, 12);
	memset(a, 0, sizeof(a));
	memset(b, 0, sizeof(b));
	KT_EXPECT_EQ(sys_preadv((unsigned)fd, kt_user(iov), 3, 2, 0), 10);
	KT_EXPECT(!memcmp(a, "cdef", 4) && !memcmp(b, "ghijkl", 6));
	KT_EXPECT_EQ(kfile(fd)->f_pos, 12);

	/* preadv2 at -1 reads at the file position and moves it. */
	sys_lseek((unsigned)fd, 8, SEEK_SET);
	KT_EXPECT_EQ(sys_preadv2((unsigned)fd, kt_user(iov), 1, (unsigned long)-1L, 0, 0), 4);
	KT_EXPECT(!memcmp(a, "ijkl", 4));
	KT_EXPECT_EQ(kfile(fd)->f_pos, 12);
	KT_EXPECT_EQ(sys_preadv2((unsigned)fd, kt_user(iov), 1, 0, 0, 8), -EOPNOTSUPP);
	KT_EXPECT_EQ(sys_preadv((unsigned)fd, kt_user(iov), 1, (unsigned long)-2L, 0), -EINVAL);
	KT_EXPECT_EQ(sys_readv((unsigned)fd, kt_user(iov), 0), 0);

	/* The segment count and lengths are checked before any I/O. */
	many = (struct iovec *)vzalloc(1025 * sizeof(*many));
	if (KT_EXPECT(many)) {
		for (int i = 0; i < 1025; i++)
			many[i] = { kt_user(a), 1 };
		sys_lseek((unsigned)fd, 0, SEEK_SET);
		KT_EXPECT_EQ(sys_readv((unsigned)fd, kt_user(many), 1025), -EINVAL);
		KT_EXPECT_EQ(sys_readv((unsigned)fd, kt_user(many), 1024), 12);
		many[1].iov_len = (size_t)-1;
		KT_EXPECT_EQ(sys_writev((unsigned)fd, kt_user(many), 2), -EINVAL);
		vfree(many);
	}
	iov[1].iov_base = (char __user *)-8L;
	KT_EXPECT_EQ(sys_readv((unsigned)fd, kt_user(iov), 2), -EFAULT);
	KT_EXPECT_EQ(sys_readv(999, kt_user(iov), 1), -EBADF);
	SyS_close((unsigned)fd);
	vfx_ramfs_leave(&e);
}

/* The write limit of the task: a write is cut at the limit, and one
 * starting there fails. */
KST_IN_TASK(rw_file_size_limit)
{
	struct vfx_ramfs e;
	struct rlimit saved;
	char buf[20] = {};
	int fd;

	if (!KT_EXPECT(vfx_ramfs_enter(&e)))
		return;
	fd = kopen("f", O_CREAT | O_RDWR);
	saved = current->signal->rlim[RLIMIT_FSIZE];
	current->signal->rlim[RLIMIT_FSIZE].rlim_cur = 10;
	KT_EXPECT_EQ(sys_write((unsigned)fd, kt_user(buf), 20), 10);
	KT_EXPECT_EQ(sys_write((unsigned)fd, kt_user(buf), 20), -EFBIG);
	KT_EXPECT_EQ(sys_pwrite64((unsigned)fd, kt_user(buf), 1, 4096), -EFBIG);
	current->signal->rlim[RLIMIT_FSIZE] = saved;
	KT_EXPECT_EQ(sys_write((unsigned)fd, kt_user(buf), 20), 20);
	SyS_close((unsigned)fd);
	vfx_ramfs_leave(&e);
}

KST_IN_TASK(rw_stat_records)
{
	struct vfx_ramfs e;
	struct stat st, st2;
	struct __old_kernel_stat ost;
	struct kstatfs kst;
	struct statfs sfs;
	char link[16] = {};
	struct inode *inode;
	int fd;

	if (!KT_EXPECT(vfx_ramfs_enter(&e)))
		return;
	fd = kopen("f", O_CREAT | O_RDWR, 0640);
	KT_EXPECT_EQ(sys_write((unsigned)fd, kt_user("0123456789"), 10), 10);
	KT_EXPECT_EQ(sys_symlink(kt_user("f"), kt_user("l")), 0);
	inode = file_inode(kfile(fd));

	KT_EXPECT_EQ(sys_newstat(kt_user("f"), kt_user(&st)), 0);
	KT_EXPECT_EQ(st.st_dev, (u64)new_encode_dev(e.mnt->mnt_sb->s_dev));
	KT_EXPECT_EQ(st.st_ino, inode->i_ino);
	KT_EXPECT_EQ(st.st_nlink, 1u);
	KT_EXPECT_EQ(st.st_mode, (u32)(S_IFREG | 0640));
	KT_EXPECT_EQ(st.st_size, 10);
	KT_EXPECT_EQ(st.st_blksize, 1L << inode->i_blkbits);
	KT_EXPECT_EQ(st.st_mtime, (u64)inode->i_mtime.tv_sec);
	KT_EXPECT_EQ(st.__pad0 | st.__unused[0] | st.__unused[2], 0);

	/* By descriptor, by empty name on a descriptor, not following. */
	KT_EXPECT_EQ(sys_newfstat((unsigned)fd, kt_user(&st2)), 0);
	KT_EXPECT(!memcmp(&st, &st2, sizeof(st)));
	KT_EXPECT_EQ(sys_newfstatat(fd, kt_user(""), kt_user(&st2), AT_EMPTY_PATH), 0);
	KT_EXPECT_EQ(st2.st_ino, st.st_ino);
	KT_EXPECT_EQ(sys_newfstatat(fd, kt_user(""), kt_user(&st2), 0), -ENOENT);
	KT_EXPECT_EQ(sys_newfstatat(AT_FDCWD, kt_user("f"), kt_user(&st2), 0x200), -EINVAL);
	KT_EXPECT_EQ(sys_newstat(kt_user("l"), kt_user(&st2)), 0);
	KT_EXPECT_EQ(st2.st_ino, st.st_ino);
	KT_EXPECT_EQ(sys_newlstat(kt_user("l"), kt_user(&st2)), 0);
	KT_EXPECT_EQ(st2.st_mode & S_IFMT, (u32)S_IFLNK);
	KT_EXPECT_EQ(sys_newstat(kt_user("missing"), kt_user(&st2)), -ENOENT);
	KT_EXPECT_EQ(sys_newfstat(999, kt_user(&st2)), -EBADF);
	KT_EXPECT_EQ(sys_newstat(kt_user("f"), kt_user((struct stat *)-16L)), -EFAULT);

	/* The old record: 16-bit numbers, overflow ids for owners. */
	KT_EXPECT_EQ(sys_fstat((unsigned)fd, kt_user(&ost)), 0);
	KT_EXPECT_EQ(ost.st_size, 10u);
	KT_EXPECT_EQ(ost.st_ino, (u16)inode->i_ino);
	{
		unsigned long ino = inode->i_ino;
		kuid_t uid = inode->i_uid;

		inode->i_uid = make_kuid(&init_user_ns, 70000);
		KT_EXPECT_EQ(sys_stat(kt_user("f"), kt_user(&ost)), 0);
		KT_EXPECT_EQ(ost.st_uid, 65534);
		inode->i_ino = 65536;
		KT_EXPECT_EQ(sys_stat(kt_user("f"), kt_user(&ost)), -EOVERFLOW);
		inode->i_ino = ino;
		inode->i_uid = uid;
	}

	/* Link bodies. */
	KT_EXPECT_EQ(sys_readlink(kt_user("l"), kt_user(link), sizeof(link)), 1);
	KT_EXPECT_EQ(link[0], 'f');
	KT_EXPECT_EQ(sys_readlink(kt_user("l"), kt_user(link), 0), -EINVAL);
	KT_EXPECT_EQ(sys_readlink(kt_user("f"), kt_user(link), sizeof(link)), -EINVAL);
	KT_EXPECT_EQ(sys_readlinkat(fd, kt_user(""), kt_user(link), sizeof(link)), -ENOENT);

	/* statfs: the file system's numbers and the mount's flags. */
	KT_EXPECT_EQ(sys_statfs(kt_user("f"), kt_user(&sfs)), 0);
	KT_EXPECT_EQ(sfs.f_type, 0x858458f6L);
	KT_EXPECT_EQ(sfs.f_frsize, sfs.f_bsize);
	KT_EXPECT_EQ(sfs.f_flags & ST_VALID, ST_VALID);
	KT_EXPECT_EQ(sys_statfs64(kt_user("f"), 84, kt_user(&sfs)), -EINVAL);
	KT_EXPECT_EQ(sys_fstatfs64((unsigned)fd, sizeof(sfs), kt_user(&sfs)), 0);
	KT_EXPECT_EQ(sys_fstatfs(999, kt_user(&sfs)), -EBADF);
	e.mnt->mnt_flags |= MNTF_READONLY | MNTF_NOSUID;
	KT_EXPECT_EQ(fd_statfs(fd, &kst), 0);
	KT_EXPECT_EQ(kst.f_flags & ~(long)(ST_NOATIME | ST_NODIRATIME | ST_RELATIME), 0x23);
	/* Writes through a read-only mount are refused, devices aside. */
	KT_EXPECT_EQ(sys_access(kt_user("f"), 2), -EROFS);
	e.mnt->mnt_flags &= ~(MNTF_READONLY | MNTF_NOSUID);
	SyS_close((unsigned)fd);
	vfx_ramfs_leave(&e);
}

/* Byte counts keep i_bytes below 512. */
KSELFTEST(rw_inode_byte_counts)
{
	struct inode *ip = (struct inode *)kzalloc(sizeof(*ip), GFP_KERNEL);

	if (!KT_EXPECT(ip))
		return;
	struct inode &inode = *ip;

	spin_lock_init(&inode.i_lock);
	inode_add_bytes(&inode, 511);
	inode_add_bytes(&inode, 511);
	KT_EXPECT_EQ(inode.i_blocks, 1u);
	KT_EXPECT_EQ(inode.i_bytes, 510);
	inode_sub_bytes(&inode, 512);
	KT_EXPECT_EQ(inode.i_blocks, 0u);
	KT_EXPECT_EQ(inode.i_bytes, 510);
	inode_sub_bytes(&inode, 510);
	KT_EXPECT_EQ(inode_get_bytes(&inode), 0);
	inode_set_bytes(&inode, 4097);
	KT_EXPECT_EQ(inode.i_blocks, 8u);
	KT_EXPECT_EQ(inode.i_bytes, 1);
	kfree(ip);
}

/* Walks n bytes of records, checking each length and recording the
 * names seen; returns the last record's d_off. */
static s64 krw_walk(struct kselftest_ctx *__kst_ctx, const char *p, long n, bool is64,
		    char (*seen)[16], int *nseen)
{
	s64 last = -1;

	for (long off = 0; off < n;) {
		const char *name;
		u16 reclen;
		s64 d_off;

		memcpy(&reclen, p + off + 16, 2);
		memcpy(&d_off, p + off + 8, 8);
		name = p + off + (is64 ? 19 : 18);
		KT_EXPECT_EQ(reclen, (u16)((strlen(name) + 27) & ~7UL));
		if (*nseen < 64)
			strscpy(seen[(*nseen)++], name, 16);
		if (!is64) {
			/* The type sits in the record's last byte. */
			char t = p[off + reclen - 1];

			KT_EXPECT(t == (S_IFREG >> 12) || t == (S_IFDIR >> 12));
		}
		last = d_off;
		off += reclen;
	}
	return last;
}

KST_IN_TASK(rw_getdents_small_buffer)
{
	static const char *const names[] = { "x", "abcd", "abcde", "a-rather-long-name" };
	char seen[64][16];
	char buf[72];
	int nseen = 0, expected = 2, fd, calls = 0;
	struct vfx_ramfs e;

	if (!KT_EXPECT(vfx_ramfs_enter(&e)))
		return;
	KT_EXPECT_EQ(sys_mkdir(kt_user("d"), 0755), 0);
	for (const char *n : names) {
		char path[32] = "d/";

		strcat(path, n);
		kmake(path, "");
		expected++;
	}
	for (int i = 0; i < 30; i++) {
		char path[16] = "d/f";

		path[3] = (char)('A' + i);
		kmake(path, "");
		expected++;
	}

	for (int pass = 0; pass < 2; pass++) {
		bool is64 = pass == 1;

		nseen = 0;
		fd = kopen("d", O_RDONLY | O_DIRECTORY);
		for (;;) {
			long n = is64 ? sys_getdents64((unsigned)fd, kt_user((struct kovra_dirent64 *)buf),
						       sizeof(buf))
				      : sys_getdents((unsigned)fd, kt_user((struct kovra_dirent *)buf),
						     sizeof(buf));
			s64 last;

			if (n <= 0) {
				KT_EXPECT_EQ(n, 0);
				break;
			}
			calls++;
			last = krw_walk(__kst_ctx, buf, n, is64, seen, &nseen);
			/* The last d_off is where the next call starts. */
			KT_EXPECT_EQ(last, kfile(fd)->f_pos);
		}
		KT_EXPECT_EQ(nseen, expected);
		for (int i = 0; i < nseen; i++)
			for (int j = i + 1; j < nseen; j++)
				KT_EXPECT(strcmp(seen[i], seen[j]) != 0);
		/* At the end a zero count is no error. */
		KT_EXPECT_EQ(sys_getdents((unsigned)fd, kt_user((struct kovra_dirent *)buf), 0), 0);
		SyS_close((unsigned)fd);
	}
	KT_EXPECT(calls > 10);

	/* A buffer too small for the first entry; a seek to a record's d_off
	 * goes on with the entry after it. */
	fd = kopen("d", O_RDONLY | O_DIRECTORY);
	KT_EXPECT_EQ(sys_getdents((unsigned)fd, kt_user((struct kovra_dirent *)buf), 0), -EINVAL);
	KT_EXPECT_EQ(sys_getdents64((unsigned)fd, kt_user((struct kovra_dirent64 *)buf), 48), 48);
	{
		s64 off0;
		char second[16];

		memcpy(&off0, buf + 8, 8);
		strscpy(second, buf + 24 + 19, sizeof(second));
		KT_EXPECT_EQ(sys_lseek((unsigned)fd, off0, SEEK_SET), off0);
		KT_EXPECT(sys_getdents64((unsigned)fd, kt_user((struct kovra_dirent64 *)buf), 24) > 0);
		KT_EXPECT_STREQ(buf + 19, second);
	}
	SyS_close((unsigned)fd);

	/* The old readdir: one entry per call. */
	fd = kopen("d", O_RDONLY | O_DIRECTORY);
	nseen = 0;
	for (long r; (r = SyS_old_readdir((unsigned)fd, kt_user((struct old_kovra_dirent *)buf), 1)) != 0;) {
		if (!KT_EXPECT_EQ(r, 1))
			break;
		nseen++;
	}
	KT_EXPECT_EQ(nseen, expected);
	SyS_close((unsigned)fd);

	/* Not a directory; a wrapping buffer before the descriptor; a
	 * directory removed while open. */
	fd = kopen("d/x", O_RDONLY);
	KT_EXPECT_EQ(sys_getdents64((unsigned)fd, kt_user((struct kovra_dirent64 *)buf), sizeof(buf)),
		     -ENOTDIR);
	SyS_close((unsigned)fd);
	KT_EXPECT_EQ(sys_getdents(999, (struct kovra_dirent __user *)-16L, 64), -EFAULT);
	KT_EXPECT_EQ(sys_getdents(999, kt_user((struct kovra_dirent *)buf), 64), -EBADF);
	KT_EXPECT_EQ(sys_mkdir(kt_user("gone"), 0755), 0);
	fd = kopen("gone", O_RDONLY | O_DIRECTORY);
	KT_EXPECT_EQ(sys_rmdir(kt_user("gone")), 0);
	KT_EXPECT_EQ(sys_getdents64((unsigned)fd, kt_user((struct kovra_dirent64 *)buf), sizeof(buf)),
		     -ENOENT);
	SyS_close((unsigned)fd);
	vfx_ramfs_leave(&e);
}

KST_IN_TASK(rw_truncate_and_fallocate)
{
	static const struct {
		int mode;
		loff_t offset, len;
		int want;
	} falloc[] = {
		{ FALLOC_FL_PUNCH_HOLE, 0, 1, -EOPNOTSUPP },
		{ FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE | FALLOC_FL_KEEP_SIZE, 0, 1,
		  -EOPNOTSUPP },
		{ 0x4, 0, 1, -EOPNOTSUPP },
		{ FALLOC_FL_COLLAPSE_RANGE | FALLOC_FL_KEEP_SIZE, 0, 1, -EINVAL },
		{ FALLOC_FL_INSERT_RANGE | FALLOC_FL_KEEP_SIZE, 0, 1, -EINVAL },
		{ FALLOC_FL_UNSHARE_RANGE | FALLOC_FL_ZERO_RANGE, 0, 1, -EINVAL },
		{ 0, 0, 0, -EINVAL },
		{ 0, -1, 1, -EINVAL },
		{ 0, 0x7fffffffffffffffLL, 1, -EFBIG },
		{ 0, 0, 4096, -EOPNOTSUPP },	/* ramfs has no fallocate */
	};
	struct vfx_ramfs e;
	struct stat st;
	char buf[8];
	int fd, ro, dir;

	if (!KT_EXPECT(vfx_ramfs_enter(&e)))
		return;
	fd = kopen("f", O_CREAT | O_RDWR);
	ro = kopen("f", O_RDONLY);
	KT_EXPECT_EQ(sys_mkdir(kt_user("d"), 0755), 0);
	dir = kopen("d", O_RDONLY | O_DIRECTORY);
	KT_EXPECT_EQ(sys_write((unsigned)fd, kt_user("abcdefgh"), 8), 8);

	KT_EXPECT_EQ(sys_truncate(kt_user("f"), -1), -EINVAL);
	KT_EXPECT_EQ(sys_truncate(kt_user("d"), 0), -EISDIR);
	KT_EXPECT_EQ(sys_truncate(kt_user("f"), 5000), 0);
	KT_EXPECT_EQ(sys_newstat(kt_user("f"), kt_user(&st)), 0);
	KT_EXPECT_EQ(st.st_size, 5000);
	KT_EXPECT_EQ(SyS_ftruncate((unsigned)fd, 3), 0);
	KT_EXPECT_EQ(SyS_ftruncate((unsigned)fd, 6), 0);
	KT_EXPECT_EQ(sys_pread64((unsigned)ro, kt_user(buf), 8, 0), 6);
	KT_EXPECT(!memcmp(buf, "abc\0\0\0", 6));
	KT_EXPECT_EQ(SyS_ftruncate((unsigned)ro, 0), -EINVAL);
	KT_EXPECT_EQ(SyS_ftruncate((unsigned)dir, 0), -EINVAL);
	KT_EXPECT_EQ(SyS_ftruncate(999, 0), -EBADF);
	KT_EXPECT_EQ(SyS_ftruncate((unsigned)fd, (unsigned long)-1L), -EINVAL);
	KT_EXPECT_EQ(compat_sys_ftruncate((unsigned)fd, 0x80000000u), 0);
	KT_EXPECT_EQ(compat_SyS_truncate(kt_user("f"), -5), -EINVAL);

	for (const auto &t : falloc) {
		long got = sys_fallocate(fd, t.mode, t.offset, t.len);

		kselftest_checkf(__kst_ctx, got == t.want, __FILE__, __LINE__,
				 "fallocate(%#x, %lld, %lld): %ld, want %d", t.mode,
				 (long long)t.offset, (long long)t.len, got, t.want);
	}
	KT_EXPECT_EQ(sys_fallocate(ro, 0, 0, 1), -EBADF);
	KT_EXPECT_EQ(sys_fallocate(999, 0, 0, 1), -EBADF);
	SyS_close((unsigned)dir);
	SyS_close((unsigned)ro);
	SyS_close((unsigned)fd);
	vfx_ramfs_leave(&e);
}

KST_IN_TASK(rw_access_and_directories)
{
	struct vfx_ramfs e;
	struct stat st;
	int fd;

	if (!KT_EXPECT(vfx_ramfs_enter(&e)))
		return;
	kmake("f", "x");
	kmake("ro", "x");
	KT_EXPECT_EQ(sys_chmod(kt_user("ro"), 0444), 0);
	KT_EXPECT_EQ(sys_mkdir(kt_user("d"), 0755), 0);
	kmake("d/inner", "y");
	KT_EXPECT_EQ(sys_mknod(kt_user("dev"), S_IFCHR | 0666, new_encode_dev(MKDEV(1, 3))), 0);

	KT_EXPECT_EQ(sys_access(kt_user("f"), 8), -EINVAL);
	KT_EXPECT_EQ(sys_access(kt_user("f"), 0), 0);
	KT_EXPECT_EQ(sys_access(kt_user("missing"), 0), -ENOENT);
	KT_EXPECT_EQ(sys_faccessat(AT_FDCWD, kt_user("ro"), 2), 0);	/* root may write */
	{
		kt_nocap nocap;	/* no override of the mode bits */

		KT_EXPECT_EQ(sys_access(kt_user("ro"), 4), 0);
		KT_EXPECT_EQ(sys_access(kt_user("ro"), 2), -EACCES);
		KT_EXPECT_EQ(sys_access(kt_user("f"), 1), -EACCES);
		KT_EXPECT_EQ(sys_chroot(kt_user("d")), -EPERM);
	}
	/* Devices are written without touching the file system. */
	e.mnt->mnt_flags |= MNTF_READONLY;
	KT_EXPECT_EQ(sys_access(kt_user("dev"), 2), 0);
	KT_EXPECT_EQ(sys_access(kt_user("f"), 4), 0);
	e.mnt->mnt_flags &= ~MNTF_READONLY;

	/* Working directories by name and descriptor, path-only included. */
	KT_EXPECT_EQ(sys_chdir(kt_user("f")), -ENOTDIR);
	KT_EXPECT_EQ(sys_chdir(kt_user("d")), 0);
	KT_EXPECT_EQ(sys_newstat(kt_user("inner"), kt_user(&st)), 0);
	KT_EXPECT_EQ(sys_chdir(kt_user("/")), 0);
	fd = kopen("d", O_PATH);
	KT_EXPECT_EQ(sys_fchdir((unsigned)fd), 0);
	KT_EXPECT_EQ(sys_newstat(kt_user("inner"), kt_user(&st)), 0);
	SyS_close((unsigned)fd);
	fd = kopen("/f", O_RDONLY);
	KT_EXPECT_EQ(sys_fchdir((unsigned)fd), -ENOTDIR);
	SyS_close((unsigned)fd);
	KT_EXPECT_EQ(sys_fchdir(999), -EBADF);

	/* A new root: "/" names d from now on. */
	KT_EXPECT_EQ(sys_chroot(kt_user("/d")), 0);
	KT_EXPECT_EQ(sys_newstat(kt_user("/inner"), kt_user(&st)), 0);
	KT_EXPECT_EQ(sys_newstat(kt_user("/f"), kt_user(&st)), -ENOENT);
	vfx_ramfs_leave(&e);
}

KST_IN_TASK(rw_chmod_chown)
{
	struct vfx_ramfs e;
	struct stat st;
	struct inode *inode;
	ktimespec_t ctime;
	int fd;

	if (!KT_EXPECT(vfx_ramfs_enter(&e)))
		return;
	kmake("f", "x");
	KT_EXPECT_EQ(sys_mkdir(kt_user("d"), 0755), 0);
	KT_EXPECT_EQ(sys_symlink(kt_user("f"), kt_user("l")), 0);
	fd = kopen("f", O_RDONLY);
	inode = file_inode(kfile(fd));

	/* The type bits stay; only 07777 is taken. */
	KT_EXPECT_EQ(sys_chmod(kt_user("f"), 0170600), 0);
	KT_EXPECT_EQ(inode->i_mode, (umode_t)(S_IFREG | 0600));
	KT_EXPECT_EQ(sys_fchmod((unsigned)fd, 04755), 0);
	KT_EXPECT_EQ(inode->i_mode, (umode_t)(S_IFREG | 04755));
	KT_EXPECT_EQ(sys_fchmod(999, 0), -EBADF);
	KT_EXPECT_EQ(sys_fchmodat(AT_FDCWD, kt_user("missing"), 0), -ENOENT);

	/* Owners: a change kills set-user-id on files; -1 leaves an id. */
	KT_EXPECT_EQ(sys_chown(kt_user("f"), 1000, (u32)-1), 0);
	KT_EXPECT_EQ(sys_newstat(kt_user("f"), kt_user(&st)), 0);
	KT_EXPECT_EQ(st.st_uid, 1000u);
	KT_EXPECT_EQ(st.st_gid, 0u);
	KT_EXPECT_EQ(st.st_mode & S_ISUID, 0u);
	KT_EXPECT_EQ(sys_fchown((unsigned)fd, (u32)-1, 2000), 0);
	KT_EXPECT_EQ(inode->i_gid.val, 2000u);
	KT_EXPECT_EQ(sys_lchown(kt_user("l"), 3000, 3000), 0);
	KT_EXPECT_EQ(inode->i_uid.val, 1000u);	/* the link changed, not f */
	KT_EXPECT_EQ(sys_newlstat(kt_user("l"), kt_user(&st)), 0);
	KT_EXPECT_EQ(st.st_uid, 3000u);
	KT_EXPECT_EQ(sys_fchownat(AT_FDCWD, kt_user("f"), 0, 0, 0x1), -EINVAL);
	KT_EXPECT_EQ(sys_fchownat(fd, kt_user(""), 0, 0, AT_EMPTY_PATH), 0);
	KT_EXPECT_EQ(inode->i_uid.val, 0u);
	KT_EXPECT_EQ(sys_fchown(999, 0, 0), -EBADF);
	{
		kt_nocap nocap;	/* giving a file away needs the right */

		KT_EXPECT_EQ(sys_chown(kt_user("f"), 5, (u32)-1), -EPERM);
	}
	/* Both ids -1 still stamps the change time. */
	ctime = inode->i_ctime;
	inode->i_ctime.tv_sec -= 100;
	KT_EXPECT_EQ(sys_chown(kt_user("f"), (u32)-1, (u32)-1), 0);
	KT_EXPECT(inode->i_ctime.tv_sec >= ctime.tv_sec);
	SyS_close((unsigned)fd);
	vfx_ramfs_leave(&e);
}

KST_IN_TASK(rw_utimes)
{
	struct vfx_ramfs e;
	struct timespec ts[2];
	struct timeval tv[2];
	struct inode *inode;
	s64 ctime;
	int fd;

	if (!KT_EXPECT(vfx_ramfs_enter(&e)))
		return;
	kmake("f", "x");
	fd = kopen("f", O_RDONLY);
	inode = file_inode(kfile(fd));

	ts[0] = { 1000, 500 };
	ts[1] = { 2000, 600 };
	KT_EXPECT_EQ(sys_utimensat(AT_FDCWD, kt_user("f"), kt_user(ts), 0), 0);
	KT_EXPECT(inode->i_atime.tv_sec == 1000 && inode->i_atime.tv_nsec == 500);
	KT_EXPECT(inode->i_mtime.tv_sec == 2000 && inode->i_mtime.tv_nsec == 600);

	/* Leaving one alone changes only the other. */
	ts[0] = { 7, UTIME_OMIT };
	ts[1] = { 3000, 0 };
	KT_EXPECT_EQ(sys_utimensat(fd, nullptr, kt_user(ts), 0), 0);
	KT_EXPECT_EQ(inode->i_atime.tv_sec, 1000);
	KT_EXPECT_EQ(inode->i_mtime.tv_sec, 3000);

	/* Both left alone: the object must exist, nothing changes. */
	ts[0].tv_nsec = ts[1].tv_nsec = UTIME_OMIT;
	inode->i_ctime.tv_sec = ctime = 5;
	KT_EXPECT_EQ(sys_utimensat(AT_FDCWD, kt_user("f"), kt_user(ts), 0), 0);
	KT_EXPECT_EQ(inode->i_ctime.tv_sec, ctime);
	KT_EXPECT_EQ(sys_utimensat(AT_FDCWD, kt_user("missing"), kt_user(ts), 0), -ENOENT);
	KT_EXPECT_EQ(sys_utimensat(999, nullptr, kt_user(ts), 0), -EBADF);

	/* Bad values and flags. */
	ts[0] = { 1, 1000000000 };
	ts[1] = { 1, 0 };
	KT_EXPECT_EQ(sys_utimensat(AT_FDCWD, kt_user("f"), kt_user(ts), 0), -EINVAL);
	ts[0].tv_nsec = -1;
	KT_EXPECT_EQ(sys_utimensat(AT_FDCWD, kt_user("f"), kt_user(ts), 0), -EINVAL);
	KT_EXPECT_EQ(sys_utimensat(fd, nullptr, nullptr, AT_SYMLINK_NOFOLLOW), -EINVAL);
	KT_EXPECT_EQ(sys_utimensat(AT_FDCWD, kt_user("f"), nullptr, 0x200), -EINVAL);

	/* Microseconds, and "now" for a null pointer. */
	tv[0] = { 10, 1000000 };
	tv[1] = { 10, 0 };
	KT_EXPECT_EQ(sys_utimes(kt_user("f"), kt_user(tv)), -EINVAL);
	tv[0].tv_usec = 7;
	KT_EXPECT_EQ(sys_futimesat(AT_FDCWD, kt_user("f"), kt_user(tv)), 0);
	KT_EXPECT(inode->i_atime.tv_sec == 10 && inode->i_atime.tv_nsec == 7000);
	KT_EXPECT_EQ(sys_utime(kt_user("f"), nullptr), 0);
	KT_EXPECT(inode->i_mtime.tv_sec > 3000);
	SyS_close((unsigned)fd);
	vfx_ramfs_leave(&e);
}

KOVRA_END_DECLS
