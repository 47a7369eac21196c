/* Tables by which drivers match the boot processor. */
#ifndef ASM_X86_CPU_DEVICE_ID_H
#define ASM_X86_CPU_DEVICE_ID_H

#include <kovra/types.h>

/* One row: vendor 0xffff, and family, model or feature 0, match anything;
 * a table ends with a row whose first four fields are 0. */
struct x86_cpu_id {
	u16 vendor;
	u16 family;
	u16 model;
	u16 feature;
	unsigned long driver_data;
};

#define X86_VENDOR_ANY		0xffff
#define X86_FAMILY_ANY		0
#define X86_MODEL_ANY		0
#define X86_FEATURE_ANY		0

KOVRA_BEGIN_DECLS
const struct x86_cpu_id *x86_match_cpu(const struct x86_cpu_id *match);
KOVRA_END_DECLS

#endif
