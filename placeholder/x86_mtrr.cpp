/* Memory type range registers: not built yet.  Without them no range has
 * a memory type of its own, which is what "MTRRs disabled" reports. */
#include <kovra/kernel.h>

#define MTRR_TYPE_INVALID 0xff

KOVRA_BEGIN_DECLS

u8 mtrr_type_lookup(u64 start, u64 end, u8 *uniform)
{
	*uniform = 1;
	return MTRR_TYPE_INVALID;
}

KOVRA_END_DECLS
