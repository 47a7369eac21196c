/* Exports of the routines written in assembly: a C++ unit emits their
 * records, with the CRCs of their declared types. */
#include <kovra/export.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

EXPORT_SYMBOL(memcpy);
EXPORT_SYMBOL(__memcpy);
EXPORT_SYMBOL(memmove);
EXPORT_SYMBOL(__memmove);
EXPORT_SYMBOL(memset);

KOVRA_END_DECLS
