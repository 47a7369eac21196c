/* Self-test of the saturating reference count in the image: a kref put
 * once too often warns through the kernel's warning path, once, and
 * leaves the count saturated so that the release never runs again. */
#include <kovra/kselftest.h>
#include <kovra/kref.h>

KOVRA_BEGIN_DECLS

static int krc_released;

static void krc_release(struct kref *kref)
{
	krc_released++;
}

KSELFTEST(refcount_extra_put_warns_once_and_leaks)
{
	struct kref k;

	krc_released = 0;
	kref_init(&k);
	kref_get(&k);
	KT_EXPECT_EQ(kref_put(&k, krc_release), 0);
	KT_EXPECT_EQ(kref_put(&k, krc_release), 1);
	KT_EXPECT_EQ(krc_released, 1);
	/* The put of a reference nobody holds. */
	KT_EXPECT_WARNING("lib/refcount");
	KT_EXPECT_EQ(kref_put(&k, krc_release), 0);
	KT_EXPECT_EQ(k.refcount.read(), REFCOUNT_SATURATED);
	/* No second warning (an unannounced one fails the boot), no release. */
	KT_EXPECT_EQ(kref_put(&k, krc_release), 0);
	KT_EXPECT_EQ(krc_released, 1);
	KT_EXPECT_EQ(k.refcount.read(), REFCOUNT_SATURATED);
}

KOVRA_END_DECLS
