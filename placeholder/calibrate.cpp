/* Delay-loop calibration: not built yet; no preset loops-per-jiffy. */
#include <kovra/kernel.h>

KOVRA_BEGIN_DECLS

unsigned long preset_lpj;

KOVRA_END_DECLS
