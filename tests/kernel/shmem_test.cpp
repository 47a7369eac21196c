/* Self-tests of tmpfs in the image: limits of a mounted instance, partial
 * writes, holes, fallocate and its undo, symbolic links, remounts, huge
 * pages, memory files with their seals, and shared anonymous memory seen
 * across fork. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/fs_struct.h>
#include <kovra/hugetlb.h>
#include <kovra/libfs.h>
#include <kovra/mount.h>
#include <kovra/ramfs.h>
#include <kovra/init.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/sprintf.h>
#include <kovra/delayed_call.h>
#include <kovra/huge_mm.h>
#include <kovra/percpu_counter.h>
#include <kovra/namei.h>
#include <kovra/pagemap.h>
#include <kovra/sched.h>
#include <kovra/shmem_fs.h>
#include <kovra/statfs.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <kovra/uio.h>
#include <kovra/vmalloc.h>
#include <uapi/kovra/openflags.h>
#include <uapi/kovra/stat.h>
#include <asm/uaccess.h>
#include "user_mode.h"

#define KT_SEEK_DATA 3
#define KT_SEEK_HOLE 4

KOVRA_BEGIN_DECLS

/* A user-visible instance mounted with the options. */
static struct vfsmount *kt_tmpfs_mount(const char *options)
{
	char buf[128];

	struct vfsmount *m;

	strscpy(buf, options, sizeof(buf));
	m = vfs_kern_mount(&shmem_fs_type, 0, "tmpfs", buf);
	/* Internal, as kern_mount's are: the unmount then tears the
	 * instance down at once, and the counts can be compared after it. */
	if (!IS_ERR(m))
		m->mnt_flags |= MNTF_INTERNAL;
	return m;
}

/* A negative entry for name under dir, looked up as the VFS does before it
 * creates a name; the caller holds dir's lock. */
static struct dentry *kt_tmpfs_new(struct dentry *dir, const char *name)
{
	struct dentry *d = d_alloc_name(dir, name);

	if (d && d_inode(dir)->i_op->lookup(d_inode(dir), d, 0)) {
		dput(d);
		return nullptr;
	}
	return d;
}

/* Creates a regular file at the root: its dentry (referenced), or an error
 * pointer. */
static struct dentry *kt_tmpfs_create(struct vfsmount *m, const char *name)
{
	struct inode *dir = d_inode(m->mnt_root);
	struct dentry *d;
	int err;

	inode_lock(dir);
	d = kt_tmpfs_new(m->mnt_root, name);
	if (!d) {
		inode_unlock(dir);
		return (struct dentry *)ERR_PTR(-ENOMEM);
	}
	err = dir->i_op->create(dir, d, 0644, true);
	inode_unlock(dir);
	if (err) {
		dput(d);
		return (struct dentry *)ERR_PTR(err);
	}
	return d;
}

static struct file *kt_tmpfs_open(struct vfsmount *m, struct dentry *d)
{
	struct path path = { m, d };

	return dentry_open(&path, O_RDWR | O_LARGEFILE, current_cred());
}

static ssize_t kt_tmpfs_io(struct file *file, bool write, loff_t pos, void *buf, size_t len)
{
	struct kvec kv = { buf, len };
	struct iov_iter iter;
	struct kiocb kiocb;

	init_sync_kiocb(&kiocb, file);
	kiocb.ki_pos = pos;
	iov_iter_kvec(&iter, (write ? WRITE : READ) | ITER_KVEC, &kv, 1, len);
	if (write)
		return file->f_op->write_iter(&kiocb, &iter);
	return file->f_op->read_iter(&kiocb, &iter);
}

static int kt_tmpfs_truncate(struct dentry *d, loff_t size)
{
	struct iattr attr = {};
	int err;

	attr.ia_valid = IA_SIZE;
	attr.ia_size = size;
	inode_lock(d_inode(d));
	err = notify_change(d, &attr, nullptr);
	inode_unlock(d_inode(d));
	return err;
}

/* Writes a page of byte c at page index. */
static ssize_t kt_tmpfs_write_page(struct file *file, unsigned long index, int c)
{
	static char page[PAGE_SIZE];

	memset(page, c, sizeof(page));
	return kt_tmpfs_io(file, true, (loff_t)index << PAGE_SHIFT, page, PAGE_SIZE);
}

static void kt_tmpfs_done(struct file *file, struct dentry *d)
{
	if (file && !IS_ERR(file))
		fput(file);
	flush_delayed_fput();
	if (d && !IS_ERR(d))
		dput(d);
}

static long kt_used_blocks(struct vfsmount *m)
{
	return (long)percpu_counter_sum(&SHMEM_SB(m->mnt_sb)->used_blocks);
}

/* size=1m,nr_inodes=3: the root and two files fit, a third file and a
 * hard link do not, and page 257 finds no room. */
