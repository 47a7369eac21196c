#ifndef KOVRA_KTIME_H
#define KOVRA_KTIME_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
ktime_t ktime_get(void);
KOVRA_END_DECLS

#endif
