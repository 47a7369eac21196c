/* Formatted strings in freshly allocated memory. */
#include <kovra/export.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/bug.h>

KOVRA_BEGIN_DECLS

char *kvasprintf(gfp_t gfp, const char *fmt, va_list ap)
{
	unsigned int first, second;
	char *p;
	va_list aq;

	/* Measure on a copy: the list is walked once more to render. */
	va_copy(aq, ap);
	first = vsnprintf(nullptr, 0, fmt, aq);
	va_end(aq);

	p = (char *)kmalloc(first + 1, gfp);
	if (!p)
		return nullptr;

	second = vsnprintf(p, first + 1, fmt, ap);
	WARN(first != second, "different return values (%u and %u) from vsnprintf(\"%s\", ...)",
	     first, second, fmt);
	return p;
}
EXPORT_SYMBOL(kvasprintf);

/* A format with no directive, or a lone "%s", needs no rendering: the
 * text may be shared when it lies in read-only data.  Free the result
 * with kfree_const(). */
const char *kvasprintf_const(gfp_t gfp, const char *fmt, va_list ap)
{
	if (!strchr(fmt, '%'))
		return kstrdup_const(fmt, gfp);
	if (!strcmp(fmt, "%s"))
		return kstrdup_const(va_arg(ap, const char *), gfp);
	return kvasprintf(gfp, fmt, ap);
}
EXPORT_SYMBOL(kvasprintf_const);

char *kasprintf(gfp_t gfp, const char *fmt, ...)
{
	va_list ap;
	char *p;

	va_start(ap, fmt);
	p = kvasprintf(gfp, fmt, ap);
	va_end(ap);
	return p;
}
EXPORT_SYMBOL(kasprintf);

KOVRA_END_DECLS
