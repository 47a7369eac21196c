/* Personality bits that change how a process's address space is laid out. */
#ifndef UAPI_KOVRA_PERSONALITY_H
#define UAPI_KOVRA_PERSONALITY_H

#define UNAME26			0x0020000	/* uname reports a 2.6 release */
#define ADDR_NO_RANDOMIZE	0x0040000	/* no layout randomisation */
#define ADDR_COMPAT_LAYOUT	0x0200000	/* bottom-up mmap layout */
#define READ_IMPLIES_EXEC	0x0400000	/* readable mappings are executable */
#define ADDR_LIMIT_3GB		0x8000000	/* 32-bit tasks: 3 GiB of user space */

/* The personality type, in the low byte. */
#define PER_MASK		0x00ff
#define PER_KOVRA32		0x0008

#endif
