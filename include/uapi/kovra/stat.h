/* File types in the top four bits of a mode.  C libraries define the same
 * names with the same values; theirs are kept when present. */
#ifndef _UAPI_KOVRA_STAT_H
#define _UAPI_KOVRA_STAT_H

#ifndef S_IFMT
#define S_IFMT   0xf000
#define S_IFSOCK 0xc000
#define S_IFLNK  0xa000
#define S_IFREG  0x8000
#define S_IFBLK  0x6000
#define S_IFDIR  0x4000
#define S_IFCHR  0x2000
#define S_IFIFO  0x1000
#endif

#ifndef S_ISDIR
#define S_ISDIR(m)  (((m) & S_IFMT) == S_IFDIR)
#define S_ISREG(m)  (((m) & S_IFMT) == S_IFREG)
#define S_ISLNK(m)  (((m) & S_IFMT) == S_IFLNK)
#define S_ISCHR(m)  (((m) & S_IFMT) == S_IFCHR)
#define S_ISBLK(m)  (((m) & S_IFMT) == S_IFBLK)
#define S_ISFIFO(m) (((m) & S_IFMT) == S_IFIFO)
#define S_ISSOCK(m) (((m) & S_IFMT) == S_IFSOCK)
#endif

#ifndef S_ISUID
#define S_ISUID  0x800
#define S_ISGID  0x400
#define S_ISVTX  0x200
#define S_IXGRP  00010
#endif

#ifndef S_IWOTH
#define S_IWOTH  00002
#endif

#endif
