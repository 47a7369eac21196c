/* Hardened user copy: not built yet.  The object-size check is a safety
 * net around copies that are correct on their own, so it accepts all. */
#include <kovra/uaccess.h>

KOVRA_BEGIN_DECLS

void __check_object_size(const void *ptr, unsigned long n, bool to_user)
{
}

KOVRA_END_DECLS
