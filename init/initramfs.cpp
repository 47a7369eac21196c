/*
 * The initial RAM file system: "newc" cpio archives, each plain or
 * compressed, concatenated with zero padding, unpacked into the root file
 * system through the file calls.  The unpacker is a byte-driven state
 * machine, so it works the same fed the whole archive or fed piece by
 * piece from a decompressor; headers, names and link targets are only
 * copied when they straddle two pieces.  Directory times are set last,
 * once their contents stopped changing them.
 */
#include <kovra/initramfs.h>
#include <kovra/decompress.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/list.h>
#include <kovra/bug.h>
#include <kovra/kstrtox.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <uapi/kovra/openflags.h>
#include <uapi/kovra/stat.h>

KOVRA_BEGIN_DECLS

const struct initramfs_fs_ops *initramfs_ops = &initramfs_vfs_ops;

#define IR_PATH_MAX 4096
/* The padded length of a name of len bytes (NUL included) after the
 * 110-byte header: the body starts 4-aligned. */
#define N_ALIGN(len) ((((len) + 1) & ~3UL) + 2)

static const char *message;

static void error(const char *x)
{
	if (!message)
		message = x;
}

static ssize_t xwrite(int fd, const char *p, size_t count)
{
	ssize_t out = 0;

	while (count) {
		long rv = initramfs_ops->write(fd, p, count);

		if (rv < 0) {
			if (rv == -EINTR || rv == -EAGAIN)
				continue;
			return out ? out : rv;
		}
		if (rv == 0)
			break;
		p += rv;
		out += rv;
		count -= (size_t)rv;
	}
	return out;
}

/* ------------------------------------------------------- hard links */

struct link_hash {
	struct link_hash *next;
	int ino, minor, major;
	umode_t mode;
	char name[N_ALIGN(IR_PATH_MAX)];
};
static struct link_hash *head[32];

static inline int hash(int major, int minor, int ino)
{
	unsigned long tmp = (unsigned long)ino + (unsigned long)minor + ((unsigned long)major << 3);

	tmp += tmp >> 5;
	return (int)(tmp & 31);
}

/* -1: the link failed; 1: name now links an earlier file; 0: first. */
static long find_link(int major, int minor, int ino, umode_t mode, const char *name)
{
	struct link_hash **p, *q;

	for (p = head + hash(major, minor, ino); *p; p = &(*p)->next) {
		if ((*p)->ino != ino || (*p)->minor != minor || (*p)->major != major)
			continue;
		if (((*p)->mode ^ mode) & S_IFMT)
			continue;
		return (long)(*p)->name;
	}
	q = (struct link_hash *)kmalloc(sizeof(*q), GFP_KERNEL);
	if (!q)
		panic("can't allocate link hash entry");
	q->major = major;
	q->minor = minor;
	q->ino = ino;
	q->mode = mode;
	strcpy(q->name, name);
	q->next = nullptr;
	*p = q;
	return 0;
}

static void free_hash(void)
{
	for (struct link_hash **p = head; p < head + 32; p++) {
		while (*p) {
			struct link_hash *q = *p;

			*p = q->next;
			kfree(q);
		}
	}
}

/* ------------------------------------------------ directory times */

struct dir_entry {
	struct list_head list;
	char *name;
	time64_t mtime;
};
static LIST_HEAD(dir_list);

static void dir_add(const char *name, time64_t mtime)
{
	struct dir_entry *de = (struct dir_entry *)kmalloc(sizeof(*de), GFP_KERNEL);

	if (!de)
		panic("can't allocate dir_entry buffer");
	de->name = kstrdup(name, GFP_KERNEL);
	if (!de->name)
		panic("can't allocate dir_entry buffer");
	de->mtime = mtime;
	list_add(&de->list, &dir_list);
}

static void dir_utime(void)
{
	struct dir_entry *de, *tmp;

	list_for_each_entry_safe(de, tmp, &dir_list, list) {
		list_del(&de->list);
		initramfs_ops->utime(de->name, de->mtime);
		kfree(de->name);
		kfree(de);
	}
}

/* ------------------------------------------------ the state machine */

static time64_t mtime;
static unsigned long ino, major, minor, nlink;
static umode_t mode;
static unsigned long body_len, name_len;
static u32 uid, gid;
static unsigned int rdev;

static void parse_header(const char *s)
{
	unsigned long parsed[12];
	char buf[9];
	int i;

	buf[8] = '\0';
	for (i = 0, s += 6; i < 12; i++, s += 8) {
		memcpy(buf, s, 8);
		parsed[i] = simple_strtoul(buf, nullptr, 16);
	}
	ino = parsed[0];
	mode = (umode_t)parsed[1];
	uid = (u32)parsed[2];
	gid = (u32)parsed[3];
	nlink = parsed[4];
	mtime = (time64_t)parsed[5];
	body_len = parsed[6];
	major = parsed[7];
	minor = parsed[8];
	/* The device number as mknod takes it. */
	rdev = (unsigned int)((parsed[10] & 0xff) | (parsed[9] << 8) | ((parsed[10] & ~0xffUL) << 12));
	name_len = parsed[11];
}

