/* The file-system calls of 32-bit programs, from a freestanding i386
 * program: the 64-byte stat record and its overflow rules (a 3 GiB file,
 * an owner above 65535), statfs and statfs64 with their size check, the
 * 32-bit directory records of getdents and old readdir, record locks
 * through the 16- and 24-byte lock records (a start beyond 2 GiB cannot be
 * reported, a length beyond it is shortened), open without an implied
 * large-file flag, select's 32-bit descriptor words, the microsecond check of
 * utimes and quotactl without a device.  Each failed check prints a line; the exit status is the number
 * of failures. */
#define IA32_PROG "t_compat_fs_ia32"
#include "ia32.h"

#define NR_exit		1
#define NR_fork		2
#define NR_read		3
#define NR_write	4
#define NR_open		5
#define NR_close	6
#define NR_waitpid	7
#define NR_unlink	10
#define NR_pause	29
#define NR_kill		37
#define NR_mkdir	39
#define NR_rmdir	40
#define NR_pipe		42
#define NR_fcntl	55
#define NR_dup2		63
#define NR_old_readdir	89
#define NR_statfs	99
#define NR_stat		106
#define NR_fstat	108
#define NR_getdents	141
#define NR_select	142
#define NR_ftruncate64	194
#define NR_chown32	212
#define NR_fcntl64	221
#define NR_statfs64	268
#define NR_utimes	271
#define NR_quotactl	131

#define O_RDONLY	0
#define O_RDWR		2
#define O_CREAT		0100
#define O_TRUNC		01000
#define O_LARGEFILE	0100000
#define O_DIRECTORY	0200000

#define EINVAL		22
#define EOVERFLOW	75
#define ENODEV		19
#define SIGKILL		9

#define F_GETFL		3
#define F_GETLK		5
#define F_SETLK		6
#define F_WRLCK		1
#define F_UNLCK		2
#define F_SETLK64	13
#define SEEK_SET	0

#define DIR "/cfs32"
#define SMALL DIR "/small"
#define BIG DIR "/big"

static unsigned char buf[512];

static u32 get32(const unsigned char *p, int off)
{
	return p[off] | p[off + 1] << 8 | p[off + 2] << 16 | (u32)p[off + 3] << 24;
}

static u32 get16(const unsigned char *p, int off)
{
	return p[off] | p[off + 1] << 8;
}

static void fill(unsigned char *p, int n, unsigned char v)
{
	for (int i = 0; i < n; i++)
		p[i] = v;
}

static int streq(const char *a, const char *b)
{
	while (*a && *a == *b)
		a++, b++;
	return *a == *b;
}

static void test_stat(void)
{
	long fd = sys(NR_open, (long)SMALL, O_RDWR | O_CREAT | O_TRUNC, 0640, 0);
	long r;

	check(fd >= 0, "a small file is created", fd);
	sys(NR_write, fd, (long)"0123456789", 10, 0);
	fill(buf, 80, 0xee);
	r = sys(NR_fstat, fd, (long)buf, 0, 0);
	check(r == 0, "fstat of a small file", r);
	check(get32(buf, 20) == 10, "st_size is at offset 20", get32(buf, 20));
	check((get16(buf, 8) & 0170777) == 0100640, "st_mode is at offset 8", get16(buf, 8));
	check(get16(buf, 10) == 1, "st_nlink is at offset 10", get16(buf, 10));
	check(get16(buf, 2) == 0 && get16(buf, 18) == 0 && get32(buf, 56) == 0 &&
		      get32(buf, 60) == 0, "the padding is zero", get32(buf, 56));
	check(buf[64] == 0xee, "stat writes 64 bytes and no more", buf[64]);
	sys(NR_close, fd, 0, 0, 0);

	r = sys(NR_chown32, (long)SMALL, 100000, 100001, 0);
	check(r == 0, "chown to IDs above 65535", r);
	r = sys(NR_stat, (long)SMALL, (long)buf, 0, 0);
	check(r == 0, "stat of the file given away", r);
	check(get16(buf, 12) == 65534 && get16(buf, 14) == 65534,
	      "owner and group above 65535 read as the overflow IDs", get16(buf, 12));

	fd = sys(NR_open, (long)BIG, O_RDWR | O_CREAT | O_TRUNC | O_LARGEFILE, 0644, 0);
	check(fd >= 0, "a large file is created", fd);
	/* 3 GiB, sparse. */
	r = sys(NR_ftruncate64, fd, 0, 3, 0);
	check(r == 0, "the large file grows to 3 GiB", r);
	fill(buf, 64, 0x5a);
	r = sys(NR_stat, (long)BIG, (long)buf, 0, 0);
	check(r == -EOVERFLOW, "stat of a 3 GiB file overflows", r);
	check(buf[0] == 0x5a && buf[20] == 0x5a, "nothing is written on overflow", buf[20]);
	sys(NR_close, fd, 0, 0, 0);

	/* A 32-bit open adds no large-file flag of its own. */
	r = sys(NR_open, (long)SMALL, O_RDONLY, 0, 0);
	check(r >= 0, "the small file opens", r);
	if (r >= 0) {
		long fl = sys(NR_fcntl64, r, F_GETFL, 0, 0);

		check(fl >= 0 && !(fl & O_LARGEFILE), "open does not add the large-file flag", fl);
		sys(NR_close, r, 0, 0, 0);
	}
	r = sys(NR_open, (long)BIG, O_RDONLY | O_LARGEFILE, 0, 0);
	check(r >= 0, "open with the large-file flag takes the 3 GiB file", r);
	if (r >= 0)
		sys(NR_close, r, 0, 0, 0);
}

