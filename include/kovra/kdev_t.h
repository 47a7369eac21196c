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
#define MKDEV(ma, mi) (((dev_t)(ma) << MINORBITS) | (dev_t)(mi))

#endif