enum ir_state {
	Start,
	Collect,
	GotHeader,
	SkipIt,
	GotName,
	CopyFile,
	GotSymlink,
	Reset
};
static enum ir_state state, next_state;

static char *victim;
static unsigned long byte_count;
static unsigned long long this_header, next_header;

static inline void eat(unsigned long n)
{
	victim += n;
	this_header += n;
	byte_count -= n;
}

static char *vcollected;
static char *collected;
static long remains;
static char *collect;

static void read_into(char *buf, unsigned long size, enum ir_state next)
{
	if (byte_count >= size) {
		collected = victim;
		eat(size);
		state = next;
	} else {
		collect = collected = buf;
		remains = (long)size;
		next_state = next;
		state = Collect;
	}
}

static char *header_buf, *symlink_buf, *name_buf;

static int do_start(void)
{
	read_into(header_buf, 110, GotHeader);
	return 0;
}

static int do_collect(void)
{
	unsigned long n = (unsigned long)remains;

	if (byte_count < n)
		n = byte_count;
	memcpy(collect, victim, n);
	eat(n);
	collect += n;
	remains -= (long)n;
	if (remains != 0)
		return 1;
	state = next_state;
	return 0;
}

static int do_header(void)
{
	if (memcmp(collected, "070707", 6) == 0) {
		error("incorrect cpio method used: use -H newc option");
		return 1;
	}
	if (memcmp(collected, "070701", 6)) {
		error("no cpio magic");
		return 1;
	}
	parse_header(collected);
	next_header = (this_header + N_ALIGN(name_len) + body_len + 3) & ~3ULL;
	state = SkipIt;
	if (name_len <= 0 || name_len > IR_PATH_MAX)
		return 0;
	if (S_ISLNK(mode)) {
		if (body_len > IR_PATH_MAX)
			return 0;
		collect = collected = symlink_buf;
		remains = (long)(N_ALIGN(name_len) + body_len);
		next_state = GotSymlink;
		state = Collect;
		return 0;
	}
	if (S_ISREG(mode) || !body_len)
		read_into(name_buf, N_ALIGN(name_len), GotName);
	return 0;
}

static int do_skip(void)
{
	if (this_header + byte_count < next_header) {
		eat(byte_count);
		return 1;
	}
	eat((unsigned long)(next_header - this_header));
	state = next_state;
	return 0;
}

static int do_reset(void)
{
	while (byte_count && *victim == '\0')
		eat(1);
	if (byte_count && (this_header & 3))
		error("broken padding");
	return 1;
}

static long maybe_link(void)
{
	if (nlink >= 2) {
		char *old = (char *)find_link((int)major, (int)minor, (int)ino, mode, collected);

		if (old)
			return initramfs_ops->link(old, collected) < 0 ? -1 : 1;
	}
	return 0;
}

/* Removes what stands in the way of a new entry of another type. */
static void clean_path(const char *path, umode_t fmode)
{
	umode_t cur;

	if (!initramfs_ops->lstat_mode(path, &cur) && (cur ^ fmode) & S_IFMT) {
		if (S_ISDIR(cur))
			initramfs_ops->rmdir(path);
		else
			initramfs_ops->unlink(path);
	}
}

static int wfd;

static int do_name(void)
{
	state = SkipIt;
	next_state = Reset;
	if (strcmp(collected, "TRAILER!!!") == 0) {
		free_hash();
		return 0;
	}
	clean_path(collected, mode);
	if (S_ISREG(mode)) {
		long ml = maybe_link();

		if (ml >= 0) {
			int openflags = O_WRONLY | O_CREAT;
			long fd;

			if (ml != 1)
				openflags |= O_TRUNC;
			fd = initramfs_ops->open(collected, openflags, mode);
			if (fd >= 0) {
				wfd = (int)fd;
				initramfs_ops->fchown(wfd, uid, gid);
				initramfs_ops->fchmod(wfd, mode);
				if (body_len)
					initramfs_ops->ftruncate(wfd, (loff_t)body_len);
				vcollected = kstrdup(collected, GFP_KERNEL);
				if (!vcollected)
					panic("can't allocate buffers");
				state = CopyFile;
			}
		}
	} else if (S_ISDIR(mode)) {
		initramfs_ops->mkdir(collected, mode);
		initramfs_ops->chown(collected, uid, gid);
		initramfs_ops->chmod(collected, mode);
		dir_add(collected, mtime);
	} else if (S_ISBLK(mode) || S_ISCHR(mode) || S_ISFIFO(mode) || S_ISSOCK(mode)) {
		if (maybe_link() == 0) {
			initramfs_ops->mknod(collected, mode, rdev);
			initramfs_ops->chown(collected, uid, gid);
			initramfs_ops->chmod(collected, mode);
			initramfs_ops->utime(collected, mtime);
		}
	}
	return 0;
}

