/* Extended attributes and file handles from a freestanding i386 program:
 * the 32-bit table's rows reach the same calls (sizes and pointers in
 * 32-bit registers), and a handle taken there opens the file again.  Each
 * failed check prints a line; the exit status is the number of failures. */
#define IA32_PROG "t_xattr_ia32"
#include "ia32.h"

#define NR_read			3
#define NR_creat		8
#define NR_chdir		12
#define NR_close		6
#define NR_unlink		10
#define NR_mkdir		39
#define NR_rmdir		40
#define NR_setxattr		226
#define NR_getxattr		229
#define NR_listxattr		232
#define NR_removexattr		235
#define NR_name_to_handle_at	341
#define NR_open_by_handle_at	342

#define ENODATA		61
#define EOVERFLOW	75
#define O_RDONLY	0
#define AT_FDCWD	(-100)

/* devtmpfs is a memory file system with attributes; the 32-bit mount
 * call is not there to make another. */
#define TOP "/dev/t_xattr_ia32.d"

struct handle32 {
	u32 handle_bytes;
	s32 handle_type;
	unsigned char f_handle[128];
};

static int same(const char *a, const char *b, long n)
{
	for (long i = 0; i < n; i++)
		if (a[i] != b[i])
			return 0;
	return 1;
}

int main(void)
{
	struct handle32 h;
	char buf[32];
	long r, fd;
	int mnt_id = 0;

	r = sys(NR_mkdir, (long)TOP, 0755, 0, 0);
	check(r == 0, "make the directory", r);
	fd = sys(NR_creat, (long)TOP "/f", 0644, 0, 0);
	check(fd >= 0, "create a file", fd);
	sys(4 /* write */, fd, (long)"data", 4, 0);
	sys(NR_close, fd, 0, 0, 0);

	r = sys6(NR_setxattr, (long)TOP "/f", (long)"trusted.a", (long)"abc", 3, 0, 0);
	check(r == 0, "setxattr", r);
	r = sys(NR_getxattr, (long)TOP "/f", (long)"trusted.a", 0, 0);
	check(r == 3, "getxattr with size 0 gives the length", r);
	r = sys(NR_getxattr, (long)TOP "/f", (long)"trusted.a", (long)buf, sizeof(buf));
	check(r == 3 && same(buf, "abc", 3), "getxattr reads the value", r);
	r = sys(NR_listxattr, (long)TOP "/f", (long)buf, sizeof(buf), 0);
	check(r == 10 && same(buf, "trusted.a", 10), "listxattr names it", r);
	r = sys(NR_removexattr, (long)TOP "/f", (long)"trusted.a", 0, 0);
	check(r == 0, "removexattr", r);
	r = sys(NR_getxattr, (long)TOP "/f", (long)"trusted.a", (long)buf, sizeof(buf));
	check(r == -ENODATA, "a removed attribute is ENODATA", r);

	h.handle_bytes = 0;
	r = sys6(NR_name_to_handle_at, AT_FDCWD, (long)TOP "/f", (long)&h, (long)&mnt_id, 0, 0);
	check(r == -EOVERFLOW && h.handle_bytes > 0, "a zero-sized handle is EOVERFLOW", r);
	r = sys6(NR_name_to_handle_at, AT_FDCWD, (long)TOP "/f", (long)&h, (long)&mnt_id, 0, 0);
	check(r == 0 && mnt_id > 0, "name_to_handle_at", r);
	/* The 32-bit open is not there: the handle is decoded on the mount
	 * of the working directory. */
	r = sys(NR_chdir, (long)TOP, 0, 0, 0);
	check(r == 0, "chdir", r);
	fd = sys(NR_open_by_handle_at, AT_FDCWD, (long)&h, O_RDONLY, 0);
	check(fd >= 0, "open_by_handle_at", fd);
	if (fd >= 0) {
		r = sys(NR_read, fd, (long)buf, sizeof(buf), 0);
		check(r == 4 && same(buf, "data", 4), "the handle's file reads back", r);
		sys(NR_close, fd, 0, 0, 0);
	}
	sys(NR_chdir, (long)"/", 0, 0, 0);
	sys(NR_unlink, (long)TOP "/f", 0, 0, 0);
	sys(NR_rmdir, (long)TOP, 0, 0, 0);
	return failures;
}
