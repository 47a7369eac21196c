/* The misc core's minors: allocation from 63 down, reuse, exhaustion,
 * fixed minors and failed creations. */
#include <set>
#include <vector>
#include <kovra/miscdevice.h>
#include <kovra/kdev_t.h>
#include <kovra/errno.h>

namespace kovra {
extern int host_warn_count;
extern int host_misc_create_error;
extern std::set<dev_t> host_misc_devices;
}
using namespace kovra;

namespace {

/* Devices registered by one test, removed at its end. */
struct Registry {
	std::vector<miscdevice *> devs;

	miscdevice *add(int minor, int expect_err = 0)
	{
		miscdevice *m = new miscdevice{};
		m->minor = minor;
		m->name = "t";
		EXPECT_EQ(expect_err, misc_register(m));
		if (expect_err) {
			delete m;
			return nullptr;
		}
		devs.push_back(m);
		return m;
	}
	void remove(miscdevice *m)
	{
		misc_deregister(m);
		std::erase(devs, m);
		delete m;
	}
	~Registry()
	{
		for (miscdevice *m : devs) {
			misc_deregister(m);
			delete m;
		}
	}
};

TEST(Misc, DynamicMinorsCountDownAndComeBack)
{
	Registry r;
	miscdevice *a = r.add(MISC_DYNAMIC_MINOR);
	miscdevice *b = r.add(MISC_DYNAMIC_MINOR);

	EXPECT_EQ(63, a->minor);
	EXPECT_EQ(62, b->minor);
	EXPECT_TRUE(host_misc_devices.count(MKDEV(MISC_MAJOR, 63)));
	r.remove(a);
	EXPECT_FALSE(host_misc_devices.count(MKDEV(MISC_MAJOR, 63)));
	EXPECT_EQ(63, r.add(MISC_DYNAMIC_MINOR)->minor);
	EXPECT_EQ(61, r.add(MISC_DYNAMIC_MINOR)->minor);
}

TEST(Misc, The65thDynamicRegistrationIsBusy)
{
	Registry r;
	for (int i = 0; i < DYNAMIC_MINORS; i++)
		EXPECT_EQ(63 - i, r.add(MISC_DYNAMIC_MINOR)->minor);

	miscdevice extra = {};
	extra.minor = MISC_DYNAMIC_MINOR;
	EXPECT_EQ(-EBUSY, misc_register(&extra));
	EXPECT_EQ(MISC_DYNAMIC_MINOR, extra.minor);

	/* A fixed minor outside the dynamic range is still free. */
	EXPECT_EQ(200, r.add(200)->minor);
}

TEST(Misc, AFixedMinorIsTakenOnce)
{
	Registry r;
	r.add(130);
	r.add(130, -EBUSY);
	r.add(131);
}

TEST(Misc, AFailedCreationReleasesTheDynamicMinor)
{
	Registry r;
	miscdevice m = {};

	m.minor = MISC_DYNAMIC_MINOR;
	host_misc_create_error = -ENOMEM;
	EXPECT_EQ(-ENOMEM, misc_register(&m));
	EXPECT_EQ(MISC_DYNAMIC_MINOR, m.minor);
	EXPECT_EQ(63, r.add(MISC_DYNAMIC_MINOR)->minor);
}

TEST(Misc, DeregisteringTwiceOnlyWarns)
{
	miscdevice m = {};
	m.minor = MISC_DYNAMIC_MINOR;
	ASSERT_EQ(0, misc_register(&m));
	misc_deregister(&m);
	int warns = host_warn_count;
	misc_deregister(&m);
	EXPECT_EQ(warns + 1, host_warn_count);
}

} // namespace
