/* Personality bits that change how a process's address space is laid out. */
#ifndef UAPI_KOVRA_PERSONALITY_H
#define UAPI_KOVRA_PERSONALITY_H

#define UNAME26			0x0020000	/* uname reports a 2.6 release */
#define ADDR_NO_RANDOMIZE	0x0040000	/* no layout randomisation */
#define FDPIC_FUNCPTRS		0x0080000
#define MMAP_PAGE_ZERO		0x0100000	/* exec maps a page at address 0 */
#define ADDR_COMPAT_LAYOUT	0x0200000	/* bottom-up mmap layout */
#define READ_IMPLIES_EXEC	0x0400000	/* readable mappings are executable */
#define ADDR_LIMIT_32BIT	0x0800000
#define SHORT_INODE		0x1000000
#define WHOLE_SECONDS		0x2000000
#define STICKY_TIMEOUTS		0x4000000	/* select/poll keep the timeout */
#define ADDR_LIMIT_3GB		0x8000000	/* 32-bit tasks: 3 GiB of user space */

/* Cleared when a set-user-id or set-group-id program starts. */
#define PER_CLEAR_ON_SETID (READ_IMPLIES_EXEC | ADDR_NO_RANDOMIZE | ADDR_COMPAT_LAYOUT | \
			    MMAP_PAGE_ZERO)

/* The personality type, in the low byte. */
#define PER_MASK		0x00ff
#define PER_KOVRA		0x0000000
#define PER_KOVRA_32BIT		(0x0000 | ADDR_LIMIT_32BIT)
#define PER_KOVRA_FDPIC		(0x0000 | FDPIC_FUNCPTRS)
#define PER_SVR4		0x4100001
#define PER_SVR3		0x5000002
#define PER_SCOSVR3		0x7000003
#define PER_OSR5		0x6000003
#define PER_WYSEV386		0x5000004
#define PER_ISCR4		0x4000005
#define PER_BSD			0x0000006
#define PER_SUNOS		0x4000006
#define PER_XENIX		0x5000007
#define PER_KOVRA32		0x0008
#define PER_KOVRA32_3GB		0x8000008
#define PER_IRIX32		0x4000009
#define PER_IRIXN32		0x400000a
#define PER_IRIX64		0x400000b
#define PER_RISCOS		0x000000c
#define PER_SOLARIS		0x400000d
#define PER_UW7			0x410000e
#define PER_OSF4		0x000000f
#define PER_HPUX		0x0000010

#endif
