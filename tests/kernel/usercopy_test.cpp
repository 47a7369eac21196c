/* The hardened check before user copies accepts the buffers real callers
 * copy: locals of the caller (taken before the heap lookup), slab objects
 * within their bounds, kernel data, and empty copies. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include "kt_in_task.h"

KOVRA_BEGIN_DECLS

namespace {

u8 uc_data[64];

/* A local of a frame of its own, deeper in the stack. */
noinline unsigned long uc_copy_local(unsigned long n)
{
	u8 buf[256];

	memset(buf, 0x5a, sizeof(buf));
	barrier();
	return copy_to_user(KT_UDATA, buf, n);
}

void uc_body(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	u8 local[32] = { 1, 2, 3 };
	u8 back[32];
	void *obj = kmalloc(48, GFP_KERNEL);
	(void)u;

	KT_EXPECT_EQ(copy_to_user(KT_UDATA, local, sizeof(local)), 0UL);
	KT_EXPECT_EQ(copy_from_user(back, KT_UDATA, sizeof(back)), 0UL);
	KT_EXPECT(!memcmp(back, local, sizeof(local)));
	KT_EXPECT_EQ(uc_copy_local(256), 0UL);
	KT_EXPECT_EQ(uc_copy_local(1), 0UL);
	KT_EXPECT_EQ(copy_to_user(KT_UDATA, uc_data, sizeof(uc_data)), 0UL);
	/* Nothing to copy: even a null buffer passes. */
	KT_EXPECT_EQ(copy_to_user(KT_UDATA, nullptr, 0), 0UL);
	KT_EXPECT(obj);
	if (obj) {
		memset(obj, 7, 48);
		KT_EXPECT_EQ(copy_to_user(KT_UDATA, obj, 48), 0UL);
		KT_EXPECT_EQ(copy_from_user((u8 *)obj + 16, KT_UDATA, 32), 0UL);
		kfree(obj);
	}
}

} // namespace

KSELFTEST(usercopy_check_accepts_stack_heap_and_data)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, uc_body));
}

KOVRA_END_DECLS