KSELFTEST(shmem_instance_limits)
{
	long dentries = get_nr_dentry(), inodes = get_nr_inodes();
	struct vfsmount *m = kt_tmpfs_mount("size=1m,nr_inodes=3");
	struct dentry *a, *b, *c, *link;
	struct file *fa = nullptr;
	struct kstatfs st = {};
	struct inode *dir;

	if (!KT_EXPECT(!IS_ERR(m)))
		return;
	dir = d_inode(m->mnt_root);
	KT_EXPECT_EQ(m->mnt_sb->s_magic, TMPFS_MAGIC);
	KT_EXPECT_EQ(dir->i_mode, S_IFDIR | 01777);
	KT_EXPECT_EQ(dir->i_size, 40);

	a = kt_tmpfs_create(m, "a");
	b = kt_tmpfs_create(m, "b");
	c = kt_tmpfs_create(m, "c");
	KT_EXPECT(!IS_ERR(a) && !IS_ERR(b));
	KT_EXPECT_EQ(PTR_ERR(c), -ENOSPC);
	KT_EXPECT_EQ(dir->i_size, 80);

	inode_lock(dir);
	link = kt_tmpfs_new(m->mnt_root, "link");
	if (KT_EXPECT(link && !IS_ERR(a))) {
		KT_EXPECT_EQ(dir->i_op->link(a, dir, link), -ENOSPC);
		KT_EXPECT(d_really_is_negative(link));
		dput(link);
	}
	inode_unlock(dir);

	if (!IS_ERR(a)) {
		fa = kt_tmpfs_open(m, a);
		if (KT_EXPECT(!IS_ERR(fa))) {
			unsigned long i;

			for (i = 0; i < 256; i++)
				if (kt_tmpfs_write_page(fa, i, 'x') != PAGE_SIZE)
					break;
			KT_EXPECT_EQ(i, 256);
			KT_EXPECT_EQ(kt_tmpfs_write_page(fa, 256, 'x'), -ENOSPC);
			KT_EXPECT_EQ(d_inode(a)->i_size, 256 * PAGE_SIZE);
			KT_EXPECT_EQ(d_inode(a)->i_blocks, 256 * 8);
			KT_EXPECT_EQ(kt_used_blocks(m), 256);
		}
	}

	KT_EXPECT_EQ(m->mnt_sb->s_op->statfs(m->mnt_root, &st), 0);
	KT_EXPECT_EQ(st.f_type, TMPFS_MAGIC);
	KT_EXPECT_EQ(st.f_blocks, 256);
	KT_EXPECT_EQ(st.f_bfree, 0);
	KT_EXPECT_EQ(st.f_files, 3);
	KT_EXPECT_EQ(st.f_ffree, 0);

	/* Truncation gives the pages back. */
	if (!IS_ERR(a)) {
		KT_EXPECT_EQ(kt_tmpfs_truncate(a, 4096), 0);
		KT_EXPECT_EQ(kt_used_blocks(m), 1);
		KT_EXPECT_EQ(mapping_nrpages(d_inode(a)->i_mapping), 1);
	}

	kt_tmpfs_done(fa, a);
	kt_tmpfs_done(nullptr, b);
	kern_unmount(m);
	KT_EXPECT_EQ(get_nr_dentry(), dentries);
	KT_EXPECT_EQ(get_nr_inodes(), inodes);
}

/* Remounting keeps what is in use and never limits an unlimited instance. */
KSELFTEST(shmem_remount_rules)
{
	static const struct {
		const char *mount, *remount;
		bool write_page;
		int result;
	} cases[] = {
		{ "size=0", "size=1g", false, -EINVAL },	/* unlimited stays so */
		{ "nr_inodes=0", "nr_inodes=5", false, -EINVAL },
		{ "size=1m", "size=0", false, 0 },		/* lifted with nothing in use */
		{ "size=1m", "size=0", true, -EINVAL },
		{ "size=1m", "size=2m,mode=0755", true, 0 },	/* mode ignored */
		{ "nr_inodes=5", "nr_inodes=0", false, -EINVAL },	/* root counts */
		{ "nr_inodes=5", "nr_inodes=1", true, -EINVAL },
		{ "size=1m", "size=1x", false, -EINVAL },
	};

	for (unsigned int i = 0; i < ARRAY_SIZE(cases); i++) {
		struct vfsmount *m = kt_tmpfs_mount(cases[i].mount);
		struct dentry *d = nullptr;
		struct file *f = nullptr;
		char buf[64];
		int flags = 0;

		if (!KT_EXPECT(!IS_ERR(m)))
			continue;
		if (cases[i].write_page) {
			d = kt_tmpfs_create(m, "f");
			if (KT_EXPECT(!IS_ERR(d))) {
				f = kt_tmpfs_open(m, d);
				if (KT_EXPECT(!IS_ERR(f)))
					KT_EXPECT_EQ(kt_tmpfs_write_page(f, 0, 'a'), PAGE_SIZE);
			}
		}
		strscpy(buf, cases[i].remount, sizeof(buf));
		KT_EXPECT_EQ(m->mnt_sb->s_op->remount_fs(m->mnt_sb, &flags, buf), cases[i].result);
		KT_EXPECT_EQ(d_inode(m->mnt_root)->i_mode, S_IFDIR | 01777);
		kt_tmpfs_done(f, d);
		kern_unmount(m);
	}
}

