/*
 * Heapsort: O(n log n) in the worst case, no recursion and no extra
 * memory, which is what a kernel wants from its general sort.  Offsets are
 * kept in bytes so the loops need no multiplications.
 */
#include <kovra/sort.h>

KOVRA_BEGIN_DECLS

/* Elements need not be aligned: x86 loads and stores words anywhere. */
static void u32_swap(void *a, void *b, int size)
{
	u32 x, y;
	__builtin_memcpy(&x, a, 4);
	__builtin_memcpy(&y, b, 4);
	__builtin_memcpy(a, &y, 4);
	__builtin_memcpy(b, &x, 4);
}

static void u64_swap(void *a, void *b, int size)
{
	u64 x, y;
	__builtin_memcpy(&x, a, 8);
	__builtin_memcpy(&y, b, 8);
	__builtin_memcpy(a, &y, 8);
	__builtin_memcpy(b, &x, 8);
}

static void generic_swap(void *a, void *b, int size)
{
	char *p = (char *)a, *q = (char *)b;

	do {
		char t = *p;
		*p++ = *q;
		*q++ = t;
	} while (--size > 0);
}

void sort(void *base_, size_t num, size_t size, int (*cmp_func)(const void *, const void *),
	  void (*swap_func)(void *, void *, int size))
{
	char *base = (char *)base_;
	/* Byte offsets: 64-bit, so no array can make them overflow. */
	long n = (long)(num * size), sz = (long)size, i, c, r;

	if (num < 2)
		return;

	if (!swap_func) {
		if (size == 4)
			swap_func = u32_swap;
		else if (size == 8)
			swap_func = u64_swap;
		else
			swap_func = generic_swap;
	}

	/* Build the heap: sift down every parent, last first. */
	for (i = (long)(num / 2 - 1) * sz; i >= 0; i -= sz) {
		for (r = i; r * 2 + sz < n; r = c) {
			c = r * 2 + sz;
			if (c < n - sz && cmp_func(base + c, base + c + sz) < 0)
				c += sz;
			if (cmp_func(base + r, base + c) >= 0)
				break;
			swap_func(base + r, base + c, (int)size);
		}
	}

	/* Move the largest to the end and restore the shrunk heap. */
	for (i = n - sz; i > 0; i -= sz) {
		swap_func(base, base + i, (int)size);
		for (r = 0; r * 2 + sz < i; r = c) {
			c = r * 2 + sz;
			if (c < i - sz && cmp_func(base + c, base + c + sz) < 0)
				c += sz;
			if (cmp_func(base + r, base + c) >= 0)
				break;
			swap_func(base + r, base + c, (int)size);
		}
	}
}

KOVRA_END_DECLS
