/* Translating the flags a caller gives open into what the walk and the
 * last-component step need.  Only the temporary-file combinations are
 * refused; every other bit passes through to the file. */
#include <kovra/namei.h>
#include <kovra/errno.h>

/* The bits a temporary-file open is checked on: O_DIRECTORY must be
 * there, O_CREAT must not. */
#define O_TMPFILE_MASK (__O_TMPFILE | O_DIRECTORY | O_CREAT)
static_assert(O_TMPFILE_MASK == 0x410040 && O_TMPFILE == 0x410000);

KOVRA_BEGIN_DECLS

int build_open_flags(int flags, umode_t mode, struct open_flags *op)
{
	static const int acc_mode_table[4] = { PERM_READ, PERM_WRITE, PERM_READ | PERM_WRITE,
					       PERM_READ | PERM_WRITE };
	int lookup_flags = 0;
	int acc_mode = acc_mode_table[flags & O_ACCMODE];

	if (flags & (O_CREAT | __O_TMPFILE))
		op->mode = (umode_t)((mode & 07777) | S_IFREG);
	else
		op->mode = 0;

	/* Kernel-only bits never come from the caller; close-on-exec
	 * belongs to the descriptor, not the file. */
	flags &= ~(FILE_MODE_NO_NOTIFY | O_CLOEXEC);

	/* Every code path may test O_DSYNC alone. */
	if (flags & __O_SYNC)
		flags |= O_DSYNC;

	if (flags & __O_TMPFILE) {
		if ((flags & O_TMPFILE_MASK) != O_TMPFILE)
			return -EINVAL;
		if (!(acc_mode & PERM_WRITE))
			return -EINVAL;
	} else if (flags & O_PATH) {
		/* A path-only open checks nothing and does no I/O. */
		flags &= O_DIRECTORY | O_NOFOLLOW | O_PATH;
		acc_mode = 0;
	}

	op->open_flag = flags;

	if (flags & O_TRUNC)
		acc_mode |= PERM_WRITE;
	if (flags & O_APPEND)
		acc_mode |= PERM_APPEND;
	op->acc_mode = acc_mode;

	op->intent = flags & O_PATH ? 0 : LK_OPEN;
	if (flags & O_CREAT) {
		op->intent |= LK_CREATE;
		if (flags & O_EXCL)
			op->intent |= LK_EXCL;
	}

	if (flags & O_DIRECTORY)
		lookup_flags |= LK_DIRECTORY;
	if (!(flags & O_NOFOLLOW))
		lookup_flags |= LK_FOLLOW;
	op->lookup_flags = lookup_flags;
	return 0;
}

KOVRA_END_DECLS
