/* Byte-string and memory-scanning primitives.
 *
 * Bulk copy and fill (memcpy, memmove, memset) are the architecture's
 * routines; everything here is plain portable code, except that strscpy
 * and memchr_inv move a word at a time on their long paths. */
#include <kovra/export.h>
#include <kovra/string.h>
#include <kovra/ctype.h>
#include <kovra/errno.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/word_at_a_time.h>
#include <asm/page.h>

KOVRA_BEGIN_DECLS

int strncasecmp(const char *s1, const char *s2, size_t len)
{
	unsigned char c1, c2;

	if (!len)
		return 0;
	do {
		c1 = __tolower((unsigned char)*s1++);
		c2 = __tolower((unsigned char)*s2++);
		if (!c1 || !c2 || c1 != c2)
			break;
	} while (--len);
	return (int)c1 - (int)c2;
}
EXPORT_SYMBOL(strncasecmp);

int strcasecmp(const char *s1, const char *s2)
{
	unsigned char c1, c2;

	do {
		c1 = __tolower((unsigned char)*s1++);
		c2 = __tolower((unsigned char)*s2++);
	} while (c1 == c2 && c1 != 0);
	return (int)c1 - (int)c2;
}
EXPORT_SYMBOL(strcasecmp);

char *strcpy(char *dest, const char *src)
{
	char *tmp = dest;

	while ((*tmp++ = *src++) != '\0')
		;
	return dest;
}
EXPORT_SYMBOL(strcpy);

char *strncpy(char *dest, const char *src, size_t count)
{
	char *tmp = dest;

	while (count) {
		*tmp = *src;
		if (*src)
			src++;
		tmp++;
		count--;
	}
	return dest;
}
EXPORT_SYMBOL(strncpy);

size_t strlcpy(char *dest, const char *src, size_t size)
{
	size_t ret = strlen(src);

	if (size) {
		size_t len = ret >= size ? size - 1 : ret;
		memcpy(dest, src, len);
		dest[len] = '\0';
	}
	return ret;
}
EXPORT_SYMBOL(strlcpy);

ssize_t strscpy(char *dest, const char *src, size_t count)
{
	size_t max = count;
	size_t res = 0;

	if (count == 0)
		return -E2BIG;

	/* An unaligned source may end just before an unmapped page: keep
	 * the word loads inside the page the source starts in. */
	if ((unsigned long)src & (sizeof(unsigned long) - 1)) {
		size_t limit = PAGE_SIZE - ((unsigned long)src & (PAGE_SIZE - 1));
		if (limit < max)
			max = limit;
	}

	while (max >= sizeof(unsigned long)) {
		unsigned long c = read_word_at_a_time(src + res);
		unsigned long marker = word_has_zero(c);

		if (marker) {
			unsigned long mask = word_zero_bytemask(marker);
			write_word_unaligned(dest + res, c & mask);
			return res + word_find_zero(mask);
		}
		write_word_unaligned(dest + res, c);
		res += sizeof(unsigned long);
		count -= sizeof(unsigned long);
		max -= sizeof(unsigned long);
	}

	while (count) {
		char c = src[res];
		dest[res] = c;
		if (!c)
			return res;
		res++;
		count--;
	}

	/* Out of room: cut the copy one byte short for the terminator. */
	dest[res - 1] = '\0';
	return -E2BIG;
}
EXPORT_SYMBOL(strscpy);

char *strcat(char *dest, const char *src)
{
	char *tmp = dest;

	while (*dest)
		dest++;
	while ((*dest++ = *src++) != '\0')
		;
	return tmp;
}
EXPORT_SYMBOL(strcat);

char *strncat(char *dest, const char *src, size_t count)
{
	char *tmp = dest;

	if (count) {
		while (*dest)
			dest++;
		while ((*dest++ = *src++) != 0) {
			if (--count == 0) {
				*dest = '\0';
				break;
			}
		}
	}
	return tmp;
}
EXPORT_SYMBOL(strncat);