static int do_copy(void)
{
	if (byte_count >= body_len) {
		if ((unsigned long)xwrite(wfd, victim, body_len) != body_len)
			error("write error");
		initramfs_ops->close(wfd);
		initramfs_ops->utime(vcollected, mtime);
		kfree(vcollected);
		eat(body_len);
		state = SkipIt;
		return 0;
	}
	if ((unsigned long)xwrite(wfd, victim, byte_count) != byte_count)
		error("write error");
	body_len -= byte_count;
	eat(byte_count);
	return 1;
}

static int do_symlink(void)
{
	collected[N_ALIGN(name_len) + body_len] = '\0';
	clean_path(collected, 0);
	initramfs_ops->symlink(collected + N_ALIGN(name_len), collected);
	initramfs_ops->lchown(collected, uid, gid);
	initramfs_ops->utime(collected, mtime);
	state = SkipIt;
	next_state = Reset;
	return 0;
}

static int (*const actions[])(void) = {
	[Start] = do_start,
	[Collect] = do_collect,
	[GotHeader] = do_header,
	[SkipIt] = do_skip,
	[GotName] = do_name,
	[CopyFile] = do_copy,
	[GotSymlink] = do_symlink,
	[Reset] = do_reset,
};

static unsigned long write_buffer(char *buf, unsigned long len)
{
	byte_count = len;
	victim = buf;

	while (!actions[state]())
		;
	return len - byte_count;
}

static long flush_buffer(void *bufv, unsigned long len)
{
	char *buf = (char *)bufv;
	unsigned long written;
	long origLen = (long)len;

	if (message)
		return -1;
	while ((written = write_buffer(buf, len)) < len && !message) {
		char c = buf[written];

		if (c == '0') {
			buf += written;
			len -= written;
			state = Start;
		} else if (c == 0) {
			buf += written;
			len -= written;
			state = Reset;
		} else {
			error("junk in compressed archive");
		}
	}
	return origLen;
}

static long my_inptr;	/* input bytes the decompressor consumed */

const char *unpack_to_rootfs(char *buf, unsigned long len)
{
	long written;
	decompress_fn decompress;
	const char *compress_name;
	static char msg_buf[64];

	header_buf = (char *)kmalloc(110, GFP_KERNEL);
	symlink_buf = (char *)kmalloc(IR_PATH_MAX + N_ALIGN(IR_PATH_MAX) + 1, GFP_KERNEL);
	name_buf = (char *)kmalloc(N_ALIGN(IR_PATH_MAX), GFP_KERNEL);
	if (!header_buf || !symlink_buf || !name_buf)
		panic("can't allocate buffers");

	state = Start;
	this_header = 0;
	message = nullptr;
	while (!message && len) {
		unsigned long long saved_offset = this_header;

		if (*buf == '0' && !(this_header & 3)) {
			state = Start;
			written = (long)write_buffer(buf, len);
			buf += written;
			len -= (unsigned long)written;
			continue;
		}
		if (!*buf) {
			buf++;
			len--;
			this_header++;
			continue;
		}
		this_header = 0;
		decompress = decompress_method((unsigned char *)buf, (long)len, &compress_name);
		pr_debug("Detected %s compressed data\n", compress_name);
		my_inptr = 0;
		if (decompress) {
			int res = decompress((unsigned char *)buf, (long)len, nullptr, flush_buffer,
					     nullptr, &my_inptr, error);
			if (res)
				error("decompressor failed");
		} else if (compress_name) {
			if (!message) {
				snprintf(msg_buf, sizeof(msg_buf), "compression method %s not configured",
					 compress_name);
				message = msg_buf;
			}
		} else {
			error("junk in compressed archive");
		}
		if (state != Reset)
			error("junk in compressed archive");
		/* A decompressor may count a trailer it never saw (gzip adds its
		 * 8 bytes): never step past the buffer. */
		if (my_inptr < 0 || (unsigned long)my_inptr > len)
			my_inptr = (long)len;
		this_header = saved_offset + (unsigned long long)my_inptr;
		buf += my_inptr;
		len -= (unsigned long)my_inptr;
	}
	dir_utime();
	kfree(name_buf);
	kfree(symlink_buf);
	kfree(header_buf);
	return message;
}

KOVRA_END_DECLS