/* A one-byte write at offset 100 of a new page leaves the rest zero. */
KSELFTEST(shmem_short_write_zeroes_the_rest_of_the_page)
{
	struct vfsmount *m = kt_tmpfs_mount("");
	struct dentry *d;
	struct file *f;
	struct page *page;
	char c = 'z';

	if (!KT_EXPECT(!IS_ERR(m)))
		return;
	d = kt_tmpfs_create(m, "f");
	f = IS_ERR(d) ? (struct file *)d : kt_tmpfs_open(m, d);
	if (KT_EXPECT(!IS_ERR(f))) {
		/* Dirty the page allocator's free pages first, so that a page
		 * left uncleared shows. */
		void *junk = vmalloc(64 * PAGE_SIZE);

		if (junk) {
			memset(junk, 0xa5, 64 * PAGE_SIZE);
			vfree(junk);
		}
		KT_EXPECT_EQ(kt_tmpfs_io(f, true, 100, &c, 1), 1);
		KT_EXPECT_EQ(d_inode(d)->i_size, 101);
		page = find_get_page(f->f_mapping, 0);
		if (KT_EXPECT(page)) {
			const u8 *p = (const u8 *)page_address(page);
			bool zero = true;

			for (unsigned int i = 0; i < PAGE_SIZE; i++)
				if (i != 100 && p[i])
					zero = false;
			KT_EXPECT(zero);
			KT_EXPECT_EQ(p[100], 'z');
			KT_EXPECT(PageUptodate(page));
			put_page(page);
		}
	}
	kt_tmpfs_done(f, d);
	kern_unmount(m);
}

/* Holes: gaps in the tree and fallocated pages never written; reads of
 * holes give zeros without allocating for user buffers. */
KSELFTEST(shmem_seek_data_and_hole)
{
	struct vfsmount *m = kt_tmpfs_mount("");
	struct dentry *d;
	struct file *f;

	if (!KT_EXPECT(!IS_ERR(m)))
		return;
	d = kt_tmpfs_create(m, "f");
	f = IS_ERR(d) ? (struct file *)d : kt_tmpfs_open(m, d);
	if (KT_EXPECT(!IS_ERR(f))) {
		static const struct {
			loff_t offset;
			int whence;
			loff_t result;
		} cases[] = {
			/* Pages: 0 data, 1 gap, 2 data, 3 fallocated, 4 data
			 * (half), size 4.5 pages. */
			{ 0, KT_SEEK_DATA, 0 },
			{ 100, KT_SEEK_DATA, 100 },
			{ 0, KT_SEEK_HOLE, 4096 },
			{ 4096, KT_SEEK_DATA, 8192 },
			{ 5000, KT_SEEK_HOLE, 5000 },
			{ 8192, KT_SEEK_HOLE, 12288 },
			{ 12288, KT_SEEK_DATA, 16384 },
			{ 16384, KT_SEEK_HOLE, 18432 },
			{ 18432, KT_SEEK_DATA, -ENXIO },
			{ 18432, KT_SEEK_HOLE, -ENXIO },
			{ -1, KT_SEEK_DATA, -EINVAL },
		};

		KT_EXPECT_EQ(kt_tmpfs_write_page(f, 0, 'a'), PAGE_SIZE);
		KT_EXPECT_EQ(kt_tmpfs_write_page(f, 2, 'b'), PAGE_SIZE);
		KT_EXPECT_EQ(kt_tmpfs_write_page(f, 4, 'c'), PAGE_SIZE);
		KT_EXPECT_EQ(f->f_op->fallocate(f, 0, 3 * PAGE_SIZE, PAGE_SIZE), 0);
		KT_EXPECT_EQ(kt_tmpfs_truncate(d, 4 * PAGE_SIZE + 2048), 0);
		for (unsigned int i = 0; i < ARRAY_SIZE(cases); i++)
			KT_EXPECT_EQ(f->f_op->llseek(f, cases[i].offset, cases[i].whence),
				     cases[i].result);

		/* A fully written file has its only hole at the end. */
		KT_EXPECT_EQ(kt_tmpfs_write_page(f, 1, 'd'), PAGE_SIZE);
		KT_EXPECT_EQ(kt_tmpfs_write_page(f, 3, 'e'), PAGE_SIZE);
		KT_EXPECT_EQ(f->f_op->llseek(f, 0, KT_SEEK_HOLE), 4 * PAGE_SIZE + 2048);
		KT_EXPECT_EQ(f->f_pos, 4 * PAGE_SIZE + 2048);
	}
	kt_tmpfs_done(f, d);

	/* A read of a sparse file gives zeros and allocates nothing. */
	d = kt_tmpfs_create(m, "sparse");
	f = IS_ERR(d) ? (struct file *)d : kt_tmpfs_open(m, d);
	if (KT_EXPECT(!IS_ERR(f))) {
		static char buf[3 * PAGE_SIZE];
		bool zero = true;

		KT_EXPECT_EQ(kt_tmpfs_truncate(d, sizeof(buf)), 0);
		memset(buf, 1, sizeof(buf));
		KT_EXPECT_EQ(kt_tmpfs_io(f, false, 0, buf, sizeof(buf)), (ssize_t)sizeof(buf));
		for (unsigned int i = 0; i < sizeof(buf); i++)
			if (buf[i])
				zero = false;
		KT_EXPECT(zero);
		/* A kernel vector read gives the holes real pages. */
		KT_EXPECT(mapping_nrpages(f->f_mapping) == 3);
	}
	kt_tmpfs_done(f, d);
	kern_unmount(m);
}

/* fallocate: too much for the instance fails at once; a failure half way
 * takes back only what that call allocated and left unwritten. */
