/* Exception-table fix-up handlers: not built yet.  Assembly routines already
 * name them in their table entries; nothing calls a handler until the fault
 * code exists, and if anything did, reporting the fault as not handled keeps
 * it fatal instead of silently resuming. */
#include <kovra/types.h>

struct exception_table_entry;
struct pt_regs;

KOVRA_BEGIN_DECLS

bool ex_handler_fault(const struct exception_table_entry *fixup, struct pt_regs *regs, int trapnr)
{
	return false;
}

KOVRA_END_DECLS
