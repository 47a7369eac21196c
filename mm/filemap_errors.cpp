/*
 * Writeback errors of a mapping: completions set AS_EIO or AS_ENOSPC, and
 * the first caller that asks (fsync, close, sync) reports and clears them.
 */
#include <kovra/pagemap.h>
#include <kovra/bitops.h>
#include <kovra/errno.h>
#include <kovra/export.h>

KOVRA_BEGIN_DECLS

/* The bits are read plainly first, so that a clean mapping costs no
 * locked operation; -EIO wins when both were set, and both are cleared. */
int filemap_check_errors(struct address_space *mapping)
{
	int ret = 0;

	if (test_bit(AS_ENOSPC, &mapping->flags) && test_and_clear_bit(AS_ENOSPC, &mapping->flags))
		ret = -ENOSPC;
	if (test_bit(AS_EIO, &mapping->flags) && test_and_clear_bit(AS_EIO, &mapping->flags))
		ret = -EIO;
	return ret;
}
EXPORT_SYMBOL(filemap_check_errors);

KOVRA_END_DECLS