size_t strlcat(char *dest, const char *src, size_t count)
{
	size_t dsize = strlen(dest);
	size_t len = strlen(src);
	size_t res = dsize + len;

	/* A destination that already fills its buffer is not terminated
	 * within it: the caller passed the wrong size. */
	BUG_ON(dsize >= count);

	dest += dsize;
	count -= dsize;
	if (len >= count)
		len = count - 1;
	memcpy(dest, src, len);
	dest[len] = 0;
	return res;
}
EXPORT_SYMBOL(strlcat);

int strcmp(const char *cs, const char *ct)
{
	unsigned char c1, c2;

	while (1) {
		c1 = *cs++;
		c2 = *ct++;
		if (c1 != c2)
			return c1 < c2 ? -1 : 1;
		if (!c1)
			break;
	}
	return 0;
}
EXPORT_SYMBOL(strcmp);

int strncmp(const char *cs, const char *ct, size_t count)
{
	unsigned char c1, c2;

	while (count) {
		c1 = *cs++;
		c2 = *ct++;
		if (c1 != c2)
			return c1 < c2 ? -1 : 1;
		if (!c1)
			break;
		count--;
	}
	return 0;
}
EXPORT_SYMBOL(strncmp);

char *strchr(const char *s, int c)
{
	for (; *s != (char)c; ++s)
		if (*s == '\0')
			return nullptr;
	return (char *)s;
}
EXPORT_SYMBOL(strchr);

char *strchrnul(const char *s, int c)
{
	while (*s && *s != (char)c)
		s++;
	return (char *)s;
}
EXPORT_SYMBOL(strchrnul);

char *strrchr(const char *s, int c)
{
	size_t i = strlen(s) + 1;

	while (i--)
		if (s[i] == (char)c)
			return (char *)s + i;
	return nullptr;
}
EXPORT_SYMBOL(strrchr);

char *strnchr(const char *s, size_t count, int c)
{
	for (; count-- && *s != '\0'; ++s)
		if (*s == (char)c)
			return (char *)s;
	return nullptr;
}
EXPORT_SYMBOL(strnchr);

char *skip_spaces(const char *str)
{
	while (isspace(*str))
		++str;
	return (char *)str;
}
EXPORT_SYMBOL(skip_spaces);

char *strim(char *s)
{
	size_t size = strlen(s);

	if (!size)
		return s;
	while (size && isspace(s[size - 1]))
		size--;
	s[size] = '\0';
	return skip_spaces(s);
}
EXPORT_SYMBOL(strim);

size_t strlen(const char *s)
{
	const char *sc;

	for (sc = s; *sc != '\0'; ++sc)
		;
	return sc - s;
}
EXPORT_SYMBOL(strlen);

size_t strnlen(const char *s, size_t count)
{
	const char *sc;

	for (sc = s; count-- && *sc != '\0'; ++sc)
		;
	return sc - s;
}
EXPORT_SYMBOL(strnlen);

size_t strspn(const char *s, const char *accept)
{
	size_t count = 0;

	for (const char *p = s; *p != '\0'; ++p) {
		const char *a;
		for (a = accept; *a != '\0'; ++a)
			if (*p == *a)
				break;
		if (*a == '\0')
			return count;
		++count;
	}
	return count;
}
EXPORT_SYMBOL(strspn);

size_t strcspn(const char *s, const char *reject)
{
	size_t count = 0;

	for (const char *p = s; *p != '\0'; ++p) {
		for (const char *r = reject; *r != '\0'; ++r)
			if (*p == *r)
				return count;
		++count;
	}
	return count;
}
EXPORT_SYMBOL(strcspn);

char *strpbrk(const char *cs, const char *ct)
{
	for (const char *sc1 = cs; *sc1 != '\0'; ++sc1)
		for (const char *sc2 = ct; *sc2 != '\0'; ++sc2)
			if (*sc1 == *sc2)
				return (char *)sc1;
	return nullptr;
}
EXPORT_SYMBOL(strpbrk);

char *strsep(char **s, const char *ct)
{
	char *sbegin = *s;
	char *end;

	if (sbegin == nullptr)
		return nullptr;
	end = strpbrk(sbegin, ct);
	if (end)
		*end++ = '\0';
	*s = end;
	return sbegin;
}
EXPORT_SYMBOL(strsep);