KSELFTEST(shmem_fallocate_and_its_undo)
{
	struct vfsmount *m = kt_tmpfs_mount("nr_blocks=8");
	struct dentry *da, *db;
	struct file *fa, *fb;

	if (!KT_EXPECT(!IS_ERR(m)))
		return;
	da = kt_tmpfs_create(m, "a");
	db = kt_tmpfs_create(m, "b");
	fa = IS_ERR(da) ? (struct file *)da : kt_tmpfs_open(m, da);
	fb = IS_ERR(db) ? (struct file *)db : kt_tmpfs_open(m, db);
	if (KT_EXPECT(!IS_ERR(fa) && !IS_ERR(fb))) {
		KT_EXPECT_EQ(fb->f_op->fallocate(fb, 0, 0, 9 * PAGE_SIZE), -ENOSPC);
		KT_EXPECT_EQ(mapping_nrpages(fb->f_mapping), 0);
		KT_EXPECT_EQ(fb->f_op->fallocate(fb, 0x8, 0, PAGE_SIZE), -EOPNOTSUPP);

		for (unsigned long i = 0; i < 4; i++)
			KT_EXPECT_EQ(kt_tmpfs_write_page(fa, i, 'a'), PAGE_SIZE);
		/* b: page 0 written, page 1 fallocated by an earlier call. */
		KT_EXPECT_EQ(kt_tmpfs_write_page(fb, 0, 'b'), PAGE_SIZE);
		KT_EXPECT_EQ(fb->f_op->fallocate(fb, 1, PAGE_SIZE, PAGE_SIZE), 0);
		KT_EXPECT_EQ(d_inode(db)->i_size, PAGE_SIZE);	/* keep size */
		KT_EXPECT_EQ(kt_used_blocks(m), 6);

		/* Pages 2 and 3 fit, page 4 does not. */
		KT_EXPECT_EQ(fb->f_op->fallocate(fb, 0, 0, 6 * PAGE_SIZE), -ENOSPC);
		KT_EXPECT_EQ(mapping_nrpages(fb->f_mapping), 2);
		KT_EXPECT_EQ(kt_used_blocks(m), 6);
		KT_EXPECT_EQ(d_inode(db)->i_size, PAGE_SIZE);
		struct page *p0 = find_get_page(fb->f_mapping, 0);
		struct page *p1 = find_get_page(fb->f_mapping, 1);
		if (KT_EXPECT(p0 && p1)) {
			KT_EXPECT_EQ(*(const char *)page_address(p0), 'b');
			KT_EXPECT(PageUptodate(p1));
		}
		if (p0)
			put_page(p0);
		if (p1)
			put_page(p1);

		/* Within the limit it extends the size; reads give zeros. */
		KT_EXPECT_EQ(kt_tmpfs_truncate(da, 0), 0);
		KT_EXPECT_EQ(fb->f_op->fallocate(fb, 0, 0, 5 * PAGE_SIZE), 0);
		KT_EXPECT_EQ(d_inode(db)->i_size, 5 * PAGE_SIZE);
		KT_EXPECT_EQ(mapping_nrpages(fb->f_mapping), 5);

		/* Punching a hole drops whole pages and zeroes partial ones. */
		KT_EXPECT_EQ(fb->f_op->fallocate(fb, 3, 100, 2 * PAGE_SIZE), 0);
		KT_EXPECT_EQ(mapping_nrpages(fb->f_mapping), 4);
		KT_EXPECT(find_get_page(fb->f_mapping, 1) == nullptr);
		p0 = find_get_page(fb->f_mapping, 0);
		if (KT_EXPECT(p0)) {
			const char *p = (const char *)page_address(p0);

			KT_EXPECT_EQ(p[99], 'b');
			KT_EXPECT_EQ(p[100], 0);
			put_page(p0);
		}
	}
	kt_tmpfs_done(fa, da);
	kt_tmpfs_done(fb, db);
	kern_unmount(m);
}

/* Link targets of up to 127 characters are kept inline, longer ones in a
 * page; 4096 characters do not fit with their NUL. */
KSELFTEST(shmem_symlinks_inline_page_and_too_long)
{
	static const struct {
		unsigned int len;
		int result;
		bool inline_;
	} cases[] = {
		{ 127, 0, true },
		{ 128, 0, false },
		{ 4095, 0, false },
		{ 4096, -ENAMETOOLONG, false },
	};
	long inodes = get_nr_inodes();
	struct vfsmount *m = kt_tmpfs_mount("");
	char *target = (char *)vmalloc(4097);
	struct inode *dir;

	if (!KT_EXPECT(!IS_ERR(m) && target)) {
		vfree(target);
		if (!IS_ERR(m))
			kern_unmount(m);
		return;
	}
	dir = d_inode(m->mnt_root);
	for (unsigned int i = 0; i < ARRAY_SIZE(cases); i++) {
		struct dentry *d;
		char name[16];

		for (unsigned int j = 0; j < cases[i].len; j++)
			target[j] = (char)('a' + (i + j) % 26);
		target[cases[i].len] = '\0';
		snprintf(name, sizeof(name), "l%u", i);

		inode_lock(dir);
		d = kt_tmpfs_new(m->mnt_root, name);
		if (!KT_EXPECT(d)) {
			inode_unlock(dir);
			continue;
		}
		KT_EXPECT_EQ(dir->i_op->symlink(dir, d, target), cases[i].result);
		inode_unlock(dir);
		if (!cases[i].result) {
			struct inode *inode = d_inode(d);
			DEFINE_DELAYED_CALL(done);
			const char *s;

			KT_EXPECT_EQ(inode->i_size, cases[i].len);
			KT_EXPECT_EQ(mapping_nrpages(inode->i_mapping), cases[i].inline_ ? 0 : 1);
			s = inode->i_op->get_link(d, inode, &done);
			if (KT_EXPECT(!IS_ERR_OR_NULL(s)))
				KT_EXPECT(!strcmp(s, target));
			do_delayed_call(&done);
		} else {
			KT_EXPECT(d_really_is_negative(d));
		}
		dput(d);
	}
	vfree(target);
	kern_unmount(m);
	KT_EXPECT_EQ(get_nr_inodes(), inodes);
}

