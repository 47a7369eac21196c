/* Byte strings and memory primitives. */
#ifndef KOVRA_STRING_H
#define KOVRA_STRING_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
void *__memcpy(void *dst, const void *src, size_t n);
void *__memmove(void *dst, const void *src, size_t n);
void *__memset(void *dst, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);
void *memscan(void *addr, int c, size_t size);
void *memchr_inv(const void *start, int c, size_t bytes);
void memzero_explicit(void *s, size_t count);

char *strcpy(char *dest, const char *src);
char *strncpy(char *dest, const char *src, size_t count);
size_t strlcpy(char *dest, const char *src, size_t size);
ssize_t strscpy(char *dest, const char *src, size_t count);
char *strcat(char *dest, const char *src);
char *strncat(char *dest, const char *src, size_t count);
size_t strlcat(char *dest, const char *src, size_t count);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t count);
int strcasecmp(const char *a, const char *b);
int strncasecmp(const char *a, const char *b, size_t len);
char *strchr(const char *s, int c);
char *strchrnul(const char *s, int c);
char *strrchr(const char *s, int c);
char *strnchr(const char *s, size_t count, int c);
size_t strlen(const char *s);
size_t strnlen(const char *s, size_t count);
size_t strspn(const char *s, const char *accept);
size_t strcspn(const char *s, const char *reject);
char *strpbrk(const char *cs, const char *ct);
char *strsep(char **s, const char *ct);
char *strstr(const char *s1, const char *s2);
char *strnstr(const char *s1, const char *s2, size_t len);
char *skip_spaces(const char *str);
char *strim(char *s);
char *strreplace(char *s, char old, char new_);
bool sysfs_streq(const char *s1, const char *s2);
int match_string(const char *const *array, size_t n, const char *string);

long strnlen_user(const char __user *str, long count);
long strlen_user(const char __user *str);
long strncpy_from_user(char *dst, const char __user *src, long count);

void clear_page(void *page);
void copy_page(void *to, void *from);

/* The bodies behind the patched entry points above: the register loops for
 * processors without fast string instructions (_orig, _regs) and the
 * REP MOVSB/STOSB forms (_erms, _c_e). */
void *memcpy_orig(void *dst, const void *src, size_t n);
void *memcpy_erms(void *dst, const void *src, size_t n);
void *memset_orig(void *dst, int c, size_t n);
void *memset_erms(void *dst, int c, size_t n);
void clear_page_orig(void *page);
void clear_page_c_e(void *page);
void copy_page_regs(void *to, void *from);
/* 0, or -EFAULT when a load from src faulted or raised a machine check
 * (dst then holds an unspecified prefix of the copy). */
int memcpy_mcsafe_unrolled(void *dst, const void *src, size_t n);

static inline char *strstrip(char *str) { return strim(str); }
KOVRA_END_DECLS

#endif
