/* Formatted output and input. */
#ifndef KOVRA_SPRINTF_H
#define KOVRA_SPRINTF_H

#include <stdarg.h>
#include <kovra/types.h>

/* A nested format with its arguments, printed in place by "%pV". */
struct va_format {
	const char *fmt;
	va_list *va;
};

KOVRA_BEGIN_DECLS
/* Policy of "%pK": 0 prints the pointer, 1 only to readers of the system
 * log whose ids are their own, 2 (and anything else) never. */
extern int kptr_restrict;

__printf(3, 4) int snprintf(char *buf, size_t size, const char *fmt, ...);
__printf(3, 0) int vsnprintf(char *buf, size_t size, const char *fmt, va_list args);
__printf(3, 4) int scnprintf(char *buf, size_t size, const char *fmt, ...);
__printf(3, 0) int vscnprintf(char *buf, size_t size, const char *fmt, va_list args);
__printf(2, 3) int sprintf(char *buf, const char *fmt, ...);
__printf(2, 0) int vsprintf(char *buf, const char *fmt, va_list args);
__printf(2, 3) char *kasprintf(gfp_t gfp, const char *fmt, ...);
__printf(2, 0) char *kvasprintf(gfp_t gfp, const char *fmt, va_list ap);
__printf(2, 0) const char *kvasprintf_const(gfp_t gfp, const char *fmt, va_list ap);
int num_to_str(char *buf, int size, unsigned long long num);
int vbin_printf(u32 *bin_buf, size_t size, const char *fmt, va_list args);
int bstr_printf(char *buf, size_t size, const char *fmt, const u32 *bin_buf);
int bprintf(u32 *bin_buf, size_t size, const char *fmt, ...);

__scanf(2, 3) int sscanf(const char *buf, const char *fmt, ...);
__scanf(2, 0) int vsscanf(const char *buf, const char *fmt, va_list args);
KOVRA_END_DECLS

#endif