/* Renames: exchanging a directory with a file across directories moves
 * one parent link; a whiteout leaves a 0:0 character device behind. */
KSELFTEST(shmem_rename_exchange_and_whiteout)
{
	struct vfsmount *m = kt_tmpfs_mount("");
	struct dentry *root, *d1, *d2, *sub, *file, *w, *target;
	struct inode *dir, *i1, *i2;

	if (!KT_EXPECT(!IS_ERR(m)))
		return;
	root = m->mnt_root;
	dir = d_inode(root);
	inode_lock(dir);
	d1 = kt_tmpfs_new(root, "d1");
	d2 = kt_tmpfs_new(root, "d2");
	if (!KT_EXPECT(d1 && d2) || !KT_EXPECT(!dir->i_op->mkdir(dir, d1, 0755)) ||
	    !KT_EXPECT(!dir->i_op->mkdir(dir, d2, 0755))) {
		inode_unlock(dir);
		kern_unmount(m);
		return;
	}
	i1 = d_inode(d1);
	i2 = d_inode(d2);
	inode_lock(i1);
	inode_lock(i2);
	sub = kt_tmpfs_new(d1, "sub");
	file = kt_tmpfs_new(d2, "file");
	if (KT_EXPECT(sub && file) && KT_EXPECT(!i1->i_op->mkdir(i1, sub, 0755)) &&
	    KT_EXPECT(!i2->i_op->create(i2, file, 0644, true))) {
		KT_EXPECT_EQ(i1->i_nlink, 3);
		KT_EXPECT_EQ(i2->i_nlink, 2);
		KT_EXPECT_EQ(dir->i_op->rename(i1, sub, i2, file, RN_EXCHANGE), 0);
		KT_EXPECT_EQ(i1->i_nlink, 2);
		KT_EXPECT_EQ(i2->i_nlink, 3);
		KT_EXPECT_EQ(dir->i_op->rename(i1, sub, i2, file, 0x8), -EINVAL);

		/* Whiteout: the old name becomes a device node 0:0. */
		target = kt_tmpfs_new(d1, "moved");
		if (KT_EXPECT(target)) {
			KT_EXPECT_EQ(dir->i_op->rename(i1, sub, i1, target, RN_WHITEOUT), 0);
			w = d_lookup(d1, &sub->d_name);
			if (KT_EXPECT(w && d_inode(w))) {
				KT_EXPECT_EQ(d_inode(w)->i_mode, S_IFCHR);
				KT_EXPECT_EQ(d_inode(w)->i_rdev, 0u);
			}
			if (w)
				dput(w);
			dput(target);
		}
	}
	if (sub)
		dput(sub);
	if (file)
		dput(file);
	inode_unlock(i2);
	inode_unlock(i1);
	inode_unlock(dir);
	dput(d1);
	dput(d2);
	kern_unmount(m);
}

/* Huge pages: with huge=within_size a 3 MiB file gets a huge page for its
 * first 2 MiB, a 1 MiB file none; a 4 MiB area is placed aligned. */
