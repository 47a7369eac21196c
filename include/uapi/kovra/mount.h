/* The flag words of mount(2) and umount2(2) that are not also super-block
 * flags (those are in the kernel's fs.h with the same values). */
#ifndef UAPI_KOVRA_MOUNT_H
#define UAPI_KOVRA_MOUNT_H

#define MSF_REMOUNT		0x20
#define MSF_BIND		0x1000
#define MSF_MOVE		0x2000
#define MSF_REC			0x4000
#define MSF_UNBINDABLE		0x20000
#define MSF_PRIVATE		0x40000
#define MSF_SLAVE		0x80000
#define MSF_SHARED		0x100000
#define MSF_RELATIME		0x200000
#define MSF_STRICTATIME		0x1000000
#define MSF_NOREMOTELOCK	0x8000000

/* Old callers put this in the upper 16 bits of the flag word. */
#define MSF_MGC_VAL		0xC0ED0000UL
#define MSF_MGC_MSK		0xffff0000UL

#define UMNT_FORCE		0x1
#define UMNT_DETACH		0x2
#define UMNT_EXPIRE		0x4
#define UMNT_NOFOLLOW		0x8

#endif
