/* The delay loop's calibration. */
#ifndef KOVRA_DELAY_H
#define KOVRA_DELAY_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Loops of the delay routine per jiffy. */
extern unsigned long loops_per_jiffy;
KOVRA_END_DECLS

#endif