KSELFTEST(shmem_huge_within_size)
{
	static const struct {
		loff_t size;
		bool huge;
	} cases[] = {
		{ 3 << 20, true },
		{ 1 << 20, false },
	};
	struct vfsmount *m;

	struct page *probe;

	if (!has_transparent_hugepage())
		return;
	/* Without a free 2 MiB block (a small or fragmented machine) every
	 * huge attempt falls back to small pages: nothing to check. */
	probe = alloc_pages(GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN, 9);
	if (!probe)
		return;
	__free_pages(probe, 9);
	m = kt_tmpfs_mount("huge=within_size");
	if (!KT_EXPECT(!IS_ERR(m)))
		return;
	KT_EXPECT_EQ(SHMEM_SB(m->mnt_sb)->huge, SHMEM_HUGE_WITHIN_SIZE);
	for (unsigned int i = 0; i < ARRAY_SIZE(cases); i++) {
		char name[8];
		struct dentry *d;
		struct file *f;

		snprintf(name, sizeof(name), "f%u", i);
		d = kt_tmpfs_create(m, name);
		f = IS_ERR(d) ? (struct file *)d : kt_tmpfs_open(m, d);
		if (!KT_EXPECT(!IS_ERR(f))) {
			kt_tmpfs_done(f, d);
			continue;
		}
		KT_EXPECT_EQ(kt_tmpfs_truncate(d, cases[i].size), 0);
		KT_EXPECT_EQ(kt_tmpfs_write_page(f, 1, 'h'), PAGE_SIZE);
		struct page *page = find_get_page(f->f_mapping, 1);
		if (KT_EXPECT(page)) {
			KT_EXPECT_EQ(PageTransHuge(compound_head(page)), cases[i].huge);
			KT_EXPECT_EQ(page - compound_head(page), cases[i].huge ? 1 : 0);
			KT_EXPECT_EQ(*(const char *)page_address(page), 'h');
			put_page(page);
		}
		KT_EXPECT_EQ(mapping_nrpages(f->f_mapping), cases[i].huge ? 512 : 1);
		KT_EXPECT_EQ(d_inode(d)->i_blocks, cases[i].huge ? 512 * 8 : 8);
		/* Reads and further writes find the small page's state. */
		char back[2] = {};
		KT_EXPECT_EQ(kt_tmpfs_io(f, false, PAGE_SIZE, back, 1), 1);
		KT_EXPECT_EQ(back[0], 'h');
		KT_EXPECT_EQ(kt_tmpfs_io(f, true, 2 * PAGE_SIZE + 5, back, 1), 1);
		KT_EXPECT_EQ(kt_tmpfs_io(f, false, PAGE_SIZE, back, 1), 1);
		KT_EXPECT_EQ(back[0], 'h');
		if (cases[i].huge) {
			/* The huge page's other pages read as zeros. */
			page = find_get_page(f->f_mapping, 0);
			if (KT_EXPECT(page)) {
				KT_EXPECT_EQ(*(const char *)page_address(page), 0);
				put_page(page);
			}
			/* Truncating inside it keeps it whole, the tail zeroed. */
			KT_EXPECT_EQ(kt_tmpfs_truncate(d, PAGE_SIZE + 10), 0);
			KT_EXPECT_EQ(mapping_nrpages(f->f_mapping), 512);
			KT_EXPECT_EQ(d_inode(d)->i_size, PAGE_SIZE + 10);
			KT_EXPECT_EQ(SHMEM_SB(m->mnt_sb)->shrinklist_len, 1);
		}
		kt_tmpfs_done(f, d);
	}
	kern_unmount(m);
}

/* The global policy file: names, brackets and refusals. */
KSELFTEST(shmem_enabled_file)
{
	char buf[128];
	int saved = shmem_huge;

	shmem_huge = SHMEM_HUGE_NEVER;
	KT_EXPECT(shmem_enabled_show(nullptr, nullptr, buf) > 0);
	KT_EXPECT(!strcmp(buf, "always within_size advise [never] deny force\n"));
	KT_EXPECT_EQ(shmem_enabled_store(nullptr, nullptr, "deny\n", 5), 5);
	shmem_enabled_show(nullptr, nullptr, buf);
	KT_EXPECT(!strcmp(buf, "always within_size advise never [deny] force\n"));
	KT_EXPECT_EQ(shmem_enabled_store(nullptr, nullptr, "within_size\n", 12), 12);
	KT_EXPECT_EQ(shmem_huge, SHMEM_HUGE_WITHIN_SIZE);
	KT_EXPECT_EQ(shmem_enabled_store(nullptr, nullptr, "within_size\n\n\n\n\n", 16), -EINVAL);
	KT_EXPECT_EQ(shmem_enabled_store(nullptr, nullptr, "sometimes", 9), -EINVAL);
	shmem_huge = saved;
}

/* Whether the command line leaves rootfs to tmpfs: no "root=", and no
 * "rootfstype=" other than one naming tmpfs. */
static bool kt_root_is_tmpfs(void)
{
	const char *p = saved_command_line;

	while (p && *p) {
		size_t len = strcspn(p, " ");

		if (len >= 5 && !strncmp(p, "root=", 5))
			return false;
		if (len >= 11 && !strncmp(p, "rootfstype=", 11)) {
			char type[32];

			strscpy(type, p + 11, min(sizeof(type), len - 11 + 1));
			if (!strstr(type, "tmpfs"))
				return false;
		}
		p += len;
		while (*p == ' ')
			p++;
	}
	return true;
}

/* Without a root device the first namespace's root is tmpfs, and the
 * internal instance is up and refuses user mounts. */
KSELFTEST(shmem_rootfs_and_internal_instance)
{
	struct file_system_type *type = get_fs_type("tmpfs");

	KT_EXPECT(type == &shmem_fs_type);
	if (type)
		put_filesystem(type);
	KT_EXPECT(!IS_ERR_OR_NULL(shm_mnt));
	if (!IS_ERR_OR_NULL(shm_mnt)) {
		KT_EXPECT(shm_mnt->mnt_sb->s_flags & MSF_NOUSER);
		KT_EXPECT_EQ(SHMEM_SB(shm_mnt->mnt_sb)->max_blocks, 0);
		KT_EXPECT_EQ(SHMEM_SB(shm_mnt->mnt_sb)->max_inodes, 0);
	}
	KT_EXPECT_EQ(current->fs->root.mnt->mnt_sb->s_magic,
		     kt_root_is_tmpfs() ? TMPFS_MAGIC : RAMFS_MAGIC);
	KT_EXPECT(!strcmp(current->fs->root.mnt->mnt_sb->s_type->name, "rootfs"));
	/* A second start-up call finds it done. */
	KT_EXPECT_EQ(shmem_init(), 0);
}

