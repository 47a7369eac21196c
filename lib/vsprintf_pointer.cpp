/* "%p" and its extensions. */
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/ctype.h>
#include <kovra/kernel.h>
#include "vsprintf.h"

KOVRA_BEGIN_DECLS

char *pointer(const char *fmt, char *buf, char *end, void *ptr, struct printf_spec spec)
{
	const int default_width = 2 * sizeof(void *);

	if (!ptr && *fmt != 'K') {
		if (spec.field_width == -1)
			spec.field_width = default_width;
		return string(buf, end, "(null)", spec);
	}

	spec.flags |= SMALL;
	if (spec.field_width == -1) {
		spec.field_width = default_width;
		spec.flags |= ZEROPAD;
	}
	spec.base = 16;
	return number(buf, end, (unsigned long)ptr, spec);
}

KOVRA_END_DECLS
