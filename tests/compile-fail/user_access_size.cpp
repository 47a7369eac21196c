/* get_user and put_user take their width from the pointee: a value of
 * another width is an error, not a short or long access. */
#include <kovra/types.h>
#include <asm/uaccess.h>

// expect-error: put_user: the value is not as wide as \*ptr
// expect-error: get_user: the value is not as wide as \*ptr

struct frame {
	u32 flags;
	u64 addr;
};

int store(struct frame __user *f, u64 addr)
{
	return put_user(addr, &f->flags);
}

int load(struct frame __user *f)
{
	u32 addr;

	return get_user(addr, &f->addr);
}