static void test_statfs(void)
{
	long r;

	fill(buf, 100, 0xee);
	r = sys(NR_statfs64, (long)"/", 88, (long)buf, 0);
	check(r == -EINVAL, "statfs64 with a size of 88 is refused", r);
	r = sys(NR_statfs64, (long)"/", 84, (long)buf, 0);
	check(r == 0, "statfs64 with a size of 84", r);
	check(get32(buf, 4) != 0, "statfs64 reports a block size", get32(buf, 4));
	check(get32(buf, 56) != 0, "statfs64 has the name length at 56", get32(buf, 56));
	check(buf[84] == 0xee, "statfs64 writes 84 bytes", buf[84]);
	fill(buf, 100, 0xee);
	r = sys(NR_statfs, (long)"/", (long)buf, 0, 0);
	check(r == 0, "statfs of the root", r);
	check(get32(buf, 36) != 0, "statfs has the name length at 36", get32(buf, 36));
	check(get32(buf, 48) == 0 && get32(buf, 60) == 0, "the spare words are zero",
	      get32(buf, 48));
	check(buf[64] == 0xee, "statfs writes 64 bytes", buf[64]);
}

static void test_dirs(void)
{
	long dfd, fd, r;
	int seen_name = 0, entries = 0;

	sys(NR_mkdir, (long)DIR "/d", 0755, 0, 0);
	fd = sys(NR_open, (long)DIR "/d/abcde", O_RDWR | O_CREAT, 0644, 0);
	sys(NR_close, fd, 0, 0, 0);

	dfd = sys(NR_open, (long)DIR "/d", O_RDONLY | O_DIRECTORY, 0, 0);
	check(dfd >= 0, "the directory opens", dfd);
	/* "." needs 16 bytes: 10 of header, the name, a NUL and the type. */
	r = sys(NR_getdents, dfd, (long)buf, 12, 0);
	check(r == -EINVAL, "getdents into 12 bytes is refused", r);
	for (;;) {
		r = sys(NR_getdents, dfd, (long)buf, 20, 0);
		if (r <= 0)
			break;
		entries++;
		if (streq((char *)buf + 10, "abcde")) {
			seen_name = 1;
			check(r == 20, "a 5-character name takes a 20-byte record", r);
			check(get16(buf, 8) == 20, "d_reclen is at offset 8", get16(buf, 8));
			check(buf[19] == 8, "the type is the record's last byte", buf[19]);
		}
		check(get32(buf, 4) != 0, "d_off holds the next position", get32(buf, 4));
	}
	check(r == 0, "getdents ends with 0", r);
	check(entries == 3 && seen_name, "getdents lists the three entries one by one", entries);
	sys(NR_close, dfd, 0, 0, 0);

	dfd = sys(NR_open, (long)DIR "/d", O_RDONLY | O_DIRECTORY, 0, 0);
	entries = 0;
	seen_name = 0;
	for (;;) {
		fill(buf, 64, 0);
		r = sys(NR_old_readdir, dfd, (long)buf, 1, 0);
		if (r != 1)
			break;
		entries++;
		if (get16(buf, 8) == 5 && streq((char *)buf + 10, "abcde"))
			seen_name = 1;
	}
	check(r == 0, "old readdir ends with 0", r);
	check(entries == 3 && seen_name, "old readdir returns 1 for each entry", entries);
	sys(NR_close, dfd, 0, 0, 0);
	sys(NR_unlink, (long)DIR "/d/abcde", 0, 0, 0);
	sys(NR_rmdir, (long)DIR "/d", 0, 0, 0);
}

struct flock32 {
	short type, whence;
	s32 start, len, pid;
};

struct flock64_32 {
	short type, whence;
	s32 start_lo, start_hi, len_lo, len_hi;
	s32 pid;
} __attribute__((packed));