/* Creates a memory file through the system call with a kernel name. */
static long kt_memfd(const char *name, unsigned int flags)
{
	mm_segment_t fs = get_fs();
	long fd;

	set_fs(KERNEL_DS);
	fd = sys_memfd_create(kt_user(name), flags);
	set_fs(fs);
	return fd;
}

static void kt_close(long fd)
{
	if (fd >= 0)
		__close_fd(current->files, (unsigned int)fd);
	flush_delayed_fput();
}

KSELFTEST(shmem_memfd_names_and_flags)
{
	char name[251];
	long fd;

	memset(name, 'n', sizeof(name));
	name[249] = '\0';
	fd = kt_memfd(name, MFD_CLOEXEC);
	if (KT_EXPECT(fd >= 0)) {
		struct file *f = fget((unsigned int)fd);

		if (KT_EXPECT(f)) {
			const struct qstr *q = &f->f_path.dentry->d_name;

			KT_EXPECT_EQ(q->len, 255u);
			KT_EXPECT(!memcmp(q->name, "memfd:nnn", 9));
			KT_EXPECT(f->f_mode & FILE_MODE_PWRITE);
			KT_EXPECT_EQ(file_inode(f)->i_nlink, 0u);
			KT_EXPECT_EQ(shmem_get_seals(f), F_SEAL_SEAL);
			KT_EXPECT_EQ(shmem_fcntl(f, F_ADD_SEALS, F_SEAL_SHRINK), -EPERM);
			fput(f);
		}
		kt_close(fd);
	}
	name[249] = 'n';
	name[250] = '\0';
	KT_EXPECT_EQ(kt_memfd(name, 0), -EINVAL);
	KT_EXPECT_EQ(kt_memfd("x", 4), -EINVAL);
}

KSELFTEST(shmem_memfd_seals)
{
	long fd = kt_memfd("seals", MFD_ALLOW_SEALING);
	struct file *f;
	struct dentry *d;
	char c = 'w';

	if (!KT_EXPECT(fd >= 0))
		return;
	f = fget((unsigned int)fd);
	if (!KT_EXPECT(f)) {
		kt_close(fd);
		return;
	}
	d = f->f_path.dentry;
	KT_EXPECT_EQ(shmem_fcntl(f, F_GET_SEALS, 0), 0);
	KT_EXPECT_EQ(shmem_fcntl(f, F_ADD_SEALS, 1UL << 32), -EINVAL);
	KT_EXPECT_EQ(shmem_fcntl(f, F_ADD_SEALS, 0x10), -EINVAL);
	KT_EXPECT_EQ(shmem_fcntl(f, 1035, 0), -EINVAL);
	KT_EXPECT_EQ(shmem_add_seals(f, 0), 0);
	KT_EXPECT_EQ(kt_tmpfs_io(f, true, 0, &c, 1), 1);

	/* Shrink and grow seals hold the size, in both directions. */
	KT_EXPECT_EQ(shmem_add_seals(f, F_SEAL_SHRINK | F_SEAL_GROW), 0);
	KT_EXPECT_EQ(shmem_add_seals(f, F_SEAL_GROW), 0);
	KT_EXPECT_EQ(kt_tmpfs_truncate(d, 0), -EPERM);
	KT_EXPECT_EQ(kt_tmpfs_truncate(d, 2), -EPERM);
	KT_EXPECT_EQ(kt_tmpfs_io(f, true, 1, &c, 1), -EPERM);
	KT_EXPECT_EQ(f->f_op->fallocate(f, 0, 0, 2), -EPERM);
	KT_EXPECT_EQ(kt_tmpfs_io(f, true, 0, &c, 1), 1);

	/* A shared writable mapping keeps the write seal off. */
	KT_EXPECT_EQ(mapping_map_writable(f->f_mapping), 0);
	KT_EXPECT_EQ(shmem_add_seals(f, F_SEAL_WRITE), -EBUSY);
	KT_EXPECT_EQ(shmem_get_seals(f), F_SEAL_SHRINK | F_SEAL_GROW);
	mapping_unmap_writable(f->f_mapping);
	KT_EXPECT_EQ(shmem_add_seals(f, F_SEAL_WRITE), 0);
	KT_EXPECT_EQ(kt_tmpfs_io(f, true, 0, &c, 1), -EPERM);
	KT_EXPECT_EQ(f->f_op->fallocate(f, 3, 0, 1), -EPERM);
	KT_EXPECT_EQ(mapping_map_writable(f->f_mapping), -EPERM);

	KT_EXPECT_EQ(shmem_add_seals(f, F_SEAL_SEAL), 0);
	KT_EXPECT_EQ(shmem_add_seals(f, 0), -EPERM);
	KT_EXPECT_EQ(shmem_get_seals(f), F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);

	/* A descriptor that cannot write cannot seal. */
	f->f_mode &= ~FILE_MODE_WRITE;
	KT_EXPECT_EQ(shmem_add_seals(f, 0), -EPERM);
	f->f_mode |= FILE_MODE_WRITE;
	fput(f);
	kt_close(fd);
}

