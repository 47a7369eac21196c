/* Device numbers: major in bits 20-31, minor in bits 0-19. */
#ifndef KOVRA_KDEV_T_H
#define KOVRA_KDEV_T_H

#include <kovra/types.h>

/* Host builds keep it in the kernel's namespace, away from the C
 * library's own. */
KOVRA_BEGIN_DECLS
typedef u32 dev_t;
KOVRA_END_DECLS

#define MINORBITS 20
#define MINORMASK ((1U << MINORBITS) - 1)
#define MAJOR(dev) ((unsigned int)((dev) >> MINORBITS))
#define MINOR(dev) ((unsigned int)((dev) & MINORMASK))
#define MKDEV(ma, mi) (((u32)(ma) << MINORBITS) | (u32)(mi))

/* The 32-bit encoding user space and boot options use: minor in bits 0-7
 * and 20-31, major in bits 8-19. */
KOVRA_BEGIN_DECLS
/* The 16-bit encoding of old records: major in the high byte. */
static inline u16 old_encode_dev(dev_t dev)
{
	return (u16)((MAJOR(dev) << 8) | MINOR(dev));
}

static inline dev_t new_decode_dev(u32 dev)
{
	unsigned int major = (dev & 0xfff00) >> 8;
	unsigned int minor = (dev & 0xff) | ((dev >> 12) & 0xfff00);

	return MKDEV(major, minor);
}

static inline u32 new_encode_dev(dev_t dev)
{
	unsigned int major = MAJOR(dev);
	unsigned int minor = MINOR(dev);

	return (minor & 0xff) | (major << 8) | ((minor & ~0xffU) << 12);
}
KOVRA_END_DECLS

#endif