/* A child holds a write lock on [start, start + len) of BIG until killed. */
static long lock_in_child(u32 start_lo, u32 start_hi, u32 len_hi)
{
	int p[2];
	long pid;
	char c;

	sys(NR_pipe, (long)p, 0, 0, 0);
	pid = sys(NR_fork, 0, 0, 0, 0);
	if (pid == 0) {
		struct flock64_32 fl = { F_WRLCK, SEEK_SET, (s32)start_lo, (s32)start_hi, 0,
					 (s32)len_hi, 0 };
		long fd = sys(NR_open, (long)BIG, O_RDWR | O_LARGEFILE, 0, 0);

		sys(NR_fcntl64, fd, F_SETLK64, (long)&fl, 0);
		sys(NR_write, p[1], (long)"x", 1, 0);
		/* Not a read of the pipe: that could take back the byte
		 * before the parent sees it. */
		for (;;)
			sys(NR_pause, 0, 0, 0, 0);
	}
	sys(NR_read, p[0], (long)&c, 1, 0);
	sys(NR_close, p[0], 0, 0, 0);
	sys(NR_close, p[1], 0, 0, 0);
	return pid;
}

static void end_child(long pid)
{
	int status;

	sys(NR_kill, pid, SIGKILL, 0, 0);
	sys(NR_waitpid, pid, (long)&status, 0, 0);
}

static void test_locks(void)
{
	long fd = sys(NR_open, (long)BIG, O_RDWR | O_LARGEFILE, 0, 0);
	struct flock64_32 fl64 = { F_WRLCK, SEEK_SET, 0, 0, 10, 0, 0 };
	struct flock32 fl;
	long r, pid;

	/* Both slots lead to the form that knows the 64-bit records. */
	r = sys(NR_fcntl, fd, F_SETLK64, (long)&fl64, 0);
	check(r == 0, "fcntl takes the 64-bit lock record", r);
	fl64.type = F_UNLCK;
	r = sys(NR_fcntl64, fd, F_SETLK64, (long)&fl64, 0);
	check(r == 0, "fcntl64 takes the 64-bit lock record", r);

	/* A conflicting lock from 3 GiB to the end. */
	pid = lock_in_child(0xc0000000u, 0, 0);
	fl = (struct flock32){ F_WRLCK, SEEK_SET, 0, 0, 0 };
	r = sys(NR_fcntl64, fd, F_GETLK, (long)&fl, 0);
	check(r == -EOVERFLOW, "F_GETLK cannot report a lock starting at 3 GiB", r);
	end_child(pid);

	/* A conflicting lock of 4 GiB from 0: its length is shortened. */
	pid = lock_in_child(0, 0, 1);
	fl = (struct flock32){ F_WRLCK, SEEK_SET, 0, 100, 0 };
	r = sys(NR_fcntl64, fd, F_GETLK, (long)&fl, 0);
	check(r == 0, "F_GETLK reports a 4 GiB lock from 0", r);
	check(fl.type == F_WRLCK && fl.start == 0, "the conflicting lock starts at 0", fl.start);
	check(fl.len == 0x7fffffff, "its length is shortened to 0x7fffffff", fl.len);
	check(fl.pid == pid, "and names its owner", fl.pid);
	end_child(pid);
	sys(NR_close, fd, 0, 0, 0);
}

static void test_select(void)
{
	int p[2];
	u32 w[3] = { 0, 1, 0x5a5a5a5a };
	s32 tv[2] = { 0, 0 };
	long r;

	sys(NR_pipe, (long)p, 0, 0, 0);
	sys(NR_dup2, p[1], 32, 0, 0);
	r = sys6(NR_select, 33, 0, (long)w, 0, (long)tv, 0);
	check(r == 1, "select over 33 descriptors finds descriptor 32 writable", r);
	check(w[0] == 0 && w[1] == 1, "the result is written back in two 32-bit words", w[1]);
	check(w[2] == 0x5a5a5a5a, "a third word is left alone", w[2]);
	sys(NR_close, 32, 0, 0, 0);
	sys(NR_close, p[0], 0, 0, 0);
	sys(NR_close, p[1], 0, 0, 0);
}

static void test_utimes(void)
{
	s32 tv[4] = { 1, 1000000, 1, 0 };
	long r = sys(NR_utimes, (long)SMALL, (long)tv, 0, 0);

	check(r == -EINVAL, "utimes refuses a microsecond value of 1000000", r);
	tv[1] = 999999;
	r = sys(NR_utimes, (long)SMALL, (long)tv, 0, 0);
	check(r == 0, "utimes takes 999999 microseconds", r);
}

/* The 32-bit quotactl converts three records and passes the rest. */
static void test_quotactl(void)
{
	long r = sys(NR_quotactl, (0x800001 << 8) | 0, 0, 0, 0);

	check(r == 0, "quotactl Q_SYNC without a device", r);
	r = sys(NR_quotactl, (0x800007 << 8) | 0, 0, 0, (long)buf);
	check(r == -ENODEV, "quotactl Q_GETQUOTA without a device", r);
}

int main(void)
{
	sys(NR_mkdir, (long)DIR, 0755, 0, 0);
	test_stat();
	test_statfs();
	test_dirs();
	test_locks();
	test_select();
	test_utimes();
	test_quotactl();
	sys(NR_unlink, (long)SMALL, 0, 0, 0);
	sys(NR_unlink, (long)BIG, 0, 0, 0);
	sys(NR_rmdir, (long)DIR, 0, 0, 0);
	return failures;
}