bool sysfs_streq(const char *s1, const char *s2)
{
	while (*s1 && *s1 == *s2) {
		s1++;
		s2++;
	}
	if (*s1 == *s2)
		return true;
	if (!*s1 && *s2 == '\n' && !s2[1])
		return true;
	if (*s1 == '\n' && !s1[1] && !*s2)
		return true;
	return false;
}
EXPORT_SYMBOL(sysfs_streq);

int match_string(const char *const *array, size_t n, const char *string)
{
	for (size_t index = 0; index < n; index++) {
		const char *item = array[index];
		if (!item)
			break;
		if (!strcmp(item, string))
			return (int)index;
	}
	return -EINVAL;
}
EXPORT_SYMBOL(match_string);

void memzero_explicit(void *s, size_t count)
{
	memset(s, 0, count);
	/* The buffer escapes into an opaque statement, so the stores above
	 * are live even when the caller frees or forgets the buffer. */
	__asm__ __volatile__("" : : "r"(s) : "memory");
}
EXPORT_SYMBOL(memzero_explicit);

int memcmp(const void *cs, const void *ct, size_t count)
{
	const unsigned char *su1 = (const unsigned char *)cs;
	const unsigned char *su2 = (const unsigned char *)ct;

	for (; count > 0; ++su1, ++su2, count--) {
		int res = *su1 - *su2;
		if (res != 0)
			return res;
	}
	return 0;
}
EXPORT_SYMBOL(memcmp);

void *memscan(void *addr, int c, size_t size)
{
	unsigned char *p = (unsigned char *)addr;

	while (size) {
		if (*p == (unsigned char)c)
			return p;
		p++;
		size--;
	}
	return p;
}
EXPORT_SYMBOL(memscan);

char *strstr(const char *s1, const char *s2)
{
	size_t l1, l2;

	l2 = strlen(s2);
	if (!l2)
		return (char *)s1;
	l1 = strlen(s1);
	while (l1 >= l2) {
		l1--;
		if (!memcmp(s1, s2, l2))
			return (char *)s1;
		s1++;
	}
	return nullptr;
}
EXPORT_SYMBOL(strstr);

char *strnstr(const char *s1, const char *s2, size_t len)
{
	size_t l2 = strlen(s2);

	if (!l2)
		return (char *)s1;
	/* A match cannot take in s1's terminator, so never look past it
	 * even when len is larger than the string. */
	len = strnlen(s1, len);
	while (len >= l2) {
		len--;
		if (!memcmp(s1, s2, l2))
			return (char *)s1;
		s1++;
	}
	return nullptr;
}
EXPORT_SYMBOL(strnstr);

void *memchr(const void *s, int c, size_t n)
{
	const unsigned char *p = (const unsigned char *)s;

	while (n-- != 0) {
		if ((unsigned char)c == *p++)
			return (void *)(p - 1);
	}
	return nullptr;
}
EXPORT_SYMBOL(memchr);

static void *check_bytes8(const u8 *start, u8 value, unsigned int bytes)
{
	while (bytes) {
		if (*start != value)
			return (void *)start;
		start++;
		bytes--;
	}
	return nullptr;
}

void *memchr_inv(const void *start, int c, size_t bytes)
{
	u8 value = (u8)c;
	const u8 *p = (const u8 *)start;
	unsigned long value64;
	size_t words;
	unsigned int prefix;

	if (bytes <= 16)
		return check_bytes8(p, value, (unsigned int)bytes);

	value64 = value * WORD_ONES_CONST;

	prefix = (unsigned long)p % 8;
	if (prefix) {
		prefix = 8 - prefix;
		void *r = check_bytes8(p, value, prefix);
		if (r)
			return r;
		p += prefix;
		bytes -= prefix;
	}

	words = bytes / 8;
	while (words) {
		if (*(const unsigned long *)p != value64)
			return check_bytes8(p, value, 8);
		p += 8;
		words--;
	}

	return check_bytes8(p, value, bytes % 8);
}
EXPORT_SYMBOL(memchr_inv);

char *strreplace(char *s, char old, char new_)
{
	for (; *s; ++s)
		if (*s == old)
			*s = new_;
	return s;
}
EXPORT_SYMBOL(strreplace);

KOVRA_END_DECLS
