/* A user pointer is not kernel memory: reading or writing through it,
 * by any of the three forms, does not compile. */
#include <kovra/types.h>

// expect-error: dereferencing p; was declared with a 'noderef' type
// expect-error: dereferencing s; was declared with a 'noderef' type
// expect-error: dereferencing v; was declared with a 'noderef' type

struct pair {
	int a, b;
};

int read_it(const int __user *p)
{
	return *p;
}

int read_member(struct pair __user *s)
{
	return s->b;
}

void write_element(char __user *v)
{
	v[3] = 0;
}