/* mmap(4096, shared anonymous) -> [0x100]; writes 1 there; fork ->
 * [0x108]; the child writes 0x1234 to the shared page and 0x5678 to its
 * own copy of [0x200], then exits; the parent waits -> [0x110] and reads
 * the shared word -> [0x118]; ud2. */
static const u8 kst_prog_shared_anon[] = {
	0xb8, 0x09, 0x00, 0x00, 0x00, 0x31, 0xff, 0xbe, 0x00, 0x10, 0x00, 0x00,
	0xba, 0x03, 0x00, 0x00, 0x00, 0x41, 0xba, 0x21, 0x00, 0x00, 0x00, 0x49,
	0xc7, 0xc0, 0xff, 0xff, 0xff, 0xff, 0x45, 0x31, 0xc9, 0x0f, 0x05, 0x48,
	0x89, 0x04, 0x25, 0x00, 0x11, 0x40, 0x00, 0x48, 0x89, 0xc3, 0x48, 0xc7,
	0x03, 0x01, 0x00, 0x00, 0x00, 0xb8, 0x39, 0x00, 0x00, 0x00, 0x0f, 0x05,
	0x48, 0x89, 0x04, 0x25, 0x08, 0x11, 0x40, 0x00, 0x48, 0x85, 0xc0, 0x75,
	0x1c, 0x48, 0xc7, 0x03, 0x34, 0x12, 0x00, 0x00, 0x48, 0xc7, 0x04, 0x25,
	0x00, 0x12, 0x40, 0x00, 0x78, 0x56, 0x00, 0x00, 0xb8, 0x3c, 0x00, 0x00,
	0x00, 0x31, 0xff, 0x0f, 0x05, 0x48, 0x89, 0xc7, 0xb8, 0x3d, 0x00, 0x00,
	0x00, 0x31, 0xf6, 0x31, 0xd2, 0x45, 0x31, 0xd2, 0x0f, 0x05, 0x48, 0x89,
	0x04, 0x25, 0x10, 0x11, 0x40, 0x00, 0x48, 0x8b, 0x03, 0x48, 0x89, 0x04,
	0x25, 0x18, 0x11, 0x40, 0x00, 0x0f, 0x0b,
};

static long kst_word_at(struct kst_user *u, unsigned int off)
{
	return *(const long *)(u->data_out + off);
}

KSELFTEST(shmem_shared_anonymous_memory_across_fork)
{
	static struct kst_user u;
	long addr, child;

	memset(&u, 0, sizeof(u));
	u.code = kst_prog_shared_anon;
	u.code_len = sizeof(kst_prog_shared_anon);
	if (!KT_EXPECT(kst_run_user(&u)))
		return;
	addr = kst_word_at(&u, 0x100);
	KT_EXPECT(addr > 0 && !(addr & (PAGE_SIZE - 1)));
	child = kst_word_at(&u, 0x108);
	KT_EXPECT(child > 0);
	KT_EXPECT_EQ(kst_word_at(&u, 0x110), child);
	KT_EXPECT_EQ(kst_word_at(&u, 0x118), 0x1234);
	/* The private data page was copied, not shared. */
	KT_EXPECT_EQ(kst_word_at(&u, 0x200), 0);
}

/* mmap(4 MiB + 4 KiB, shared anonymous) -> [0x100]; ud2.  The odd length
 * keeps a plain top-down search from landing on a boundary by chance. */
static const u8 kst_prog_shared_anon_4m[] = {
	0xb8, 0x09, 0x00, 0x00, 0x00, 0x31, 0xff, 0xbe, 0x00, 0x10, 0x40, 0x00,
	0xba, 0x03, 0x00, 0x00, 0x00, 0x41, 0xba, 0x21, 0x00, 0x00, 0x00, 0x49,
	0xc7, 0xc0, 0xff, 0xff, 0xff, 0xff, 0x45, 0x31, 0xc9, 0x0f, 0x05, 0x48,
	0x89, 0x04, 0x25, 0x00, 0x11, 0x40, 0x00, 0x0f, 0x0b,
};

/* With huge pages forced, a shared anonymous area of over 4 MiB without a
 * hint starts on a 2 MiB boundary. */
KSELFTEST(shmem_huge_mappings_are_placed_aligned)
{
	static struct kst_user u;
	int saved = shmem_huge;
	signed char saved_internal;
	long addr;

	if (!has_transparent_hugepage() || IS_ERR_OR_NULL(shm_mnt))
		return;
	saved_internal = SHMEM_SB(shm_mnt->mnt_sb)->huge;
	KT_EXPECT_EQ(shmem_enabled_store(nullptr, nullptr, "force", 5), 5);
	KT_EXPECT_EQ(SHMEM_SB(shm_mnt->mnt_sb)->huge, SHMEM_HUGE_FORCE);

	memset(&u, 0, sizeof(u));
	u.code = kst_prog_shared_anon_4m;
	u.code_len = sizeof(kst_prog_shared_anon_4m);
	if (KT_EXPECT(kst_run_user(&u))) {
		addr = kst_word_at(&u, 0x100);
		KT_EXPECT(addr > 0);
		KT_EXPECT_EQ(addr & ((2L << 20) - 1), 0);
	}

	/* Only "force" changes the internal instance: put it back by hand. */
	shmem_huge = saved;
	SHMEM_SB(shm_mnt->mnt_sb)->huge = saved_internal;
}

KOVRA_END_DECLS
