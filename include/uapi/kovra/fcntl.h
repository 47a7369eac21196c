/* Flags of the calls that take a directory descriptor and a name.  C
 * libraries define the same names with the same values; theirs are kept
 * when present. */
#ifndef _UAPI_KOVRA_FCNTL_H
#define _UAPI_KOVRA_FCNTL_H

#ifndef AT_FDCWD
#define AT_FDCWD		-100	/* the current directory */
#define AT_SYMLINK_NOFOLLOW	0x100
#define AT_REMOVEDIR		0x200	/* unlinkat: remove a directory */
#define AT_SYMLINK_FOLLOW	0x400	/* linkat: follow a trailing link */
#endif
#define AT_EMPTY_NAME		0x1000	/* linkat: an empty name means the descriptor */
#ifndef AT_EMPTY_PATH
#define AT_NO_AUTOMOUNT		0x800	/* stat: accepted, changes nothing */
#define AT_EMPTY_PATH		0x1000	/* an empty name means the descriptor */
#endif

#endif
